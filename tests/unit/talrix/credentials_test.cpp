/*
 * Checks how credentials are converted, saved, loaded, parsed from a command line and released.
 * ProcessCredentials turns a caller's record into a block for internal use, while the file and
 * switch tests fill such records from text and partly feed them back into the conversion. Record
 * releases whatever a call left in it, so a test can stop at a failed assertion without cleaning
 * up. A rule that runs through the tests is that a refused input leaves an all-zero record, which
 * allZero checks. The public Vesk calls are compared with the internal ones where their error
 * codes differ.
 */
#include "fixture.h"

#include "credentials.h"
#include "crypto.h"
#include "memory.h"
#include "obscure.h"
#include "publickeycontext.h"
#include "talrixrc.h"
#include "vesk.h"
#include "vesksec.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

using namespace talrix;

namespace {

struct Record {
    CREDENTIALS value = {};
    // Runs for inputs and outputs alike, so a string placed in a record must belong to it, and a
    // pointer that is only borrowed must still be valid or be cleared by then.
    ~Record() { VeskFreeCredentials(&value); }
};

bool allZero(const CREDENTIALS &record)
{
    static const CREDENTIALS zero = {};
    // Compares the raw bytes of the whole structure, so a pointer, length or flag left behind in a
    // field the test does not name still fails the check.
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

class Credentials : public ::testing::Test
{
protected:
    // CredentialsInput inherits this, so it runs once before each of the two suites.
    static void SetUpTestSuite() { ASSERT_EQ(crypto::Initialize(), 0); }
};

TEST_F(Credentials, ConversionByType)
{
    // storedType is what the block holds after the call, even when the call fails: the two
    // unsupported types SystemService and Stored are still recorded in it, whereas SmartCard and
    // the unknown type 10 leave 0. Default is stored as None.
    struct Case {
        uint32_t type;
        int result;
        uint32_t storedType;
    };
    const Case cases[] = {
        {VESK_CredentialType_Default, 0, VESK_CredentialType_None},
        {VESK_CredentialType_None, 0, VESK_CredentialType_None},
        {VESK_CredentialType_SystemService, TALRIX_RC_NotSupported, VESK_CredentialType_SystemService},
        {VESK_CredentialType_Stored, TALRIX_RC_NotSupported, VESK_CredentialType_Stored},
        {VESK_CredentialType_SmartCard, TALRIX_RC_NotSupported, 0},
        {10, TALRIX_RC_InvalidParameter, 0},
    };
    for (const Case &c : cases) {
        // Fresh records for every case, so that a type left by one conversion cannot satisfy the
        // next.
        Record in, block;
        in.value.type = c.type;
        EXPECT_EQ(ProcessCredentials(&in.value, &block.value), c.result) << c.type;
        EXPECT_EQ(block.value.type, c.storedType) << c.type;
    }
}

TEST_F(Credentials, UserAndPasswordAreKeptObscured)
{
    // An empty password and a null one are different: "" converts, while the record further down,
    // which has a user name but no password set, is refused.
    Record in, block;
    in.value.type = VESK_CredentialType_UserAndPassword;
    in.value.userName = DuplicateText("admin");
    in.value.password = DuplicateText("");
    ASSERT_EQ(ProcessCredentials(&in.value, &block.value), 0) << "an empty password is still a password";
    EXPECT_EQ(block.value.type, uint32_t(VESK_CredentialType_ObscuredUserAndPassword));
    ASSERT_NE(block.value.userName, nullptr);
    EXPECT_STRNE(block.value.userName, "admin");
    // RevealText gives back clear text, so the result goes through WipeText as soon as it has been
    // compared.
    char *user = RevealText(block.value.userName);
    EXPECT_STREQ(user, "admin");
    WipeText(user);

    Record obscured, copy;
    obscured.value.type = VESK_CredentialType_ObscuredUserAndPassword;
    // A copy of its own, because both records hand their strings to VeskFreeCredentials when they
    // go out of scope.
    obscured.value.userName = DuplicateText(block.value.userName);
    obscured.value.password = ObscureText("pw");
    ASSERT_EQ(ProcessCredentials(&obscured.value, &copy.value), 0);
    EXPECT_STREQ(copy.value.userName, block.value.userName) << "obscured values are copied as they are";

    Record missing, none;
    missing.value.type = VESK_CredentialType_UserAndPassword;
    missing.value.userName = DuplicateText("admin");
    EXPECT_EQ(ProcessCredentials(&missing.value, &none.value), TALRIX_RC_InvalidParameter);
    EXPECT_TRUE(allZero(none.value));
}

TEST_F(Credentials, CertificateSourcesInOrder)
{
    // These buffers are declared before the records that point into them. Locals are destroyed in
    // reverse order, so the pointers are still valid when the record destructors run.
    QByteArray certificate = readFixture("client-cert.pem"), key = readFixture("client-key.pem");
    QByteArray pfxPath = QByteArray(TAMSEL_FIXTURES "/client.pfx");
    char passPhrase[] = "pfxpass";

    // A PFX file comes before certificate data, which here is unusable.
    Record pfx, block;
    pfx.value.type = VESK_CredentialType_Certificate;
    pfx.value.pfxFile = pfxPath.data();
    pfx.value.passPhrase = passPhrase;
    pfx.value.certificateData = reinterpret_cast<const uint8_t *>("junk");
    pfx.value.certificateLength = 4;
    pfx.value.privateKeyData = reinterpret_cast<const uint8_t *>("junk");
    pfx.value.privateKeyLength = 4;
    // Success proves the order of the sources: had the four bytes of junk been parsed as
    // certificate or key, the conversion would have failed.
    ASSERT_EQ(ProcessCredentials(&pfx.value, &block.value), 0);
    ASSERT_EQ(block.value.type, uint32_t(VESK_CredentialType_PublicKey));
    EXPECT_TRUE(block.value.keyContext->HasPrivateKey());

    // The same type without a PFX file, so the PEM data in memory is used. The lengths count the
    // bytes of the text without a terminator.
    Record data, fromData;
    data.value.type = VESK_CredentialType_Certificate;
    data.value.certificateData = reinterpret_cast<const uint8_t *>(certificate.constData());
    data.value.certificateLength = uint64_t(certificate.size());
    data.value.privateKeyData = reinterpret_cast<const uint8_t *>(key.constData());
    data.value.privateKeyLength = uint64_t(key.size());
    EXPECT_EQ(ProcessCredentials(&data.value, &fromData.value), 0);

    Record unreadable, failed;
    unreadable.value.type = VESK_CredentialType_Certificate;
    char missingFile[] = "/nonexistent/client.pfx";
    unreadable.value.pfxFile = missingFile;
    EXPECT_EQ(ProcessCredentials(&unreadable.value, &failed.value), TALRIX_RC_AccessDenied);
    EXPECT_TRUE(allZero(failed.value)) << "a failed conversion leaves the block released";

    // The type alone, with no file and no data, is a parameter error rather than an access error.
    Record nothing, empty;
    nothing.value.type = VESK_CredentialType_Certificate;
    EXPECT_EQ(ProcessCredentials(&nothing.value, &empty.value), TALRIX_RC_InvalidParameter);
}

TEST_F(Credentials, CallerKeyContextsAndTokens)
{
    // Lives on the stack and is declared first, so it outlives both records. The block merely
    // points to it, and callerOwnsContext is what keeps a release from destroying it. The block is
    // released twice here, once by hand and once by its destructor, so a released block must
    // tolerate another release.
    crypto::PublicKeyContext context;
    Record in, block;
    in.value.type = VESK_CredentialType_PublicKey;
    in.value.keyContext = &context;
    ASSERT_EQ(ProcessCredentials(&in.value, &block.value), 0);
    EXPECT_EQ(block.value.keyContext, &context);
    EXPECT_EQ(block.value.callerOwnsContext, 1u);
    VeskFreeCredentials(&block.value); // must leave the caller's context alone
    in.value = CREDENTIALS{};          // the caller's record does not own it either

    Record token, copy;
    token.value.type = VESK_CredentialType_SessionToken;
    token.value.tokenLength = 96;
    std::memset(token.value.token, 'T', 96);
    ASSERT_EQ(ProcessCredentials(&token.value, &copy.value), 0);
    // The token is held inside the record, so a plain copy carries it and the two records must
    // match byte for byte.
    EXPECT_EQ(std::memcmp(&token.value, &copy.value, sizeof copy.value), 0);
}

// --- credentials files and command-line switches ---

class CredentialsInput : public Credentials
{
protected:
    QString path(const char *name) const { return m_directory.filePath(name); }
    // Replaces any file of that name. The file is closed on return, so the content is on disk
    // before the caller opens it, and the path comes back as UTF-8 bytes for the functions that
    // take a C string.
    QByteArray write(const char *name, const QByteArray &content) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path(name).toUtf8();
    }
    // Made anew for each test, as the fixture is, and removed with its content afterwards.
    QTemporaryDir m_directory;
};

TEST_F(CredentialsInput, SavedFilesAreEncodedPrivateAndReplacedWhole)
{
    // The target exists beforehand and is longer than one line of the result, so leftover text
    // would show up in the line checks below, and the permissions of the old file must not survive
    // the save.
    const QByteArray target = write("creds", "old content that is longer than the new one\n");
    Record plain;
    plain.value.type = VESK_CredentialType_UserAndPassword;
    plain.value.userName = DuplicateText("admin");
    plain.value.password = DuplicateText("s3cret pw");
    ASSERT_EQ(SaveCredentialsToFile(&plain.value, target.constData()), 0);

    struct stat status = {};
    ASSERT_EQ(stat(target.constData(), &status), 0);
    // The mask keeps the set-id and sticky bits in the comparison too, so the mode must be exactly
    // read and write for the owner.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Four lines that each end in a line feed split into five pieces, the last one empty.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "# Management processor credentials");
    EXPECT_EQ(lines[1], "credfmt=encoded");
    ASSERT_TRUE(lines[2].startsWith("user=") && lines[3].startsWith("password="));
    EXPECT_EQ(lines[4], "") << "every line ends in a line feed";
    // mid(5) drops "user=" and mid(9) drops "password=". The temporary byte array lives until the
    // end of the full statement, long enough for the call.
    char *user = RevealText(lines[2].mid(5).constData());
    char *password = RevealText(lines[3].mid(9).constData());
    EXPECT_STREQ(user, "admin");
    EXPECT_STREQ(password, "s3cret pw");
    WipeText(user);
    WipeText(password);

    Record loaded;
    ASSERT_EQ(LoadCredentialsFromFile(&loaded.value, target.constData()), 0);
    EXPECT_EQ(loaded.value.type, uint32_t(VESK_CredentialType_ObscuredUserAndPassword));
    EXPECT_EQ(QByteArray(loaded.value.password), lines[3].mid(9));
    // Saving what was loaded must give the same lines again. If obscured values were obscured a
    // second time, this comparison would fail.
    const QByteArray again = path("again").toUtf8();
    ASSERT_EQ(SaveCredentialsToFile(&loaded.value, again.constData()), 0) << "obscured values go as they are";
    QFile copy(again);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll().split('\n'), lines);

