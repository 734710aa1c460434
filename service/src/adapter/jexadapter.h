#pragma once

#include "hintent.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>

class CCryptoInterfaceLinux;
class CKestrinNS;
class CKestrinSettingsNS;
class CKestrinSystemInventoryNS;
class CRedfishLib;
class CTaskSettingsNS;

// MessageId of the controller's most recent error answer; empty until one arrives.
extern QString g_lastOstrelMessageId;

// The one object through which the agent talks REST to the controller: it fixes the URI set
// and data files for its life, serialises operations across processes with a lock file,
// retries them and reads every write back.
class CJexAdapter
{
public:
    CJexAdapter(const QString &applicationDirectory, bool flag, bool redfish);
    ~CJexAdapter();
    CJexAdapter(const CJexAdapter &) = delete;
    CJexAdapter &operator=(const CJexAdapter &) = delete;

    bool isRedfish() const { return m_redfish; }
    // The program directory, and the settings page's initial values relative to it.
    const QString &applicationDirectory() const { return m_applicationDirectory; }
    const QString &settingsDefaultsFile() const { return m_settingsDefaultsFile; }

    // The cross-process lock; blocks until it is free. 0 on success.
    int acquireRestLock();
    int releaseRestLock();

    void setCredentials(const QString &userName, const QString &password);
    void setOstrelCertificate(const QString &certificatePath, const QString &privateKeyPath,
                              const QString &keyPassPhrase);
    void getPlainCredentials(QString &userName, QString &password) const;

    // A write's own answer, which its read-back otherwise replaces.
    struct WriteAnswer {
        int code = 1;
        QByteArray body;
    };
    int executeWithRetry(const QString &operation, const QString &uri, QByteArray &responseBody,
                         const QString &requestBody, QString &etag, WriteAnswer *own = nullptr);
    // Whether the controller answered the last request, whatever it answered.
    bool lastRequestAnswered() const { return m_lastRequestAnswered; }
    // Tells the user, once per process, that the controller answers slowly.
    void noteAnswerTime(qint64 milliseconds);
    // The code of the last request's last attempt.
    int lastRequestCode() const { return m_lastRequestCode; }
    // With ownAnswer, a write gives its own code and body (the ETag still comes from the read-back).
    int performOperation(const QString &operation, const QString &uri, QByteArray &responseBody, QString &etag,
                         const CHIntent &record, bool ownAnswer = false);
    int downloadComponent(const QString &component, const QString &destination);
    int putGzipResource(const QString &operation, const QString &uri, const char *data, int size);
    int uploadMessageRegistries();
    int uploadSchemas();

    int getOstrelFirmwareVersion(int &generation, float &version, bool freshChannel);
    int checkOstrelVersion();
    int getOstrelSecurityState(QString &name);
    bool isTpmModuleAbsent();

    int getHIntentFromJSONFile(const QString &path, CHIntent &target);
    static bool copyProperty(const CHIntent &source, CHIntent &target, const QString &name, int type);

    // Namespace pages. Every ETag out-string receives the ETag of the answer, for a write
    // that of the read that follows it.
    QString pageUri(const QString &nameSpace, const QString &subPage, bool read) const;
    int performNamespaceOperation(const CHIntent &record, const QString &nameSpace, const QString &operation,
                                  QString &etag, const QString &subPage);
    int getResource(const QString &uri, HSharedPtr &object, QString &etag);
    // A read of a queue item, repository entry or page: an answer that names another resource, by
    // its Id or its @odata.id, fails it with RestResult::kWrongResource.
    int getRequestedResource(const QString &uri, HSharedPtr &object, QString &etag);
    int getNamespaceRecord(const QString &nameSpace, CHIntent &record, QString &etag, const QString &subPage);

    int putKestrinNamespace(const CKestrinNS &record, QString &etag);
    int putSettingsNamespace(const CKestrinSettingsNS &record, QString &etag);
    int putTaskSettingsNamespace(const CTaskSettingsNS &record, QString &etag);
    int putSystemInventoryNamespace(const CHIntent &record, QString &etag);
    int patchPelornTaskSettings(const CHIntent &record, QString &etag);
    int putKestrinNamespaceDefaults(CKestrinNS &record, QString &etag);
    int putSettingsNamespaceDefaults(const CKestrinSettingsNS &record, QString &etag);
    int putSystemInventoryDefaults(const CHIntent &record, QString &etag);
    int putTaskSettingsDefaults(CTaskSettingsNS &record, QString &etag);

    int getKestrinNamespace(CHIntent &record, QString &etag);
    int getSettingsNamespace(CHIntent &record, QString &etag);
    int getTaskSettingsNamespace(CHIntent &record, QString &etag);
    int getSystemInventoryNamespace(CHIntent &record, QString &etag);
    int getPelornBaselineSettings(CHIntent &record, QString &etag);
    int getPelornTaskSettings(CHIntent &record, QString &etag);

    int patchKestrinNamespaceProperty(const CHIntent &source, const QString &name, int type, QString &etag);
    int patchSettingsProperty(const CHIntent &source, const QString &name, int type, QString &etag);
    int patchTaskSettingsProperty(const CHIntent &source, const QString &name, int type, QString &etag);
    int patchBaselineSettingsProperty(const CHIntent &source, const QString &name, int type, QString &etag);

    int deleteSession(QString &etag);

    // Stored controller credentials and certificate: the record's secrets encrypted with a session
    // key, which the key file holds encrypted with the record's key-encryption key.
    int initializeKeys();
    int loadOstrelDetails(bool apply);
    int writeOstrelCredentials(const QString &passPhrase, const QString &userName, const QString &password,
                               int providerType);
    int writeOstrelCertificate(const QString &passPhrase, const QString &certificatePath,
                               const QString &privateKeyPath, const QString &keyPassPhrase, int providerType);
    int removeOstrelCredentials();
    int removeOstrelCertificate();
    void reloginIfNeeded();
    int storeOstrelCredentials(const QString &userName, const QString &password);
    int storeOstrelCertificate(const QString &certificatePath, const QString &privateKeyPath,
                               const QString &keyPassPhrase);
    int reloadOstrelCredentials();

