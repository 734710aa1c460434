/*
 * Exercises the proofs by which staged engine files are accepted, and the parsers behind them. The
 * proofs are a signed aggregate list with a digest for each file, a signed hash over all the
 * digests, and the store's own list for the version named by a build file. A case calls reset(),
 * then its prepare step, then verifyEngineFiles. Files must be final before they are hashed, and a
 * list before it is signed; cases that change something afterwards do so to break the proof.
 */
#include "securitytestsupport.h"

#include <functional>

using namespace securitytest;

namespace {

// The order matters: the upper-case test changes the third digest line, that of
// x64/dramlo_bin_x64, and the hash of hashes covers the digest lines in this sequence.
const QStringList kEngineFiles = {"gatherlogs.sh",           "x64/ulvaanoncfg",           "x64/dramlo_bin_x64",
                                  "x64/dramlo_service_x64",  "x64/dramlo_drop_table_x64", "x64/libulvaanoncfg64.so",
                                  "x64/dramlo_migration_x64"};
// An older engine names its programs with the maker's prefix.
const QStringList kPrefixedEngineFiles = QStringList(kEngineFiles).replaceInStrings("x64/dramlo", "x64/ulvaandramlo");
const QString kAggregate = QStringLiteral("dramlo_aggr_linux64.hash");
const QString kHashOfHashes = QStringLiteral("dramlo_linux64.hash");
const QString kNewKey = kPrivate + "/NEWOstrel5.key";
const QString kOldKey = kPrivate + "/Ostrel5.key";

// The engine's files as the store's lists know them, and signed lists made here with the
// store's secret keys.
class EngineFiles : public SecurityTest
{
protected:
    // The crypto library has to load before a signature can be verified. The RSA pair made here is
    // not among the store's keys, so its signatures are well formed but must be refused.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
        s_dir.reset(new QTemporaryDir);
        s_otherKey = s_dir->filePath("other.key");
        ASSERT_TOOL("openssl", {"genrsa", "-out", s_otherKey, "2048"});
        ASSERT_TOOL("openssl", {"rsa", "-in", s_otherKey, "-pubout", "-out", s_dir->filePath("other.pem")});
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    QString path(const QString &name) const { return staging() + '/' + name; }
    void write(const QString &name, const QByteArray &content) { writeTestFile(path(name), content); }
    QByteArray read(const QString &name) const { return readAll(path(name)); }
    void stageEngine() { copyTree(kPrivate + "/engine", staging()); }

    // Runs in the staging directory, so sha512sum prints relative names such as
    // x64/dramlo_bin_x64, the form the lists use.
    QByteArray shell(const QString &command) const
    {
        return runTool("sh", {"-c", command}, {}, staging()).output.toUtf8();
    }

    // A detached signature over the whole file, in the form the agent reads.
    void sign(const QString &name, const QString &key)
    {
        const QString signature = s_dir->filePath("signature.bin");
        ASSERT_TOOL("openssl", {"dgst", "-sha512", "-sign", key, "-out", signature, path(name)});
        // The signature goes beside the list under the same base name: dramlo_aggr_linux64.hash
        // gets dramlo_aggr_linux64.compsig. The raw bytes from openssl are stored as base64 text.
        write(QString(name).replace(".hash", ".compsig"),
              "Signature: " + readAll(signature).toBase64() + "\nFingerprint Length: 64\n");
    }

    // The list is written before signing, because openssl reads it back from the staging
    // directory.
    void signAggregate(const QByteArray &list, const QString &key = kNewKey)
    {
        write(kAggregate, list);
        sign(kAggregate, key);
    }
    // Hashes the files as they are at the call, so the engine must already be staged.
    QByteArray aggregateList() const { return shell("sha512sum " + kEngineFiles.join(' ')); }

