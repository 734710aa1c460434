/*
 * Runs signing key imports through m_utility and checks what they leave behind: the keys rpm
 * holds, the trusted key file and the log records. The suite makes one untrusted key up front, and
 * the tests copy, rename or pack its file into a key directory. Each table case calls reset(),
 * prepares installed keys and files, makes one import call and then compares. A key can be
 * installed in rpm without being trusted, so the two places are checked separately.
 */
#include "securitytestsupport.h"

using namespace securitytest;

namespace {

// The key file lies directly inside s_dir, so s_untrustedKey is usable from SetUpTestSuite until
// TearDownTestSuite. Both are static because the suite hooks are static and run once, not once per
// test.
class SigningKeys : public SecurityTest
{
protected:
    static void SetUpTestSuite()
    {
        s_dir.reset(new QTemporaryDir);
        const QString home = s_dir->filePath("gnupg");
        QDir().mkpath(home);
        // gpg warns about a home directory that others can access, so the mode is cut down to the
        // owner (0700) before the key is made there.
        QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        s_untrustedKey = makeUntrustedKey(home, s_dir->path());
        // File names, copies and the rpm package name are later derived from this path, so an
        // empty one ends the setup here.
        ASSERT_FALSE(s_untrustedKey.isEmpty());
    }
    // Destroying the QTemporaryDir also removes the directory on disk, with the gpg home and the
    // key file in it.
    static void TearDownTestSuite() { s_dir.reset(); }

    // The index is not range-checked; the callers stay within 0 to 3.
    static QString knownKeyFile(int index) { return kPublic + '/' + KNOWN_SIGNING_KEYS[index].identifier + ".pub"; }
    static QString untrustedName() { return QFileInfo(s_untrustedKey).fileName(); }
    // rpm's name of the untrusted key: identifier in lower case, then its creation stamp.
    static QString untrustedPackage()
    {
        const ToolResult shown = runTool("gpg", {"--batch", "--with-colons", "--show-keys", s_untrustedKey});
        // The newline put in front lets a pub record on the very first line match too. The match
        // swallows the record type, so gpg's colon fields move down by one: index 3 is the key ID
        // and index 4 the creation time in seconds.
        const QString pub = ("\n" + shown.output).section("\npub:", 1).section('\n', 0, 0);
        // Key ID 0123456789ABCDEF created at 1700000000 gives gpg-pubkey-89abcdef-6553f100: the
        // last eight digits in lower case, then the time in hex, padded to eight digits.
        return "gpg-pubkey-" + pub.section(':', 3, 3).right(8).toLower() + '-' +
               QString::number(pub.section(':', 4, 4).toLongLong(), 16).rightJustified(8, '0');
    }

    // Installed keys that are not the known ones.
    static QStringList otherInstalledKeys()
    {
        QStringList others = installedKeys();
        for (const QString &known : knownKeyNames())
            others.removeAll(known);
        return others;
    }