    // Provider registration and its recovery.
    int registerProvider(CKestrinNS &root, const CKestrinSettingsNS &settings,
                         const CKestrinSystemInventoryNS &inventory, bool force);
    int postProviderRecord(QString &etag);
    int deregisterProvider(QString &etag);
    int findProviderEntry(QString &providerUri);
    bool isProviderRegistered(QString &etag);
    // The read of the agent's root page that isProviderRegistered judges: 0 when the pages exist,
    // the not-found code when they do not, another code when the controller could not tell.
    int readProviderRoot(QString &etag);
    void recoverRegistration();
    void printConnectionDiagnostics();

    // Other controller resources.
    QString getOstrelDateTime(QString &etag);
    bool testConnection(QString &etag);
    bool isManagedByPelorn();
    bool isManagedByTavrik();
    int getCertificateAuthenticationSettings(bool &certificateLogin, bool &strictCac);
    int getUpdateTaskQueue(CHIntent &record, QString &etag);
    int putResource(const HSharedPtr &record, const QString &uri, QString &etag);
    int patchResource(const HSharedPtr &record, const QString &uri, const QString &unused, QString &etag);

    // Virtual media. The device found first is kept for the adapter's life, whatever the media type.
    int getVirtualMediaPath(QString &uri, const QString &mediaType);
    bool isVirtualMediaInserted(const QString &mediaType, QString &etag);
    int insertVirtualMedia(const QString &imageUrl, const QString &mediaType, QString &etag);
    int ejectVirtualMedia(const QString &mediaType);

    // The pause between attempts; tests put a recorder in.
    void setSleepFunction(std::function<int(int)> sleep) { m_sleep = std::move(sleep); }

private:
    void openLockFile();
    void fillUriSet();
    bool createRedfishLib();
    void deleteRedfishLib();
    // Takes the cross-process lock; false (and logged) when it cannot be had.
    bool lockForOperation();
    // Runs one query under the lock with the access layer; 1 when either is not to be had.
    int withAccessLayer(const std::function<int(CRedfishLib &)> &query);
    void recordErrorMessageId(const QByteArray &responseBody);
    int uploadFile(const QString &file, const QStringList &uris);
    QString dataFile(const QString &relative) const;
    int writeDetails(const QList<QPair<QString, QString>> &members, int providerType, const char *kind);
    int removeDetails(const QStringList &members, const char *kind, const char *otherSecret);
    // Key material for a store: the keys held, loaded, or made afresh.
    int ensureKeys();
    void forgetCredentials();
    // Page creation of a registration: 0, or the failed step's code with the step's number.
    int createPages(CKestrinNS &root, const CKestrinSettingsNS &settings, const CKestrinSystemInventoryNS &inventory,
                    int &failedStep);
    int keepFailedRegistration(int failedStep, int pageCode);
    void publishRegistriesAndSchemas();
    bool isManagedBy(const QString &name, const char *message);
    QString recoveryFile() const;
    // The device of an insert or eject; false (and logged) when there is none.
    bool deviceToChange(QString &uri, const QString &mediaType);
    QString findVirtualMediaDevice(const QString &mediaType);
    QString decryptedMember(const HSharedPtr &record, const char *name, const char *failure);
    int patchProperty(const CHIntent &source, const QString &name, int type, QString &etag,
                      const QString &nameSpace, const QString &subPage);

    QString m_applicationDirectory;
    QString m_settingsDefaultsFile;
    QByteArray m_user;     // scrambled
    QByteArray m_password; // scrambled
    QString m_certificatePath;
    QString m_privateKeyPath;
    QByteArray m_privateKeyPassword; // scrambled
    QString m_agentNamespaceUri;
    QString m_serverSettingsNamespaceUri;
    QMap<QString, QString> m_virtualMediaPaths; // device by media kind, in lower case
    bool m_providerRegistered = false;
    bool m_flag;
    bool m_redfish;
    QString m_sessionLocation;

    QString m_sessionsUri;
    QString m_providersUri;
    QString m_managersUri;
    QString m_managerUri;
    QString m_systemUri;
    QString m_registryEnUri;
    QString m_registryJpUri;
    QString m_schemaEnUri;
    QString m_settingsSchemaEnUri;
    QString m_taskSettingsSchemaEnUri;
    QString m_systemInventorySchemaEnUri;
    QString m_schemaJpUri;
    QString m_settingsSchemaJpUri;
    QString m_taskSettingsSchemaJpUri;
    QString m_systemInventorySchemaJpUri;
    QString m_virtualMedia2Uri;
    QString m_virtualMedia1Uri;
    QString m_dateTimeUri;

    QString m_providerFile;
    QString m_registryEnFile;
    QString m_registryJpFile;
    QString m_schemaFile;
    QString m_settingsSchemaFile;
    QString m_taskSettingsSchemaFile;
    QString m_systemInventorySchemaFile;
    QString m_oemKey;

    CCryptoInterfaceLinux *m_crypto = nullptr;
    CRedfishLib *m_redfishlib = nullptr;
    bool m_redfishlibCreated = false;
    QString m_aesKeyFile;
    bool m_connectionDiagnosticsShown = false;
    bool m_lastRequestAnswered = false;
    bool m_slowAnswerShown = false;
    // 0 before any request.
    int m_lastRequestCode = 0;
    int m_lockFd = -1;
    std::function<int(int)> m_sleep;
};