    // The digest lines of all files are hashed once more, which gives a single line ending in "
    // -" for standard input. The suffix is added before signing, so the signature stays valid and
    // only the comparison of the hash is put to the test.
    void signHashOfHashes(const QStringList &files, const QString &key, const QByteArray &suffix = "")
    {
        write(kHashOfHashes, shell("sha512sum " + files.join(' ') + " | sha512sum") + suffix);
        sign(kHashOfHashes, key);
    }

    // Each file holds its own name as content, which is enough for hashing. The same files pass
    // when signed with the old key and fail with the newer one, so a signature by the other
    // generation's key is not accepted.
    void stageOlderEngine(const QString &key)
    {
        for (const QString &file : kPrefixedEngineFiles)
            write(file, file.toUtf8());
        // The version, 760, is read from this file's name.
        write("ulvaandramlo760_b110.txt", "");
        signHashOfHashes(kPrefixedEngineFiles, key);
    }

    static std::unique_ptr<QTemporaryDir> s_dir;
    static QString s_otherKey;
};
std::unique_ptr<QTemporaryDir> EngineFiles::s_dir;
QString EngineFiles::s_otherKey;

// The lambdas capture the running test by reference and are called only after reset(), so building
// the table touches no files.
struct EngineCase
{
    const char *label;
    std::function<void()> prepare;
    int expected;
    QStringList wanted;
    QStringList unwanted = {};
};

TEST_F(EngineFiles, EachProofOfTheEngineFiles)
{
    const std::vector<EngineCase> cases = {
        {"a signed aggregate list",
         [&] { stageEngine(), signAggregate(aggregateList()); },
         0,
         {"INFO Verification of gatherlogs.sh has succeeded",
          "INFO Verification of x64/dramlo_migration_x64 has succeeded"}},
        {"the simulated engine's own layout",
         [&] { ASSERT_TOOL(TAMSEL_SOURCE_DIR "/sim/engine/makeengine", {staging(), "--key", kNewKey}); },
         0,
         {"INFO Verification of gatherlogs.sh has succeeded",
          "INFO Verification of x64/dramlo_service_x64 has succeeded"}},
        {"the simulated engine with its REST tool changed",
         [&] {
             ASSERT_TOOL(TAMSEL_SOURCE_DIR "/sim/engine/makeengine", {staging(), "--key", kNewKey});
             // The list was made with the original tool, so the new content no longer matches its
             // digest.
             write("x64/rest/ostrelrest", "#!/bin/sh\n");
         },
         1,
         {"ERROR Verification failed for x64/rest/ostrelrest"}},
        {"the simulated engine with a driver file its list does not name",
         [&] {
             ASSERT_TOOL(TAMSEL_SOURCE_DIR "/sim/engine/makeengine", {staging(), "--key", kNewKey});
             // The list itself is intact here. The refusal shows that driver files found in the
             // directory are checked too, not just the names in the list.
             write("x64/veskdriver/extra.v01", "driver\n");
         },
         1,
         {"ERROR Verification failed for x64/veskdriver/extra.v01"}},
        {"the engine program a link to its listed copy",
         [&] {
             ASSERT_TOOL(TAMSEL_SOURCE_DIR "/sim/engine/makeengine", {staging(), "--key", kNewKey});
             // The content stays the same and its digest would match through the link. It is
             // refused because the name no longer belongs to a regular file.
             ASSERT_TRUE(QFile::rename(path("x64/dramlo_bin_x64"), path("copy")));
             ASSERT_TRUE(QFile::link(path("copy"), path("x64/dramlo_bin_x64")));
         },
         1,
         {"ERROR Verification failed for x64/dramlo_bin_x64: not a regular file"}},
        {"an upper-case digest",
         [&] {
             stageEngine();
             QList<QByteArray> lines = aggregateList().split('\n');
             // A SHA-512 digest is 128 hexadecimal digits, so left(128) is the digest and mid(128)
             // the blanks and the name. Only the digest is raised, as names are compared with
             // their letter case.
             lines[2] = lines[2].left(128).toUpper() + lines[2].mid(128);
             signAggregate(lines.join('\n'));
         },
         0,
         {"INFO Verification of x64/dramlo_bin_x64 has succeeded"}},
        {"a longer name listed first",
         [&] {
             stageEngine();
             // The name in the extra line begins with the wanted name and has a digest of its own.
             // A search by prefix would stop there and compare against the wrong value.
             signAggregate(QByteArray(128, 'a') + "  x64/dramlo_bin_x64.old\n" + aggregateList());
         },
         0,
         {"INFO Verification of x64/dramlo_bin_x64 has succeeded"}},
        {"a file missing",
         [&] {
             stageEngine();
             signAggregate(aggregateList());
             // Removed after signing, so the list still names the file and the hashing step is
             // what fails.
             QFile::remove(path("x64/dramlo_service_x64"));
         },
         1,
         {"ERROR Unable to generate sha512sum hash for x64/dramlo_service_x64"}},
        {"a file changed after its list was signed",
         [&] {
             stageEngine();
             signAggregate(aggregateList());
             write("gatherlogs.sh", "changed\n");
         },
         1,
         {"ERROR Verification failed for gatherlogs.sh"}},
        {"the list changed after it was signed",
         [&] {
             stageEngine();
             signAggregate(aggregateList());
             // One added line feed leaves the digests as they were, but the signature covers the
             // whole file. The check must stop before the first file is verified.
             write(kAggregate, read(kAggregate) + "\n");
         },
         1,
         {"ERROR EVP_DigestVerifyFinal failure"},
         {"INFO Verification of gatherlogs.sh has succeeded"}},
        {"a key that came with the files",
         [&] {
             stageEngine();
             signAggregate(aggregateList(), s_otherKey);
             // The public key that fits the signature lies beside the files under a plausible
             // name, and must not be used.
             ASSERT_TRUE(QFile::copy(s_dir->filePath("other.pem"), path("NEWOstrel5.pem")));
         },
         1,
         {"ERROR EVP_DigestVerifyFinal failure"}},
        {"both lists: only the aggregate one counts",
         [&] {
             stageEngine();
             write("dramlo800_b1.txt", "");
             // This proof is valid on its own. A failing aggregate list must still decide the
             // result, with no fall-back to the hash of hashes.
             signHashOfHashes(kEngineFiles, kNewKey);
             signAggregate(aggregateList(), s_otherKey);
         },
         1,
         {"ERROR EVP_DigestVerifyFinal failure"},
         {"INFO Verification of dramlo hash has succeeded"}},
        {"the hash of hashes of a newer engine, with a trailing line feed",
         [&] {
             stageEngine();
             write("dramlo800_b1.txt", "");
             // The trailing line feed is signed along with the rest and is tolerated in the
             // comparison.
             signHashOfHashes(kEngineFiles, kNewKey, "\n");
         },
         0,
         {"INFO Verification of dramlo hash has succeeded"}},
        {"blanks changed inside the hash of hashes",
         [&] {
             stageEngine();
             write("dramlo800_b1.txt", "");
             // Signed after the change, so the signature holds and the comparison alone fails:
             // blanks at the end are ignored, blanks inside are not.
             write(kHashOfHashes, shell("sha512sum " + kEngineFiles.join(' ') + " | sha512sum").replace("  -", " -"));
             sign(kHashOfHashes, kNewKey);
         },
         1,
         {"ERROR Hash strings of Dramlo files in Bundra did not match with the hash strings carried by Tamsel"}},
        {"the hash of hashes of an older engine",
         [&] { stageOlderEngine(kOldKey); },
         0,
         {"INFO Verification of dramlo hash has succeeded"}},
        {"an older engine's hash signed with the newer key",
         [&] { stageOlderEngine(kNewKey); },
         1,
         {},
         {"INFO Verification of dramlo hash has succeeded"}},
        {"builds 740 and 760, only 760 listed for these files",
         [&] {
             // With neither signed list present, the versions from the build file names are tried
             // against the store's lists. One matching version is enough: 740 fails with an error
             // record, 760 succeeds and the result is 0.
             stageEngine();
             write("ulvaandramlo740_b1.txt", "");
             write("ulvaandramlo760_b1.txt", "");
         },
         0,
         {"ERROR The SHA512 verification of version=[740] has failed. Dramlo not verified.",
          "INFO The SHA512 verification of version=[760] has succeeded. Running verified Dramlo.",
          "INFO The verification of Dramlo Files for version=[760] has succeeded."}},
        {"a build without version",
         [&] { stageEngine(), write("dramlo_b12.txt", ""); },
         1,
         {"ERROR The version string is empty. verification will fail."}},
        {"a version the store has no list for, with one in the staging directory",
         [&] {
             stageEngine();
             write("dramlo999_b1.txt", "");
             // The digests in this list are correct, but it came with the files. Only a list
             // copied from the store counts, and there is none for 999.
             write("dramlo999.sha512", aggregateList());
         },
         1,
         {"ERROR The SHA512 file=[dramlo999.sha512] could not be copied",
          "ERROR The SHA512 file=[dramlo999.sha512] could not be located in "
          "stagingDirectory=[STAGING/dramlo999.sha512]. "
          "verification will fail."}},
        {"nothing",
         [&] { stageEngine(); },
         1,
         {"ERROR The UlvaanDramlo version cannot be determined at stagingDirectory=[STAGING]. Staging will fail."}},
    };
    for (const EngineCase &c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        c.prepare();
        EXPECT_EQ(m_utility.verifyEngineFiles(staging()), c.expected);
        EXPECT_EQ(QDir::currentPath(), QStringLiteral("/"));
        QStringList wanted;
        // The staging path is known only at run time, so it is filled into the expected records
        // here.
        for (const QString &record : c.wanted)
            wanted << QString(record).replace("STAGING", staging());
        const QStringList logged = records();
        EXPECT_RECORDS(logged, wanted, c.unwanted);
    }
}

TEST(EngineParsers, ChecksumOfExactlyOneName)
{
    // The \r before the line feed and the star of sha512sum's binary mode must not become part of
    // a name. A line without a digest yields no entry.
    const QString digest(128, 'b');
    const QString list = QString(128, 'a') + "  x64/dramlo_bin_x64.old\n" + digest + "  x64/dramlo_bin_x64\r\n"
        + QString(128, 'c') + " *x64/binary\nx64/nodigest\n" + QString(128, 'd') + "  X64/UPPER\n";
    // Only exact names are found: x64/dramlo is a mere prefix, x64/upper differs in letter case,
    // and both give an empty digest.
    const std::vector<std::pair<QString, QString>> cases = {
        {"x64/dramlo_bin_x64", digest},
        {"x64/binary", QString(128, 'c')},
        {"x64/nodigest", ""},
        {"x64/upper", ""},
        {"x64/dramlo", ""},
        {"", ""},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(CSecurityUtilityLinux::readChecksumList(list).value(name), expected) << name.toStdString();
    EXPECT_EQ(CSecurityUtilityLinux::readChecksumList("").value("x64/binary"), QString());
}

TEST(EngineParsers, VersionsFromBuildFileNames)
{
    LogRecords log;
    CSecurityUtilityLinux utility;
    // The version is what stands between dramlo and _b, whatever comes before:
    // builddramlo810_b2.txt gives 810, and dramlo_b12.txt gives an empty entry that is kept. The
    // two names without _b give no entry but one error each, hence the count of 2 below.
    EXPECT_EQ(utility.getEngineVersions({"ulvaandramlo760_b110.txt", "dramlo_b12.txt", "dramlo800.txt", "nodramlo.txt",
                                         "builddramlo810_b2.txt"}),
              QStringList({"760", "", "810"}));
    EXPECT_EQ(LogRecords::count(log.take(), "ERROR",
                                "The UlvaanDramlo build filename is not correctly formatted at stagingDirectory=[]. "
                                "Staging will fail."),
              2);
}

} // namespace
