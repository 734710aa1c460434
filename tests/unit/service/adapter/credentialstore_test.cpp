/*
 * Checks how CJexAdapter keeps Ostrel credentials and certificate data on disk: sealed values in a
 * JSON record, with the key material in a separate key file. A test usually stores through one
 * adapter and loads through a new one, so that what comes back must have passed through the files.
 * In between it removes or replaces the key file or the record, then looks at return codes, log
 * records and the plain credentials handed out. The log is taken before a step whose messages are
 * counted when earlier ones could disturb the count.
 */
#include "adaptertest.h"

#include "fixture.h"
#include "hintentjson.h"
#include "jexadapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

const char kVital[] = "/opt/tamsel/vital";
const char kKeyFile[] = "/opt/tamsel/vital/tamsel_aes";
const char kRecord[] = "/opt/tamsel/vital/CTamselOstrelDetails.json";

class CredentialStore : public AdapterTest
{
protected:
    // This static function hides the one in AdapterTest, so the base setup has to be called
    // explicitly.
    static void SetUpTestSuite()
    {
        AdapterTest::SetUpTestSuite();
        // The program loads the crypto library at its start.
        ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
    }

    void SetUp() override
    {
        AdapterTest::SetUp();
        // Removes the record and key file of the previous test, so the first store starts without
        // either.
        QDir(kVital).removeRecursively();
    }

    // A missing file or invalid JSON gives an empty object, so a lookup in it yields an empty
    // string rather than a crash.
    static QJsonObject record()
    {
        QFile file(kRecord);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    static int mode(const char *path)
    {
        struct stat info = {};
        return ::stat(path, &info) == 0 ? int(info.st_mode & 07777) : -1;
    }
    static QByteArray content(const char *path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Joins name and password with a colon: ":" means that neither was handed out, "admin:" that
    // only the name was.
    static QString plainPassword(const CJexAdapter &adapter)
    {
        QString user, password;
        adapter.getPlainCredentials(user, password);
        return user + ':' + password;
    }
};

TEST_F(CredentialStore, StoredEncryptedPrivateAndLoadedBack)
{
    {
        CJexAdapter adapter("", false, true);
        ASSERT_EQ(adapter.storeOstrelCredentials("admin", "secret"), 0);
        EXPECT_EQ(plainPassword(adapter), "admin:secret");
    }
    EXPECT_EQ(mode(kVital), 0700);
    EXPECT_EQ(mode(kKeyFile), 0600);
    EXPECT_EQ(mode(kRecord), 0600);
    const QJsonObject stored = record();
    EXPECT_EQ(stored.value("username").toString(), "admin");
    // Checked on its own because an empty password would also pass the comparison with "secret"
    // below.
    EXPECT_FALSE(stored.value("password").toString().isEmpty());
    EXPECT_NE(stored.value("password").toString(), "secret");
    EXPECT_FALSE(stored.value("passphrase").toString().isEmpty());
    // The default of true makes a missing or non-boolean value fail as well.
    EXPECT_FALSE(stored.value("isread").toBool(true));
    // Neither the secret nor any key material reaches the log.
    const QString logged = log().take().join('\n');
    for (const QString &secret : {QString("secret"), stored.value("password").toString(),
                                  stored.value("passphrase").toString(), QString::fromUtf8(content(kKeyFile))})
        EXPECT_FALSE(logged.contains(secret)) << secret.toStdString();

    CJexAdapter fresh("", false, true);
    EXPECT_EQ(fresh.loadOstrelDetails(false), 0);
    EXPECT_EQ(plainPassword(fresh), ":") << "nothing handed over without the apply flag";
    EXPECT_EQ(fresh.loadOstrelDetails(true), 0);
    EXPECT_EQ(plainPassword(fresh), "admin:secret");
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Unable to decrypt ostrel credentials"), 0);
}

TEST_F(CredentialStore, CertificateBesideCredentialsAndTheKeyFileGoesWithTheLastSecret)
{
    CJexAdapter adapter("", false, true);
    ASSERT_EQ(adapter.storeOstrelCredentials("admin", "secret"), 0);
    ASSERT_EQ(adapter.storeOstrelCertificate("/tmp/c.pem", "/tmp/k.pem", "phrase"), 0);
    QJsonObject stored = record();
    EXPECT_EQ(stored.value("username").toString(), "admin");
    EXPECT_EQ(stored.value("certificatepath").toString(), "/tmp/c.pem");
    EXPECT_NE(stored.value("privatekeypassword").toString(), "phrase");

    // The order matters: the sealed private key password still depends on the key file after the
    // credentials go, so only the second removal may delete it.
    EXPECT_EQ(adapter.removeOstrelCredentials(), 0);
    EXPECT_TRUE(QFile::exists(kKeyFile)) << "the certificate still needs it";
    EXPECT_EQ(record().value("username").toString(), "");
    EXPECT_EQ(adapter.removeOstrelCertificate(), 0);
    EXPECT_FALSE(QFile::exists(kKeyFile));
    EXPECT_FALSE(record().value("passphrase").toString().isEmpty()) << "the pass phrase stays";

    QFile::remove(kRecord);
    log().take();
    // Removal returns 1 and logs that there is nothing to do when the record is absent, and
    // likewise below when it is not valid JSON.
    EXPECT_EQ(adapter.removeOstrelCredentials(), 1);
    writeTestFile(kRecord, "{not json");
    EXPECT_EQ(adapter.removeOstrelCertificate(), 1);
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "INFO", "DB does not contain Ostrel credentials, doing nothing"), 1);
    EXPECT_EQ(LogRecords::count(records, "INFO", "DB does not contain Ostrel certificate, doing nothing"), 1);
    EXPECT_EQ(adapter.loadOstrelDetails(true), 1);
}

