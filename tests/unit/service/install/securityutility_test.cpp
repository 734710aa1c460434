/*
 * Exercises the check of staged KVEX and rpm files, from whole verifyStagedComponents runs down to
 * the parsers of tool output. Three packages are built and signed once for the suite with the real
 * rpm tools. A case calls reset(), prepares keys and staged files, runs the verification and
 * compares the return value and the log records. A KVEX is accepted through the store's checksum
 * list; a package is accepted by a good signature from a known key or, failing that, through that
 * same list.
 */
#include "securitytestsupport.h"

using namespace securitytest;

namespace {

const QString kList = QStringLiteral("bundraUnsignedComponents.sha512");

// Three packages of the same content: signed with a known key, signed with a key nothing
// trusts, and unsigned. Their description pretends to carry a known key's signature.
class StagedComponents : public SecurityTest
{
protected:
    // The keyring copy must be in place before the untrusted key is made in it, because rpmsign
    // later picks both signers from that one home by name.
    static void SetUpTestSuite()
    {
        s_dir.reset(new QTemporaryDir);
        const QString home = s_dir->filePath("gnupg");
        copyKeyring(home);
        s_untrustedKey = makeUntrustedKey(home, s_dir->path());
        ASSERT_FALSE(s_untrustedKey.isEmpty());

        // QString::arg fills only %1, so %description and %files reach rpmbuild unchanged. The
        // forged line ends in a known key's identifier in lower case, and a search through the
        // whole package information would take it for a real signature.
        const QString spec = s_dir->filePath("fixture.spec");
        writeTestFile(spec,
                      QString("Name: fixture\nVersion: 1.0\nRelease: 1\nSummary: a fixture\nLicense: none\n"
                              "BuildArch: noarch\n%description\nSignature   : RSA/SHA512, Sat Dec 26 2026, "
                              "Key ID 0123456789%1\n%files\n")
                          .arg(QString(KNOWN_SIGNING_KEYS[0].identifier).toLower())
                          .toUtf8());
        ASSERT_TOOL("rpmbuild",
                    {"-bb", "--quiet", "--define", "_topdir " + s_dir->filePath("build"), "--define",
                     "_rpmdir " + s_dir->filePath("out"), "--define", "_tmppath " + s_dir->path(), spec});
        // The path follows from the spec: BuildArch gives the noarch directory and suffix, and
        // Name, Version and Release give fixture-1.0-1.
        const QString built = s_dir->filePath("out/noarch/fixture-1.0-1.noarch.rpm");
        for (const char *name : {"trusted.rpm", "untrusted.rpm", "unsigned.rpm"})
            ASSERT_TRUE(QFile::copy(built, rpm(name)));
        // rpmsign changes the copies in place. unsigned.rpm is left out, so the three packages
        // differ in their signatures and not in their content.
        for (const auto &[name, signer] :
             {std::pair {"trusted.rpm", "Package signing key 1"}, std::pair {"untrusted.rpm", "Untrusted signer"}})
            ASSERT_TOOL(
                "rpmsign",
                {"--define", "__gpg /usr/bin/gpg", "--define", QString("_gpg_name ") + signer, "--addsign", rpm(name)},
                home);
    }
    // Destroying the QTemporaryDir also deletes the keyring, the build tree and the packages in
    // it.
    static void TearDownTestSuite() { s_dir.reset(); }

    static QString rpm(const QString &name) { return s_dir->filePath(name); }
    static QString component(const QString &name) { return kPrivate + "/components/" + name; }

    // The staged name may differ from the source's name. QFile::copy does not overwrite, so
    // staging the same name twice in one case fails here.
    void stage(const QString &source, const QString &name)
    {
        ASSERT_TRUE(QFile::copy(source, staging() + '/' + name)) << name.toStdString();
    }