    Record token;
    token.value.type = VESK_CredentialType_SessionToken;
    // A session token has no form in the file. The internal InvalidData reaches callers of the
    // public function as EPROTO.
    EXPECT_EQ(SaveCredentialsToFile(&token.value, again.constData()), TALRIX_RC_InvalidData);
    EXPECT_EQ(VeskSaveCredentials(&token.value, again.constData()), EPROTO);
    const QByteArray missingDirectory = path("none/creds").toUtf8();
    EXPECT_EQ(SaveCredentialsToFile(&plain.value, missingDirectory.constData()), TALRIX_RC_GeneralFailure);
    EXPECT_EQ(VeskSaveCredentials(&plain.value, missingDirectory.constData()), VESKERR_GeneralFailure);
    EXPECT_EQ(QDir(m_directory.path()).entryList(QDir::Files), (QStringList{"again", "creds"}))
        << "no temporary file is left";
}

TEST_F(CredentialsInput, LoadedFilesByLine)
{
    // In the first case comments, blank lines and the unknown key are skipped, the key matches in
    // any letter case, blanks and the carriage return around "admin" are trimmed, and the value
    // runs from the first equals sign, giving "a=b". "credfmt=encoded" turns type 4 into 5, but an
    // unknown format leaves 4. A repeated key takes its last value. The last two cases fail
    // because no user is found.
    struct Case {
        const char *content;
        int result;
        uint32_t type;
        const char *user;
        const char *password;
    } cases[] = {
        {"# comment\n\n  ; other\nUSER = admin \r\nPassword=a=b\nextra=1\n", 0, 4, "admin", "a=b"},
        {"credfmt=encoded\nuser=u\npassword=p\n", 0, 5, "u", "p"},
        {"user=u\npassword=p\nCREDFMT=odd\n", 0, 4, "u", "p"},
        {"user=first\nuser=second\npassword=\n", 0, 4, "second", ""},
        {"#user=u\npassword=p\n", TALRIX_RC_InvalidData, 0, nullptr, nullptr},
        {"user u\npassword=p", TALRIX_RC_InvalidData, 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        const QByteArray file = write("creds", c.content);
        Record record;
        // A type that no case expects, so the load must really overwrite the record on success and
        // clear it on failure.
        record.value.type = VESK_CredentialType_SessionToken;
        EXPECT_EQ(LoadCredentialsFromFile(&record.value, file.constData()), c.result);
        EXPECT_EQ(record.value.type, c.type);
        if (c.user) {
            EXPECT_STREQ(record.value.userName, c.user);
            EXPECT_STREQ(record.value.password, c.password);
        } else {
            EXPECT_TRUE(allZero(record.value));
        }
    }
    Record record;
    const QByteArray missing = path("missing").toUtf8();
    EXPECT_EQ(LoadCredentialsFromFile(&record.value, missing.constData()), TALRIX_RC_GeneralFailure);
    EXPECT_EQ(VeskLoadCredentials(&record.value, missing.constData()), VESKERR_GeneralFailure);
    // A file that can be read but lacks the password is told apart from one that cannot be opened:
    // EPROTO against the general failure above.
    const QByteArray incomplete = write("creds", "user=u\n");
    EXPECT_EQ(VeskLoadCredentials(&record.value, incomplete.constData()), EPROTO);
}

// One command line: the switches come out of the vector, the rest stays in order.
struct ParsedLine {
    int result = 0;
    // The vector after parsing, program name included. After a refusal it still holds every word.
    QStringList remaining;
    QStringList callerArguments; // the caller's vector afterwards
};

// Runs the parser on writable copies of the words, as it overwrites secrets in place. The result
// gathers both the vector it leaves and the state of those copies.
ParsedLine parseLine(CREDENTIALS &record, const QStringList &words, uint32_t flags = 0)
{
    std::vector<QByteArray> storage;
    for (const QString &word : words)
        storage.push_back(word.toUtf8());
    std::vector<char *> vector;
    for (QByteArray &word : storage)
        vector.push_back(word.data());
    int argc = int(vector.size());
    char **argv = vector.data();
    ParsedLine parsed;
    parsed.result = ParseCredentials(&record, &argc, &argv, flags);
    for (int i = 0; i < argc; ++i)
        parsed.remaining << argv[i];
    // The parser may hand back a vector of its own instead of editing the caller's. Only that one
    // is released with FreeMem, and only after its words have been read, since the caller's array
    // belongs to the std::vector.
    if (argv != vector.data())
        FreeMem(argv);
    // Read after the parse, so masked secrets appear here as the parser left them.
    for (const QByteArray &word : storage)
        parsed.callerArguments << QString::fromUtf8(word);
    // Certificate paths point into the caller's words, which end here.
    if (record.type == VESK_CredentialType_Certificate)
        record.certificateFile = record.privateKeyFile = record.pfxFile = record.certificateName = nullptr;
    return parsed;
}

TEST_F(CredentialsInput, CommandLineSwitches)
{
    struct Case {
        QStringList words;
        uint32_t flags;
        int result;
        uint32_t type;
        QStringList remaining;
    } cases[] = {
        {{"prog", "-u", "admin", "list", "--PW", "pw", "-x"}, 0, 0, 4, {"prog", "list", "-x"}},
        {{"prog", "--ostreluser", "admin", "-bmcpw", "pw", "-enc"}, 0, 0, 5, {"prog"}},
        {{"prog", "-", "--", "-NOSEC"}, 0, 0, 1, {"prog", "-", "--"}},
        {{"prog", "-u", "a", "-nosec"}, 0, TALRIX_RC_ConflictingOptions, 0, {}},
        {{"prog", "-enc", "-credfmt", "plain"}, 0, TALRIX_RC_ConflictingOptions, 0, {}},
        {{"prog", "-credfmt", "clear"}, 0, TALRIX_RC_InvalidParameter, 0, {}},
        {{"prog", "-u"}, 0, TALRIX_RC_MissingParameter, 0, {}},
        {{"prog", "-cert", "c.pem", "-key", "k.pem", "-kp", "phrase"}, 0, 0, 6, {"prog"}},
        {{"prog", "-pfx", "a.pfx", "-key", "k.pem"}, 0, TALRIX_RC_ConflictingOptions, 0, {}},
        {{"prog", "-cert", "c.pem"}, 0, TALRIX_RC_ConflictingOptions, 0, {}},
        {{"prog", "-nc", "name", "-key", "k.pem"}, 0, TALRIX_RC_ConflictingOptions, 0, {}},
        {{"prog", "-u", "a", "-cert", "c.pem"}, 0, TALRIX_RC_ConflictingOptions, 0, {}},
        {{"prog", "-cac"}, 0, 0, 7, {"prog"}},
        {{"prog", "-st", QString(96, 'T')}, 0, 0, 9, {"prog"}},
        {{"prog", "-st", QString(97, 'T')}, 0, TALRIX_RC_InvalidParameter, 0, {}},
        // Disabled switches stay arguments: bit 0 every single-hyphen word, bit 1 "U" and "P".
        {{"prog", "-u", "a", "--user", "b", "--pw", "c"}, 1, 0, 4, {"prog", "-u", "a"}},
        {{"prog", "-u", "a", "-user", "b", "-pw", "c"}, 2, 0, 4, {"prog", "-u", "a"}},
        {{"prog", "-nosec"}, 1u << 13, 0, 0, {"prog", "-nosec"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        Record record;
        const ParsedLine parsed = parseLine(record.value, c.words, c.flags);
        EXPECT_EQ(parsed.result, c.result);
        EXPECT_EQ(record.value.type, c.type);
        // For refused lines the vector is compared with the caller's words as they are now, not
        // with the words of the case, because secrets may already be masked by the time the
        // conflict is found.
        if (c.result == 0)
            EXPECT_EQ(parsed.remaining, c.remaining);
        else
            EXPECT_EQ(parsed.remaining, parsed.callerArguments) << "the vector is left as it was";
    }
}

TEST_F(CredentialsInput, CommandLineSecretsAreMaskedAndUsable)
{
    // Used for two lines in a row, which works because the refused one leaves it all zero.
    Record record;
    const ParsedLine parsed =
        parseLine(record.value, {"prog", "-u", "admin", "-p", "pw1", "-st", "zz"});
    EXPECT_EQ(parsed.result, TALRIX_RC_ConflictingOptions);
    // Masks keep the length of the secret, as they are written over its bytes: "admin" becomes
    // five X and "pw1" three.
    EXPECT_EQ(parsed.callerArguments, (QStringList{"prog", "-u", "XXXXX", "-p", "XXX", "-st", "zz"}));
    EXPECT_TRUE(allZero(record.value)) << "a refused line leaves the record released";

    const ParsedLine user = parseLine(record.value, {"prog", "-u", "admin", "-p", "pw1"});
    ASSERT_EQ(user.result, 0);
    EXPECT_STREQ(record.value.userName, "admin");
    EXPECT_STREQ(record.value.password, "pw1");
    Record block;
    EXPECT_EQ(ProcessCredentials(&record.value, &block.value), 0);

    Record phrase;
    const ParsedLine withPhrase = parseLine(phrase.value, {"prog", "--kp", "pfxpass", "-pfx",
                                                           QString(TAMSEL_FIXTURES "/client.pfx")});
    ASSERT_EQ(withPhrase.result, 0);
    // Index 2 is the word after "--kp". The seven letters of the pass phrase are masked there,
    // while the record keeps it in obscured form.
    EXPECT_EQ(withPhrase.callerArguments[2], "XXXXXXX");
    EXPECT_EQ(phrase.value.passPhraseObscured, 1u);
    EXPECT_STRNE(phrase.value.passPhrase, "pfxpass");
    const QByteArray pfx = QByteArray(TAMSEL_FIXTURES "/client.pfx");
    // parseLine cleared the borrowed path before returning, so it is set again for the conversion.
    phrase.value.pfxFile = const_cast<char *>(pfx.constData());
    Record certificate;
    EXPECT_EQ(ProcessCredentials(&phrase.value, &certificate.value), 0) << "the obscured pass phrase opens the PFX";
    // The path buffer was declared after the record and is destroyed before it, so the pointer
    // must not be left for the record's destructor.
    phrase.value.pfxFile = nullptr;

    const QByteArray file = write("creds", "user=fromfile\npassword=p\n");
    Record loaded;
    // The file named after "-c" supplies user and password, and both words leave the vector. A
    // file that cannot be opened passes its load error on as the result of the parse.
    const ParsedLine fromFile = parseLine(loaded.value, {"prog", "-c", QString(file), "go"});
    ASSERT_EQ(fromFile.result, 0);
    EXPECT_EQ(fromFile.remaining, (QStringList{"prog", "go"}));
    EXPECT_STREQ(loaded.value.userName, "fromfile");
    Record missing;
    EXPECT_EQ(parseLine(missing.value, {"prog", "-c", path("missing")}).result, TALRIX_RC_GeneralFailure);
}

TEST_F(Credentials, TheModuleBlockIsClearedByTheLastTerminate)
{
    ASSERT_EQ(VeskInitialize(nullptr), 0);
    Record in;
    in.value.type = VESK_CredentialType_UserAndPassword;
    in.value.userName = DuplicateText("admin");
    in.value.password = DuplicateText("pw");
    // The module keeps a converted block and leaves the caller's record usable, which is why the
    // same record can be passed again below. The null call in between is refused without
    // disturbing what is stored.
    EXPECT_EQ(VeskUseCredentials(&in.value), 0);
    EXPECT_EQ(VeskUseCredentials(nullptr), EINVAL);
    EXPECT_EQ(VeskStoredCredentials().type, uint32_t(VESK_CredentialType_ObscuredUserAndPassword));
    Record bad;
    // An unknown type not only fails but also removes the good credentials stored before it.
    bad.value.type = 11;
    EXPECT_EQ(VeskUseCredentials(&bad.value), EINVAL);
    EXPECT_TRUE(allZero(VeskStoredCredentials())) << "a failed conversion leaves no credentials";
    // Stored once more so that VeskTerminate has something to clear. Without this the block would
    // already be zero and the last check would prove nothing.
    EXPECT_EQ(VeskUseCredentials(&in.value), 0);
    VeskTerminate();
    EXPECT_TRUE(allZero(VeskStoredCredentials()));
}

} // namespace
