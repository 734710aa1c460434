#pragma once

#include "httpheaders.h"
#include "redfishclient.h"
#include "veskchannel.h"

#include <QByteArray>
#include <QString>

// The agent's one door to the controller's Redfish service, BLOB store and component
// repository, always through the local transport on a channel of its own. Results are the
// agent's result codes unless said otherwise.
class CRedfishLib : public redfish::Client
{
public:
    CRedfishLib(const QString &userName, const QString &password, bool provider, const QString &certificatePath,
                const QString &privateKeyPath, const QString &keyPassPhrase);
    ~CRedfishLib();

    // Library result code of the login.
    int login(bool relogin);
    // False when the library's cryptography module cannot start: channels then run without
    // security, so no credentials may be given to them.
    static bool isChannelSecurityAvailable();
    // True when the last channel negotiation refused the controller's certificate: its CA file
    // does not vouch for it.
    static bool isControllerCertificateRefused();
    // One keyword operation ("rawget", "rawpost", "rawpatch", "rawput", "rawdelete",
    // "downloadcomp", "ulvaangooey"; any case) on one link.
    int executeRedfishCall(const QString &operation, const QString &link, const QString &body,
                           QByteArray &responseBody, QString &etag, int retry);
    // Opens a device node for the channel when it has none; true when that failed because
    // other processes hold every node.
    bool everyNodeTaken();
    // PUT of an already gzip-compressed JSON body.
    int putGzip(const QString &link, const char *data, int length, bool provider);

    static int validateOutput(const QString &operation, int httpStatus, const QByteArray &body);
    static int mapClientError(int libraryCode);
    // The text between the first two double quotes of an ETag value, or the value as it is.
    static QString cutEtag(const QString &value);
    // Whether a result calls for a new login and one more try.
    static bool needsNewLogin(int result, bool credentialsHeld, bool production);
    // Namespace, key and file of a BLOB command line; true when they make a valid command.
    static bool parseBlobArguments(const QString &commandLine, QString &nameSpace, QString &key, QString &file);
    // Generation and firmware version of the controller's version text; 0 or 1.
    static int parseFirmwareVersion(const QString &text, int &generation, float &version);

    // 0 and the state's name, or 1 when the state is unknown.
    int getSecurityState(QString &name);
    void reloginIfNeeded();
    void setCredentials(const QString &userName, const QString &password);
    void setOstrelCertificate(const QString &certificatePath, const QString &privateKeyPath,
                              const QString &keyPassPhrase);
    int getFirmwareVersion(int &generation, float &version);
    static int getFirmwareVersionOnNewChannel(int &generation, float &version);
    static bool isTpmModuleAbsent();

private:
    int doGet(const QByteArray &link);
    int doSend(const char *method, const QByteArray &link, const QByteArray &body);
    int doDelete(const QByteArray &link);
    // Logs and maps a failed transaction; a sent body is logged with credentials masked.
    int transactionFailure(int code, bool get, const QByteArray *body = nullptr);
    int downloadComponent(const QString &component, const QString &destination);
    int runBlobCommand(const QString &commandLine, QByteArray &responseBody);
    int blobList(VeskChannel &channel, const QString &commandLine, QByteArray &responseBody);
    int blobDelete(VeskChannel &channel, const QString &commandLine);
    int blobRead(VeskChannel &channel, const QString &commandLine);
    int blobWrite(VeskChannel &channel, const QString &commandLine);

    // The login's channel: a fresh one of type 0, under an initialisation of the channel
    // module held for as long as the channel is, so that the handle never goes stale.
    int openChannel();
    int closeChannel();
    // A fresh channel for a login, so that the channel's own login uses the credentials given.
    void renewChannel();
    // The local transport on the layer's channel; one already attached is kept.
    int attachTransport();
    int loginWithPassword(bool production);
    bool production();

    redfish::Response m_response;
    talrix::HttpHeaders m_extraHeaders;
    QByteArray m_userName;  // scrambled
    QByteArray m_password;  // scrambled
    QString m_certificatePath;
    QString m_privateKeyPath;
    QByteArray m_keyPassPhrase; // scrambled
    bool m_provider;
    VeskChannel m_channel;
    bool m_moduleHeld = false;
    // A controller once seen above Production is not believed when it later claims Production.
    bool m_higherStateSeen = false;
};