    // Static because the suite's set-up runs without a test object and the tests share its result.
    static std::unique_ptr<QTemporaryDir> s_dir;
    static QString s_untrustedKey;
};
std::unique_ptr<QTemporaryDir> StagedComponents::s_dir;
QString StagedComponents::s_untrustedKey;

// Even with nothing to check, the run imports the known keys and puts the store's list into the
// staging directory. It must also leave no .pub files behind and return to the working directory
// it started from.
TEST_F(StagedComponents, AnEmptyDirectoryPassesAfterTheKnownKeysAreImported)
{
    EXPECT_EQ(m_utility.verifyStagedComponents(staging()), 0);
    EXPECT_TRUE(QFileInfo(staging() + "/keys").isDir());
    EXPECT_EQ(installedKeys(), knownKeyNames());
    EXPECT_EQ(readAll(staging() + '/' + kList), readAll(kPublic + '/' + kList));
    EXPECT_TRUE(QDir("/opt/tamsel/tmp").entryList({"*.pub"}, QDir::Files).isEmpty());
    EXPECT_EQ(QDir::currentPath(), QStringLiteral("/"));
    const QStringList logged = records();
    EXPECT_RECORDS(logged,
                   QStringList({"INFO The import of the public keys is successful.",
                                "INFO Checksig verification of RPMs has succeeded."}),
                   QStringList());
}

// A component entry may carry a prefix: "changed:" overwrites the file after it was staged,
// "planted:" creates a new file together with a staged list that names it. Both flags default to
// true, and a case turns one off to take a precondition away.
struct StagedCase
{
    const char *label;
    QStringList components; // from the store's fixture files
    QStringList packages;   // "SOURCE" or "SOURCE>STAGED NAME", from the suite's packages
    int expected;
    QStringList wanted;
    QStringList unwanted = {};
    bool trustedKeyFile = true;
    bool untrustedKeyInstalled = true;
};

TEST_F(StagedComponents, KvexAndRpmFilesByChecksumSignatureAndSigner)
{
    // The package untrusted.rpm appears twice to separate two tests. With its key installed,
    // checksig passes and the signer test refuses it. Without the key, checksig already fails, so
    // the record of its completion must be absent. Either way the checksum list is the last
    // resort, and it does not name the package.
    const std::vector<StagedCase> cases = {
        {"listed KVEX files",
         {"listed-a.KVEX", "listed-b.kvex"},
         {},
         0,
         {"INFO The verification of the component=[listed-a.KVEX] succeeded. It has been removed from "
          "componentList.",
          "INFO The verification of the entire component list has succeeded."}},
        {"a KVEX changed after it was listed",
         {"listed-a.KVEX", "changed:listed-b.kvex"},
         {"trusted.rpm"},
         1,
         {"ERROR The verification failed. The components not verified are=[listed-b.kvex].",
          "ERROR SHA512SUM verification of KVEXs has failed."},
         {"INFO The import of the public keys is successful."}},
        {"an unlisted KVEX, however the staged list vouches for it",
         {"planted:extra.KVEX"},
         {},
         1,
         {"ERROR The component [extra.KVEX] was not found in the RPM checksig command output."}},
        {"a package signed with a known key",
         {},
         {"trusted.rpm"},
         0,
         {"INFO Checksig verification of trusted.rpm has been completed successfully. Proceeding to Signer "
          "verification.",
          "INFO Signer information for the component=[trusted.rpm] verified."}},
        // rpm would expand it: the name never reaches rpm, and no list vouches for it.
        {"a package whose name holds an rpm macro",
         {},
         {"trusted.rpm>%(touch pwned).rpm"},
         1,
         {"ERROR The component [%(touch pwned).rpm] was not found in the RPM checksig command output."},
         {"INFO Signer information for the component=[%(touch pwned).rpm] verified."}},
        {"a package signed with an installed key nobody trusts",
         {},
         {"untrusted.rpm"},
         1,
         {"ERROR Signer information for the component=[untrusted.rpm] not available in the list of verified Norvale "
          "public keys. Verification failed.",
          "WARN Signer could not be verified for untrusted.rpm",
          "ERROR The component [untrusted.rpm] was not found in the RPM checksig command output."}},
        {"a package signed with a key rpm does not know",
         {},
         {"untrusted.rpm"},
         1,
         {"ERROR The component [untrusted.rpm] was not found in the RPM checksig command output."},
         {"INFO Checksig verification of untrusted.rpm has been completed successfully. Proceeding to Signer "
          "verification."},
         true,
         false},
        {"an unsigned package",
         {},
         {"unsigned.rpm"},
         1,
         {"WARN Signer could not be verified for unsigned.rpm",
          "INFO 1 components could not be verified through signature; verifying them using checksum"},
         {"INFO Signer information for the component=[unsigned.rpm] verified."}},
        {"listed packages that fail the signature test",
         {"damaged.rpm", "legacy.RPM"},
         {"trusted.rpm>TRUSTED.RPM"},
         1,
         {"INFO 3 components could not be verified through signature; verifying them using checksum",
          "INFO The verification of the component=[damaged.rpm] succeeded. It has been removed from "
          "componentList.",
          "ERROR The verification failed. The components not verified are=[TRUSTED.RPM]."}},
        {"a KVEX in another letter case and in no list",
         {},
         {"trusted.rpm>evil.Kvex"},
         1,
         {"ERROR The component [evil.Kvex] was not found in the RPM checksig command output.",
          "ERROR SHA512SUM verification of KVEXs has failed."}},
        {"a package in another letter case signed with a key nobody trusts",
         {},
         {"untrusted.rpm>evil.Rpm"},
         1,
         {"ERROR The component [evil.Rpm] was not found in the RPM checksig command output.",
          "ERROR Checksig verification of RPMs has failed."}},
        {"no trusted-key file",
         {},
         {"trusted.rpm"},
         1,
         {"ERROR GPG key imported list was empty. Verification failed for [trusted.rpm]"},
         {},
         false},
    };
    for (const StagedCase &c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        // Without this file even trusted.rpm is refused, as the last case expects.
        if (c.trustedKeyFile)
            writeTestFile(kTrustedKeyFile, "");
        // Makes rpm itself accept the untrusted signature, so that only the signer test can refuse
        // the package.
        if (c.untrustedKeyInstalled)
            importIntoRpm({s_untrustedKey});
        for (const QString &entry : c.components) {
            // Takes what follows the last colon: "changed:listed-b.kvex" gives listed-b.kvex, and
            // an entry without a prefix is kept whole.
            const QString name = entry.section(':', -1);
            if (entry.startsWith("planted:")) {
                writeTestFile(staging() + '/' + name, "extra\n");
                // Computed inside the staging directory, so the line holds the bare name and a
                // correct digest. The file must be refused all the same, since the list that
                // counts is the store's.
                writeTestFile(staging() + '/' + kList, runTool("sha512sum", {name}, {}, staging()).output.toUtf8());
            } else {
                stage(component(name), name);
            }
            // Written after staging, so the name is still listed but the content no longer matches
            // its digest.
            if (entry.startsWith("changed:"))
                writeTestFile(staging() + '/' + name, "changed\n");
        }
        // "trusted.rpm>evil.Kvex" stages trusted.rpm as evil.Kvex. Without a ">" both sections
        // return the whole entry, and the name is kept.
        for (const QString &entry : c.packages)
            stage(rpm(entry.section('>', 0, 0)), entry.section('>', -1));

        EXPECT_EQ(m_utility.verifyStagedComponents(staging()), c.expected);
        const QStringList logged = records();
        EXPECT_RECORDS(logged, c.wanted, c.unwanted);
        EXPECT_EQ(QDir::currentPath(), QStringLiteral("/"));
        // An expanded macro would run its touch command; this looks for the file it would leave in
        // the staging directory.
        EXPECT_FALSE(QFileInfo::exists(staging() + "/pwned"));
    }
}

TEST_F(StagedComponents, SingleSignatureAndKnownKeyTests)
{
    // Only the known keys go in, so rpm has no key for the signature of untrusted.rpm and reports
    // it as not OK.
    importKnownKeysIntoRpm();
    // The two functions signal success differently: checkRpmSignature returns false for a good
    // signature, checkKnownKey returns 0 for a known signer.
    EXPECT_FALSE(m_utility.checkRpmSignature(rpm("trusted.rpm")));
    EXPECT_TRUE(m_utility.checkRpmSignature(rpm("untrusted.rpm")));
    EXPECT_EQ(m_utility.checkKnownKey(rpm("trusted.rpm")), 0);
    EXPECT_EQ(m_utility.checkKnownKey(rpm("untrusted.rpm")), 1);
    // The description of this package carries the forged signature line, so a result of 1 shows
    // that the description is not read as a signature.
    EXPECT_EQ(m_utility.checkKnownKey(rpm("unsigned.rpm")), 1);
    const QString macroName = staging() + "/%(touch pwned).rpm";
    ASSERT_TRUE(QFile::copy(rpm("trusted.rpm"), macroName));
    // The name is taken literally here: the package is found and its signer recognised. The
    // working directory is the root, which is where an expanded macro would have left its file.
    EXPECT_EQ(m_utility.checkKnownKey(macroName), 0);
    EXPECT_FALSE(QFileInfo::exists("/pwned"));
    const QStringList logged = records();
    // One arg call fills both %1 places, as the path appears in the message and again in rpm's
    // quoted output.
    EXPECT_EQ(LogRecords::count(logged, "ERROR",
                                QString("RPM Checksig verification failed for rpm : [%1] with output [%1: digests "
                                        "SIGNATURES NOT OK]")
                                    .arg(rpm("untrusted.rpm"))),
              1);
}

// ---- parsers of command output, on buffers ----

TEST(SecurityParsers, ChecksumOutcomeOfOneName)
{
    using U = CSecurityUtilityLinux;
    // The whole name must match, letter case included: "xd.KVEX: OK" does not confirm d.KVEX, and
    // A.KVEX is not a.KVEX. The status word may be in lower case, as for b.KVEX. For gone.KVEX the
    // tool's own error line is passed over and the FAILED line decides.
    const QString output = "sha512sum: gone.KVEX: No such file or directory\n"
                           "a.KVEX: OK\nb.KVEX: ok\nc.KVEX: FAILED\ngone.KVEX: FAILED open or read\n"
                           "xd.KVEX: OK\nsha512sum: WARNING: 1 computed checksum did NOT match";
    const std::vector<std::pair<QString, U::ChecksumOutcome>> cases = {
        {"a.KVEX", U::ChecksumConfirmed}, {"b.KVEX", U::ChecksumConfirmed}, {"c.KVEX", U::ChecksumFailed},
        {"gone.KVEX", U::ChecksumFailed}, {"d.KVEX", U::ChecksumNotListed}, {"A.KVEX", U::ChecksumNotListed},
    };
    for (const auto &[name, outcome] : cases)
        EXPECT_EQ(U::checksumOutcome(output, name), outcome) << name.toStdString();
}

TEST(SecurityParsers, GoodSignatureLines)
{
    // A line counts if it has a name ending in lower-case .rpm, a colon, and OK as its last word
    // without a NOT. This is why D.RPM, and TRUSTED.RPM in the table above, fall back to the
    // checksum list. The line for c.rpm shows that digests alone are enough here, so the signer
    // test must still follow.
    const QString output = "/s/a.rpm: digests signatures OK\n/s/b.rpm: digests SIGNATURES NOT OK\n"
                           "/s/c.rpm: digests OK\n/s/D.RPM: digests signatures OK\n/s/e.rpm:\n"
                           "/s/f.rpm: digests signatures OK trailing\nnoise.rpm OK";
    EXPECT_EQ(CSecurityUtilityLinux::goodSignatureNames(output), QStringList({"a.rpm", "c.rpm"}));
}

TEST(SecurityParsers, OnlyTheHeadersSignatureLineCounts)
{
    const QString header = "Signature   : RSA/SHA512, Sat Dec 26 2026, Key ID a665e1828737594e";
    // The first line that starts with Signature decides, even when it says (none), so a later line
    // with a key identifier cannot replace it.
    const std::vector<std::pair<QString, QString>> cases = {
        {header + "\nsigned with Key ID ffffffff", header},
        {"Signature   : (none)\nSignature   : RSA/SHA512, Key ID ffffffffffffffff", "Signature : (none)"},
        {"a signature : Key ID ffffffff", ""},
        {"", ""},
    };
    // The parser returns the line with runs of blanks reduced to one, so the expected text is
    // simplified the same way.
    for (const auto &[output, line] : cases)
        EXPECT_EQ(CSecurityUtilityLinux::headerSignatureLine(output), line.simplified()) << output.toStdString();
}

} // namespace