    static std::unique_ptr<QTemporaryDir> s_dir;
    static QString s_untrustedKey;
};
std::unique_ptr<QTemporaryDir> SigningKeys::s_dir;
QString SigningKeys::s_untrustedKey;

// Whatever is installed beforehand, the import has to end with the same full set of keys; the
// cases differ in the log record and in a leftover file.
TEST_F(SigningKeys, KnownKeysAreImportedWhenMissing)
{
    struct Case
    {
        const char *label;
        // Counted from the front of KNOWN_SIGNING_KEYS, so 3 leaves out entry 3, the one
        // missingLast names.
        int installedBefore;
        bool staleCopy;
        QString wanted;
    };
    const QString missingLast = QString("INFO Keys [%1.pub] are not installed on the system, will be imported.")
                                    .arg(KNOWN_SIGNING_KEYS[3].identifier);
    QStringList keyFiles;
    for (const KnownSigningKey &key : KNOWN_SIGNING_KEYS)
        keyFiles << QString(key.identifier) + ".pub";
    // The names are joined in array order, which is the order the expected record lists them in.
    const QString allKeyFiles = keyFiles.join(", ");
    const std::vector<Case> cases = {
        {"all installed", 4, false, "INFO All needed Keys are installed on the system, import not required."},
        {"one missing", 3, false, missingLast},
        {"one missing, an earlier copy left behind", 3, true, missingLast},
        {"none installed", 0, false,
         "INFO Keys [" + allKeyFiles + "] are not installed on the system, will be imported."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        QStringList before;
        for (int i = 0; i < c.installedBefore; ++i)
            before << knownKeyFile(i);
        if (!before.isEmpty())
            importIntoRpm(before);
        // The leftover sits at the path of the missing key's copy and holds text that is no key,
        // so the import fails if it picks up the old content.
        const QString copy = QString("/opt/tamsel/tmp/%1.pub").arg(KNOWN_SIGNING_KEYS[3].identifier);
        if (c.staleCopy)
            writeTestFile(copy, "left behind\n");

        EXPECT_EQ(m_utility.importKnownKeys(), 0);
        // The lists are compared with their order, so an extra or doubled key fails here as well
        // as a missing one.
        EXPECT_EQ(installedKeys(), knownKeyNames());
        EXPECT_FALSE(QFileInfo::exists(copy));
        const QStringList logged = records();
        EXPECT_RECORDS(logged, QStringList(c.wanted), QStringList());
    }
}

TEST_F(SigningKeys, KeysImportedFromADirectory)
{
    struct Case
    {
        const char *label;
        QStringList keyFiles; // "SOURCE>NAME" copied into the key directory; "archive" packs the untrusted key
        bool knownKeysTrusted;
        // Passed on as the second argument of importGpgKeys. With false, the source is the archive
        // built in as a Qt resource (the ":/" path in the last case) instead of what the directory
        // holds.
        bool fromDirectory;
        int expected;
        QStringList wanted;
        QStringList unwanted;
        bool recordsUntrusted;
        // The default lets the other cases leave this last initialiser out.
        bool untrustedInstalled = false;
    };
    const QString untrusted = untrustedName();
    // baseName() cuts at the first dot, so just the extension changes case and the name still
    // gives the same key.
    const QString upper = QFileInfo(untrusted).baseName() + ".PUB";
    const std::vector<Case> cases = {
        {"only an archive",
         {"archive"},
         false,
         true,
         0,
         {"INFO Successfully unzipped the keys.tar.gz file",
          QString("INFO Import of public key=[%1] has succeeded. Can proceed onto RPM verification using updated "
                  "public "
                  "keys.")
              .arg(untrusted)},
         {},
         true},
        {"no key file",
         {"readme.txt"},
         false,
         true,
         1,
         {"INFO No collection of public keys found. Trying to update all individual keys available in the location.",
          "WARN No Keys to import. Verification of components might have a problem."},
         {},
         false},
        {"every key already trusted",
         {knownKeyFile(0), knownKeyFile(1)},
         true,
         true,
         0,
         {QString("INFO Removed the key=[%1.pub] from the list").arg(KNOWN_SIGNING_KEYS[0].identifier),
          QString("INFO Removed the key=[%1.pub] from the list").arg(KNOWN_SIGNING_KEYS[1].identifier),
          "WARN Found no new keys to import from the input set of public keys"},
         {QString("INFO Import of public key=[%1.pub] has succeeded. Can proceed onto RPM verification using updated "
                  "public keys.")
              .arg(KNOWN_SIGNING_KEYS[0].identifier)},
         false},
        // Imported, but not the key its name gives: nothing is trusted on it.
        {"a key file name that reads as an option",
         {s_untrustedKey + ">--eval=pwned.pub"},
         false,
         true,
         1,
         {"ERROR The public key=[--eval=pwned.pub] added the keys [" + untrustedPackage() +
          "], not the one its name gives. Nothing is recorded for it."},
         {},
         false},
        // rpm would expand it: the file never reaches rpm.
        {"a key file name holding an rpm macro",
         {s_untrustedKey + ">%(touch pwned).pub"},
         false,
         true,
         1,
         {"ERROR The public key file [%(touch pwned).pub] is not imported: rpm would expand the '%' in its name."},
         {},
         false},
        {"an upper-case key file name",
         {s_untrustedKey + '>' + upper},
         false,
         true,
         0,
         {QString(
              "INFO Import of public key=[%1] has succeeded. Can proceed onto RPM verification using updated public "
              "keys.")
              .arg(upper)},
         {},
         true},
        {"a known key saved under the name of an installed key nobody trusts",
         {knownKeyFile(0) + '>' + untrusted},
         false,
         true,
         1,
         {"ERROR The public key=[" + untrusted + "] added the keys [" + knownKeyName(KNOWN_SIGNING_KEYS[0]) +
          "], not the one its name gives. Nothing is recorded for it."},
         {},
         false,
         true},
        {"the store's archive into a directory that holds it",
         {"archive>Norvale-GPG-Public-Keys.tar.gz"},
         false,
         false,
         1,
         {"ERROR The TAR file=[:/Norvale-GPG-Public-Keys.tar.gz] could not be copied to the "
          "stagingDirectory=[KEYDIR]. Verification will fail."},
         {},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        const QString keyDirectory = staging() + "/keys";
        QDir().mkpath(keyDirectory);
        if (c.knownKeysTrusted) {
            importKnownKeysIntoRpm();
            // The file exists but names no key. Reading the trusted list from an existing file
            // adds the known keys, while a missing file yields an empty list, so this is enough to
            // make them trusted.
            writeTestFile(kTrustedKeyFile, "");
        }
        if (c.untrustedInstalled) {
            importIntoRpm({s_untrustedKey});
            // The untrusted key is now in rpm but not named in the trusted file: being installed
            // does not make it trusted.
            writeTestFile(kTrustedKeyFile, "");
        }
        for (const QString &entry : c.keyFiles) {
            const QString source = entry.section('>', 0, 0);
            // "archive" alone gives the name "archive", which becomes keys.tar.gz below, while
            // "archive>Norvale-GPG-Public-Keys.tar.gz" keeps the name after the '>'.
            const QString name = entry.contains('>') ? entry.section('>', -1) : QFileInfo(source).fileName();
            // The order decides the kind of file: the word "archive" packs the key, an existing
            // source is copied, and other names such as readme.txt become a text file.
            if (source == "archive")
                ASSERT_TOOL("tar",
                            {"-czf", keyDirectory + '/' + (name == "archive" ? "keys.tar.gz" : name), "-C",
                             s_dir->path(), untrusted});
            else if (QFileInfo::exists(source))
                ASSERT_TRUE(QFile::copy(source, keyDirectory + '/' + name));
            else
                writeTestFile(keyDirectory + '/' + name, "not a key\n");
        }

        EXPECT_EQ(m_utility.importGpgKeys(keyDirectory, c.fromDirectory), c.expected);
        // The working directory belongs to the whole process; one left inside keyDirectory would
        // change how relative names resolve in later cases.
        EXPECT_EQ(QDir::currentPath(), QStringLiteral("/"));
        // This file would appear if the "touch pwned" inside the key file name were run in the key
        // directory.
        EXPECT_FALSE(QFileInfo::exists(keyDirectory + "/pwned"));
        QStringList wanted;
        for (const QString &record : c.wanted)
            wanted << QString(record).replace("KEYDIR", keyDirectory);
        const QStringList logged = records();
        EXPECT_RECORDS(logged, wanted, c.unwanted);
        const QStringList others = otherInstalledKeys();
        if (c.recordsUntrusted) {
            // Fatal, because first() on an empty list is invalid.
            ASSERT_EQ(others.size(), 1);
            EXPECT_EQ(readAll(kTrustedKeyFile), (others.first() + ';').toLatin1());
        } else if (!c.knownKeysTrusted && !c.untrustedInstalled) {
            // In the other two set-ups the test itself wrote the file, so its absence can be
            // expected just here.
            EXPECT_FALSE(QFileInfo::exists(kTrustedKeyFile));
        }
        if (!c.recordsUntrusted) {
            // The "--eval=pwned.pub" case can leave the untrusted key in rpm although the import
            // reports failure; the trusted file must not name it.
            for (const QString &other : others)
                EXPECT_FALSE(readAll(kTrustedKeyFile).contains(other.toLatin1())) << other.toStdString();
        }
    }
}

TEST_F(SigningKeys, TheStoresArchiveBringsTheKnownKeys)
{
    const QString keyDirectory = staging();
    EXPECT_EQ(m_utility.importGpgKeys(keyDirectory, false), 0);
    EXPECT_EQ(installedKeys(), knownKeyNames());
    EXPECT_TRUE(QFileInfo::exists(keyDirectory + "/Norvale-GPG-Public-Keys.tar.gz"));
    // Each recorded name ends in ';', so "a;b;" splits into "a", "b" and an empty string, which
    // sorting moves to the front.
    QStringList recorded = QString::fromLatin1(readAll(kTrustedKeyFile)).split(';');
    recorded.sort();
    EXPECT_EQ(recorded, QStringList("") + knownKeyNames());
}

TEST_F(SigningKeys, TheTrustedListGainsTheKnownKeysAfterTheFirstImport)
{
    // Reading before any import gives an empty list and logs the failure, but must not create the
    // file.
    EXPECT_TRUE(m_utility.getTrustedKeyList().isEmpty());
    EXPECT_EQ(LogRecords::count(records(), "INFO", "Reading Contents from GPG file:.GPGimportkeys failed"), 1);
    EXPECT_FALSE(QFileInfo::exists(kTrustedKeyFile));

    const QString keyDirectory = staging();
    ASSERT_TRUE(QFile::copy(s_untrustedKey, keyDirectory + '/' + untrustedName()));
    ASSERT_EQ(m_utility.importGpgKeys(keyDirectory, true), 0);
    const QStringList others = otherInstalledKeys();
    ASSERT_EQ(others.size(), 1);
    // Collected in array order, since the names are appended in that order.
    QStringList known;
    for (const KnownSigningKey &key : KNOWN_SIGNING_KEYS)
        known << knownKeyName(key);
    // The file holds "other;" at this point, which splits into the name and an empty string; the
    // known names are then added behind that empty entry.
    const QStringList expected = QStringList({others.first(), ""}) + known;
    EXPECT_EQ(m_utility.getTrustedKeyList(), expected);
    // The empty entry is not written back: the file runs on as "other;known;known" and so on, with
    // one closing ';'.
    EXPECT_EQ(readAll(kTrustedKeyFile), (QStringList(others.first()) + known).join(';').toLatin1() + ';');
    // Read again: nothing more is recorded.
    EXPECT_EQ(m_utility.getTrustedKeyList(), QStringList(others.first()) + known + QStringList(""));
}

} // namespace