TEST_F(CredentialStore, SecretsThatDoNotDecryptAreNeverHandedOn)
{
    // Saved before the directory is wiped. The next store then creates its own key file, which
    // leaves this one belonging to a different key.
    QByteArray otherKeyFile;
    {
        CJexAdapter other("", false, true);
        ASSERT_EQ(other.storeOstrelCredentials("admin", "first"), 0);
        otherKeyFile = content(kKeyFile);
    }
    QDir(kVital).removeRecursively();
    CJexAdapter adapter("", false, true);
    ASSERT_EQ(adapter.storeOstrelCredentials("admin", "secret"), 0);
    ASSERT_EQ(adapter.storeOstrelCertificate("/tmp/c.pem", "/tmp/k.pem", "phrase"), 0);

    // A password sealed under another key: the record's own cipher text is not the password.
    QJsonObject stored = record();
    // 64 zeros go into both sealed fields, while the user name and the key file stay as they were
    // stored.
    const QString foreign = QString(64, QLatin1Char('0'));
    stored["password"] = foreign;
    stored["privatekeypassword"] = foreign;
    writeTestFile(kRecord, QJsonDocument(stored).toJson());
    log().take();
    CJexAdapter reader("", false, true);
    // Secrets that fail to decrypt do not fail the load. Each logs its own error and the name
    // survives, so the result is "admin:" and not "admin:" followed by the zeros.
    EXPECT_EQ(reader.loadOstrelDetails(true), 0);
    EXPECT_EQ(plainPassword(reader), "admin:");
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Unable to decrypt ostrel credentials"), 1);
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Unable to decrypt ostrel certificate"), 1);

    // The key file of another key pair.
    writeTestFile(kKeyFile, otherKeyFile);
    CJexAdapter mismatched("", false, true);
    // A key that cannot be imported fails the load as a whole, so here not even the user name is
    // handed out.
    EXPECT_EQ(mismatched.loadOstrelDetails(true), 1);
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Failed to import session key"), 1);
    EXPECT_EQ(plainPassword(mismatched), ":");
}

TEST_F(CredentialStore, MissingOrEmptyKeyFile)
{
    CJexAdapter adapter("", false, true);
    ASSERT_EQ(adapter.storeOstrelCredentials("admin", "secret"), 0);
    QFile::remove(kKeyFile);
    CJexAdapter reader("", false, true);
    log().take();
    // Loading cannot make up for a lost key file: it fails and hands out nothing, although the
    // record is intact.
    EXPECT_EQ(reader.loadOstrelDetails(true), 1);
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Failed to read from AES file"), 1);
    EXPECT_EQ(plainPassword(reader), ":");

    // An empty key file: new keys before the encrypted write.
    writeTestFile(kKeyFile, "");
    CJexAdapter store("", false, true);
    ASSERT_EQ(store.storeOstrelCredentials("admin", "again"), 0);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "File content is empty"), 1);
    CJexAdapter loaded("", false, true);
    // Loading through another adapter shows that the new keys reached the key file and match the
    // rewritten record.
    ASSERT_EQ(loaded.loadOstrelDetails(true), 0);
    EXPECT_EQ(plainPassword(loaded), "admin:again");
}

TEST_F(CredentialStore, ReloadForgetsCredentialsWhoseKeyFileWentAway)
{
    // The simulator needs the same user and password as the store, or the login further down could
    // not succeed.
    ASSERT_TRUE(s_sim->set("users", QJsonObject{{"admin", QJsonObject{{"password", "secret"}}}}));
    CJexAdapter adapter("", false, true);
    adapter.setSleepFunction([](int) { return 0; });
    ASSERT_EQ(adapter.storeOstrelCredentials("admin", "secret"), 0);
    // Storing counts as loading, so with the key file in place a reload has nothing to do and
    // returns 1.
    EXPECT_EQ(adapter.reloadOstrelCredentials(), 1) << "already loaded";

    // Another process stored new credentials: this one reloads them.
    CJexAdapter other("", false, true);
    // A separate adapter object plays the other process; the two share only the files.
    ASSERT_EQ(other.storeOstrelCredentials("admin", "secret"), 0);
    CJexAdapter service("", false, true);
    EXPECT_EQ(service.reloadOstrelCredentials(), 0);
    EXPECT_EQ(plainPassword(service), "admin:secret");

    // In High Security the stored credentials log the service in.
    ASSERT_TRUE(s_sim->set("security_state", 4));
    VeskEnableSecurity();
    QByteArray body;
    QString etag;
    // Succeeds with the credentials just reloaded, which gives the last request in this test
    // something to be compared with.
    EXPECT_EQ(service.executeWithRetry("rawget", "/redfish/v1/", body, "", etag), 0);

    QFile::remove(kKeyFile);
    // Returns 0 rather than 1 although credentials were loaded, because the missing key file makes
    // the adapter drop them.
    EXPECT_EQ(service.reloadOstrelCredentials(), 0);
    EXPECT_EQ(plainPassword(service), ":");
    // The request and security state are the same as before, so the change from 0 to 22 comes from
    // the dropped credentials.
    EXPECT_EQ(service.executeWithRetry("rawget", "/redfish/v1/", body, "", etag), 22) << "no credentials any more";
}

} // namespace
