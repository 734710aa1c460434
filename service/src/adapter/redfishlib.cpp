/*
 * Carries Redfish requests, BLOB commands and component downloads to a controller, logging in
 * first from the constructor. A request runs through Transaction, which fills m_response; the
 * status there becomes a result code, and some results lead to a new login and one repeat of the
 * call. Login asks the controller for its security state, sets channel security to match, and then
 * picks the certificate, the stored password or blank credentials. Security must be switched
 * before a channel is made, so the login paths that send credentials renew m_channel after
 * switching it. BLOB commands don't use m_channel but open a channel for the length of one
 * command.
 */
#include "redfishlib.h"

#include <cerrno>

#include "cleartext.h"
#include "credentials.h"
#include "crypto.h"
#include "global.h"
#include "logger.h"
#include "ostrel.h"
#include "ostrelblob.h"
#include "restoperations.h"
#include "restresults.h"
#include "smbios.h"
#include "talrixrc.h"
#include "vesksec.h"

#include <QFile>
#include <QRegularExpression>

#include <vector>

namespace {

const char kProviderHeader[] = "X-VARQ-JEX-PROVIDER-ID";
const char kProduction[] = "Production";
const char kChannelSecurityOff[] =
    "Ostrel channel security is off: the cryptography module could not start with the TLS library found";

const char *providerId(bool provider)
{
    return provider ? "TAMSEL-PROVIDER" : "ULVAANTAMSEL-PROVIDER";
}

// Credentials are kept in this form in the fields; the login methods turn them back through
// CClearText just before they are passed on.
QByteArray scrambled(const QString &text)
{
    return CGlobal::scrambleText(text.toUtf8());
}

bool containsNoCase(const QString &text, const char *part)
{
    return text.contains(QLatin1String(part), Qt::CaseInsensitive);
}

// The messages of a failed listing or deletion.
void logBlobFailure(uint32_t status, const QString &nameSpace)
{
    if (status == Ostrel::BLOB::STATUS_INVALID_ARGUMENTS) {
        TLOG(LOG_ERROR, QString("Invalid namespace: %1").arg(nameSpace));
    } else if (status == Ostrel::BLOB::STATUS_EXCHANGE_FAILED) {
        TLOG(LOG_ERROR, "TOLK error during BLOB operation");
    } else {
        TLOG(LOG_ERROR, QString("Can't list namespace: %1").arg(nameSpace));
        TLOG(LOG_ERROR, QString("BLOB Store error code = %1").arg(status));
    }
}

} // namespace

// A failed login is only logged, so the object exists either way. A later executeRedfishCall can
// log in again if its result calls for it.
CRedfishLib::CRedfishLib(const QString &userName, const QString &password, bool provider,
                         const QString &certificatePath, const QString &privateKeyPath, const QString &keyPassPhrase)
    : m_userName(scrambled(userName)), m_password(scrambled(password)), m_certificatePath(certificatePath),
      m_privateKeyPath(privateKeyPath), m_keyPassPhrase(scrambled(keyPassPhrase)), m_provider(provider)
{
    // These headers go out with POST, PATCH, PUT and DELETE; doGet sends none of them, and putGzip
    // builds its own set.
    m_extraHeaders.Set(kProviderHeader, providerId(provider), true);
    if (int result = login(false))
        TLOG(LOG_ERROR, QString("Unable to login to Ostrel %1").arg(result));
}

CRedfishLib::~CRedfishLib()
{
    // Logout comes before closeChannel, while the channel and the module's initialisation are
    // still there.
    Logout();
    closeChannel();
}

// Closing first gives back an initialisation still held, so that each VeskInitialize made here is
// matched by one VeskTerminate. The flag is set before Create, so a failed Create is also balanced
// by the next closeChannel.
int CRedfishLib::openChannel()
{
    closeChannel();
    VeskInitialize(nullptr);
    m_moduleHeld = true;
    return m_channel.Create(0);
}

bool CRedfishLib::everyNodeTaken()
{
    // A channel not made yet is made, and its device opened, by the request itself; any other
    // failure to open is the request's to report.
    return m_channel.handle && VeskNeedsReset(m_channel.handle) == 1 && VeskReset(m_channel.handle) == ENOENT;
}

// The channel is closed while the module is still initialised, and only then is the module
// released. m_moduleHeld makes a repeated call harmless to the balance: the second one finds it
// false and skips VeskTerminate.
int CRedfishLib::closeChannel()
{
    int result = m_channel.Close();
    if (m_moduleHeld) {
        m_moduleHeld = false;
        VeskTerminate();
    }
    return result;
}

void CRedfishLib::renewChannel()
{
    // openChannel would close the old channel too, but without logging the code. After this call
    // it finds the module no longer held and simply starts afresh.
    TLOG(LOG_INFO, QString("Channel close return code is %1").arg(closeChannel()));
    TLOG(LOG_INFO, QString("Channel create return code is %1").arg(openChannel()));
}

// TALRIX_RC_NotSupported counts as success because it stands for a transport that is already
// attached. Login paths can therefore call this without knowing whether an earlier step attached
// one.
int CRedfishLib::attachTransport()
{
    int result = UseLocalServer(&m_channel);
    return result == TALRIX_RC_NotSupported ? TALRIX_RC_Success : result;
}

// An unknown state leaves the string empty, so the answer is false and login switches channel
// security on. Only a state reported as Production, with no higher one seen before, gives true.
bool CRedfishLib::production()
{
    QString state;
    getSecurityState(state);
    if (state != kProduction)
        return false;
    // For example, once CNSA has been reported, a later answer of Production gives false here, so
    // login goes on using security and real credentials instead of blank ones.
    if (m_higherStateSeen) {
        TLOG(LOG_WARN, "Ostrel reported Production mode after a higher security mode; channel security stays on");
        return false;
    }
    return true;
}

bool CRedfishLib::isChannelSecurityAvailable()
{
    // The module starts once per process; its failure is told once.
    static const bool available = [] {
        const bool started = talrix::crypto::Initialize() == 0;
        if (!started)
            TLOG(LOG_WARN, kChannelSecurityOff);
        return started;
    }();
    return available;
}

bool CRedfishLib::isControllerCertificateRefused()
{
    return VeskIsCertificateRefused() == 1;
}

// Tries the certificate first, then the stored password; with neither a certificate nor a user
// name it takes the branch without credentials. It doesn't return early, so the VeskInitialize at
// the top always meets the VeskTerminate at the end. The channel has its own initialisation from
// openChannel, which outlasts this method.
int CRedfishLib::login(bool relogin)
{
    VeskInitialize(nullptr);
    // Logs the warning when the module could not start.
    isChannelSecurityAvailable();
    // The channel module keeps the credentials of an earlier login for later channels: this
    // login brings its own, so credentials changed or forgotten since then take effect.
    VeskFreeCredentials(&VeskStoredCredentials());
    if (relogin)
        TLOG(LOG_INFO, QString("Channel close return code is %1").arg(closeChannel()));
    int created = openChannel();
    TLOG(LOG_INFO, QString("Channel create return code is %1").arg(created));
    if (created)
        TLOG(LOG_ERROR, "Failed to create channel");
    // Asked once and reused for the whole login, so that the security switch and the choice of
    // credentials rest on the same answer.
    const bool inProduction = production();

    // This value survives when there is a user name but neither a password nor a certificate: no
    // branch below then attempts a login, and the caller gets a failure.
    int result = TALRIX_RC_GeneralFailure;
    // True once the password step must be skipped, either because a login succeeded or because
    // there is no user name to try.
    bool done = false;
    if (!m_certificatePath.isEmpty()) {
        TLOG(LOG_INFO, "Passing available Ostrel certificate to login");
        // The record below holds bare pointers into these byte arrays and into the phrase, so all
        // of them have to live until Login returns.
        QByteArray certificate = m_certificatePath.toUtf8();
        QByteArray privateKey = m_privateKeyPath.toUtf8();
        CClearText phrase(m_keyPassPhrase);
        CREDENTIALS record = {};
        record.type = VESK_CredentialType_Certificate;
        record.certificateFile = certificate.data();
        record.privateKeyFile = privateKey.data();
        record.passPhrase = phrase.isEmpty() ? nullptr : const_cast<char *>(phrase.text());
        inProduction ? VeskDisableSecurity() : VeskEnableSecurity();
        // The state query opened the channel before the certificate was known to it.
        renewChannel();
        result = attachTransport();
        if (result == TALRIX_RC_Success)
            result = Login(&record);
        // A failed certificate login falls through to the password if a user name is stored. If
        // the password is empty, the certificate's failure code stays the result.
        done = result == TALRIX_RC_Success || m_userName.isEmpty();
    } else if (m_userName.isEmpty()) {
        // In production a login with blank credentials is made. In other states only the transport
        // is attached, and its code becomes the result without a call to Login.
        if (inProduction) {
            VeskDisableSecurity();
            TLOG(LOG_DEBUG, "Performing login in production mode");
            result = attachTransport();
            if (result == TALRIX_RC_Success)
                result = Login("", "");
        } else {
            VeskEnableSecurity();
            result = attachTransport();
        }
        done = true;
    }
    if (!done && !m_password.isEmpty())
        result = loginWithPassword(inProduction);

    if (!m_provider)
        SetODataSuppressed(true);
    TLOG(LOG_INFO, QString("In CRedfishLib(), retCode of login is %1").arg(result));
    if (result != TALRIX_RC_Success && isControllerCertificateRefused())
        TLOG(LOG_ERROR, "The Ostrel certificate is not trusted: it does not validate against the Ostrel CA file");
    VeskTerminate();
    return result;
}

// In production the stored user name and password are not sent; blank strings take their place and
// the channel from login is kept. In other states the channel is renewed with security on before
// the stored pair is used.
int CRedfishLib::loginWithPassword(bool inProduction)
{
    if (inProduction) {
        TLOG(LOG_INFO, "Ostrel is in production mode, passing default credentials");
        VeskDisableSecurity();
        int result = attachTransport();
        return result == TALRIX_RC_Success ? Login("", "") : result;
    }
    // Security goes on before the channel is made, so that the new channel is a secured one.
    VeskEnableSecurity();
    renewChannel();
    TLOG(LOG_INFO, "Passing available Ostrel credentials to login");
    int result = attachTransport();
    if (result != TALRIX_RC_Success)
        return result;
    CClearText user(m_userName);
    CClearText password(m_password);
    return Login(user.text(), password.text());
}

// A refused access counts only when there are credentials a new login could present, and an I/O
// error only outside production. For example, kAccessDenied with nothing stored gives false, while
// kUnauthorized gives true whatever the other arguments are.
bool CRedfishLib::needsNewLogin(int result, bool credentialsHeld, bool production)
{
    return result == RestResult::kUnauthorized || result == RestResult::kDriverNotInstalled ||
           (result == RestResult::kAccessDenied && credentialsHeld) || (result == RestResult::kIoError && !production);
}

// Pass 0 as retry to allow one repeat; the repeat passes 1, which ends the recursion. A second
// result that calls for a login still gets one, but the call is not made a third time. If the
// login fails, the result of the call itself is returned, not the login's code.
int CRedfishLib::executeRedfishCall(const QString &operation, const QString &link, const QString &body,
                                    QByteArray &responseBody, QString &etag, int retry)
{
    TLOG(LOG_INFO, QString("In executeRedfishCall(), the operation is %1 the link is %2").arg(operation, link));
    const QString keyword = operation.toLower();
    const QByteArray target = link.toUtf8();
    // Tells whether m_response belongs to this call. Downloads and BLOB commands don't fill it, so
    // their own result must stand.
    bool http = true;
    int result;
    if (keyword == OP_RAWGET) {
        result = doGet(target);
    } else if (keyword == OP_RAWPOST) {
        result = doSend("POST", target, body.toUtf8());
    } else if (keyword == OP_RAWPATCH) {
        result = doSend("PATCH", target, body.toUtf8());
    } else if (keyword == OP_RAWPUT) {
        result = doSend("PUT", target, body.toUtf8());
    } else if (keyword == OP_DOWNLOADCOMP) {
        http = false;
        result = downloadComponent(link, body);
    } else if (keyword == OP_RAWDELETE) {
        result = doDelete(target);
    } else if (keyword == OP_BLOB) {
        http = false;
        result = runBlobCommand(link, responseBody);
    } else {
        // No request was made, so the last answer says nothing about this call.
        TLOG(LOG_ERROR, "The provided operation does not correspond to any of the existing calls");
        http = false;
        result = 1;
    }

    etag = cutEtag(QString::fromUtf8(m_response.headers.GetValue("ETag").Text()));
    // These three results mean there is no answer to judge, so responseBody is left alone. Other
    // failures are judged by HTTP status: if doGet returns 1 and the status is 404, the result
    // becomes kNotFound.
    if (http && result != RestResult::kDriverNotInstalled && result != RestResult::kAccessDenied &&
        result != RestResult::kIoError) {
        responseBody = QByteArray(m_response.body.Text());
        result = validateOutput(operation, m_response.status, responseBody);
    }

    // A user name without a password doesn't count, since login could not use it; a certificate
    // path is enough by itself.
    const bool credentialsHeld = (!m_userName.isEmpty() && !m_password.isEmpty()) || !m_certificatePath.isEmpty();
    // The state is asked only where the rule needs it.
    if (!needsNewLogin(result, credentialsHeld, result == RestResult::kIoError && production()))
        return result;
    Reset();
    if (login(true) != TALRIX_RC_Success) {
        TLOG(LOG_ERROR, "Unable to login to Ostrel");
        return result;
    }
    return retry == 0 ? executeRedfishCall(operation, link, body, responseBody, etag, 1) : result;
}

// Sections are counted from zero, so section 1 starts after the first quote. W/"1A2B" and "1A2B"
// both give 1A2B, and a value without quotes is returned whole.
QString CRedfishLib::cutEtag(const QString &value)
{
    return value.contains('"') ? value.section('"', 1, 1) : value;
}

// Zero means only that the transaction went through; the answer stays in m_response, where
// executeRedfishCall judges its status and body.
int CRedfishLib::doGet(const QByteArray &link)
{
    int code = Transaction("GET", link.constData(), nullptr, nullptr, 0, m_response);
    return code == TALRIX_RC_Success ? 0 : transactionFailure(code, true);
}

// An empty body is sent as a null pointer with length 0. On failure the body is handed on for
// logging, which the other request methods don't do.
int CRedfishLib::doSend(const char *method, const QByteArray &link, const QByteArray &body)
{
    int code = Transaction(method, link.constData(), &m_extraHeaders, body.isEmpty() ? nullptr : body.constData(),
                           size_t(body.size()), m_response);
    return code == TALRIX_RC_Success ? 0 : transactionFailure(code, false, &body);
}

int CRedfishLib::doDelete(const QByteArray &link)
{
    int code = Transaction("DELETE", link.constData(), &m_extraHeaders, nullptr, 0, m_response);
    return code == TALRIX_RC_Success ? 0 : transactionFailure(code, false);
}

// The get flag only picks the wording of the log line. The status is logged only when the last
// error was an HTTP one, as otherwise m_response has no status to explain the failure.
int CRedfishLib::transactionFailure(int code, bool get, const QByteArray *body)
{
    TLOG(LOG_ERROR, QString(get ? "Error value from Transaction is : %1 and error name is %2"
                                : "Error value from Transaction is : %1 and error name is is %2")
                        .arg(code)
                        .arg(talrix::GetErrorText(code)));
    if (body) {
        // Bodies may hold URIs with a user name and password in them.
        QString content = QString::fromUtf8(*body);
        CGlobal::maskUriCredentials(content);
        TLOG(LOG_INFO, QString("Content provided for the Transaction is : %1").arg(content));
    }
    if (LastError() == TALRIX_RC_HttpErrorStatus) {
        TLOG(LOG_ERROR, QString("HTTP status: %1").arg(m_response.status));
        TLOG(LOG_INFO, QString("HTTP status output is: %1").arg(m_response.statusText.Text()));
    }
    return mapClientError(code);
}

// Uses headers of its own, so that the gzip encoding doesn't stick to later requests, and takes
// the provider identity from its argument, not from m_provider. A failed transaction returns the
// mapped library code without looking at the HTTP status, and no new login is tried.
int CRedfishLib::putGzip(const QString &link, const char *data, int length, bool provider)
{
    talrix::HttpHeaders headers;
    headers.Set(kProviderHeader, providerId(provider), true);
    headers.Set("Content-Encoding", "gzip", true);
    headers.Set("Content-Type", "application/json", true);
    const QByteArray target = link.toUtf8();
    // The length is passed explicitly because compressed data can contain zero bytes. A length of
    // zero or less sends no body.
    int code = Transaction("PUT", target.constData(), &headers, length > 0 ? data : nullptr,
                           length > 0 ? size_t(length) : 0, m_response);
    if (code != TALRIX_RC_Success)
        return transactionFailure(code, false);
    return validateOutput(OP_RAWPUT, m_response.status, QByteArray(m_response.body.Text()));
}

// Only 200 and 201 give 0 for a request; 204 has a code of its own, and a status not listed, such
// as 202, gives kOtherStatus. BLOB and download operations give 0 whatever the status, as it isn't
// theirs.
int CRedfishLib::validateOutput(const QString &operation, int httpStatus, const QByteArray &body)
{
    TLOG(LOG_INFO, QString("In validateOutput(),operation=%1 httpreturncode = %2").arg(operation).arg(httpStatus));
    int result;
    if (operation.compare(OP_BLOB, Qt::CaseInsensitive) == 0 || operation.compare(OP_DOWNLOADCOMP, Qt::CaseInsensitive) == 0) {
        result = 0;
    } else {
        switch (httpStatus) {
        case 200:
            // The JSON test is just a search for an opening brace, so a GET answered with 200 and
            // an empty body gives kNotJson.
            result = operation == OP_RAWGET && !body.contains('{') ? RestResult::kNotJson : 0;
            break;
        case 201: result = 0; break;
        case 412: result = RestResult::kPreconditionFailed; break;
        case 500: result = RestResult::kServerError; break;
        case 204: result = RestResult::kNoContent; break;
        case 400: result = RestResult::kBadRequest; break;
        case 401: result = RestResult::kUnauthorized; break;
        case 403: result = RestResult::kForbidden; break;
        case 404: result = RestResult::kNotFound; break;
        case 415: result = RestResult::kUnsupportedMedia; break;
        default: result = RestResult::kOtherStatus; break;
        }
    }
    TLOG(LOG_INFO, QString("Return value from validateOutput() is %1").arg(result));
    return result;
}

// The three failures kept apart are those needsNewLogin and executeRedfishCall must recognise; the
// rest collapse to 1.
int CRedfishLib::mapClientError(int libraryCode)
{
    switch (libraryCode) {
    case TALRIX_RC_Success: return 0;
    case TALRIX_RC_IOError: return RestResult::kIoError;
    case TALRIX_RC_AccessDenied: return RestResult::kAccessDenied;
    case TALRIX_RC_DriverNotInstalled: return RestResult::kDriverNotInstalled;
    default: return 1;
    }
}

int CRedfishLib::downloadComponent(const QString &component, const QString &destination)
{
    TLOG(LOG_INFO, QString("Component to be downloaded is %1 and destLocation is %2").arg(component, destination));
    if (Ostrel::GetFileFromRepo(nullptr, component.toUtf8().constData(), destination.toUtf8().constData()) != 0) {
        TLOG(LOG_ERROR, QString("Error while downloading component %1 from repository").arg(component));
        return 1;
    }
    return 0;
}

// The first matching switch pair decides the command, and it must appear in just this order with
// single spaces, though in any case. The result stays 1 unless a handler runs and succeeds, so a
// failed channel, a failed ping or an unknown command all return 1.
int CRedfishLib::runBlobCommand(const QString &commandLine, QByteArray &responseBody)
{
    VeskInitialize(nullptr);
    int result = 1;
    {
        // The inner block ends the channel's life before VeskTerminate below, so the object is
        // destroyed while the module is still initialised.
        VeskChannel channel;
        if (channel.Create(0) != 0)
            TLOG(LOG_ERROR, "Can't create channel for.");
        else if (VeskPing(channel.handle) != 0)
            TLOG(LOG_ERROR, "Can't communicate with Ostrel.");
        else if (containsNoCase(commandLine, "--list --namespace "))
            result = blobList(channel, commandLine, responseBody);
        else if (containsNoCase(commandLine, "--delete --key "))
            result = blobDelete(channel, commandLine);
        else if (containsNoCase(commandLine, "--read --key "))
            result = blobRead(channel, commandLine);
        else if (containsNoCase(commandLine, "--write --key "))
            result = blobWrite(channel, commandLine);
        else
            TLOG(LOG_ERROR, QString("%1 is not a valid Blob operation, could not perform.").arg(commandLine));
        channel.Close();
    }
    VeskTerminate();
    return result;
}

// Splits at single spaces, so values can't contain any. "--read --key cfg --namespace ns1 --file
// out.bin" skips "--read", then sets key to cfg, nameSpace to ns1 and file to out.bin. If a switch
// is repeated, the last value wins. Listing needs only a namespace, deletion also a plain key, and
// other commands a file as well.
bool CRedfishLib::parseBlobArguments(const QString &commandLine, QString &nameSpace, QString &key, QString &file)
{
    nameSpace.clear();
    key.clear();
    file.clear();
    const QStringList pieces = commandLine.split(' ');
    // Stopping one short of the end guarantees a value after each switch; a switch in last place
    // is ignored. Taking the value also advances the index, so a value that looks like a switch,
    // such as my-file, isn't read as one.
    for (int i = 0; i + 1 < pieces.size(); ++i) {
        const QString &piece = pieces[i];
        QString *target = piece.contains("-key", Qt::CaseInsensitive)         ? &key
                          : piece.contains("-namespace", Qt::CaseInsensitive) ? &nameSpace
                          : piece.contains("-f", Qt::CaseInsensitive)         ? &file
                                                                               : nullptr;
        if (target)
            *target = pieces[++i];
    }
    if (nameSpace.isEmpty())
        return false;
    if (containsNoCase(commandLine, "--list --namespace "))
        return true;
    // A BLOB key becomes a local file name elsewhere: only plain names pass.
    return CGlobal::isPlainFileName(key) && (containsNoCase(commandLine, "--delete --key ") || !file.isEmpty());
}

// Names are appended to whatever responseBody already holds, one per line with a newline after the
// last. On failure nothing is added.
int CRedfishLib::blobList(VeskChannel &channel, const QString &commandLine, QByteArray &responseBody)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(commandLine, nameSpace, key, file))
        return 1;
    std::vector<talrix::String> names;
    uint32_t status = Ostrel::BLOB::List(&channel, nameSpace.toUtf8().constData(), names);
    if (status != Ostrel::BLOB::STATUS_OK) {
        logBlobFailure(status, nameSpace);
        return 1;
    }
    for (const talrix::String &name : names)
        responseBody.append(name.Text()).append('\n');
    return 0;
}

int CRedfishLib::blobDelete(VeskChannel &channel, const QString &commandLine)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(commandLine, nameSpace, key, file))
        return 1;
    uint32_t status =
        Ostrel::BLOB::Delete(&channel, nameSpace.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    if (status != Ostrel::BLOB::STATUS_OK) {
        logBlobFailure(status, nameSpace);
        return 1;
    }
    TLOG(LOG_INFO, QString("Name %1 deleted from %2").arg(key, nameSpace));
    return 0;
}

int CRedfishLib::blobRead(VeskChannel &channel, const QString &commandLine)
{
    QString nameSpace, key, file;
    // The file is tested again because parseBlobArguments accepts an empty one when the line
    // contains the listing or deletion switches.
    if (!parseBlobArguments(commandLine, nameSpace, key, file) || file.isEmpty()) {
        TLOG(LOG_ERROR, "Cannot read from the blob, one of the argument value is empty");
        return 1;
    }
    talrix::Buffer data;
    uint32_t status = Ostrel::BLOB::Read(&channel, nameSpace.toUtf8().constData(), key.toUtf8().constData(), data,
                                         nullptr, nullptr);
    if (status != Ostrel::BLOB::STATUS_OK) {
        TLOG(LOG_ERROR, QString("BLOB Read failed for %1, error code = %2").arg(key).arg(status));
        return 1;
    }
    // The local file is opened only after the BLOB has been read, so a failed read doesn't
    // truncate an existing file. A write shorter than the data counts as a failure.
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(reinterpret_cast<const char *>(data.Data()), qint64(data.Length())) != qint64(data.Length())) {
        TLOG(LOG_ERROR, "Unable to write to file");
        return 1;
    }
    return 0;
}

// The order matters: the local file is read first, then the entry is created, and only then
// written. A bad argument or a file that can't be opened thus ends the command before anything
// changes on the controller.
int CRedfishLib::blobWrite(VeskChannel &channel, const QString &commandLine)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(commandLine, nameSpace, key, file) || file.isEmpty())
        return 1;
    QFile in(file);
    // A file that cannot be read must not become an empty value on the controller.
    if (!in.open(QIODevice::ReadOnly)) {
        TLOG(LOG_ERROR, QString("Unable to read from file %1").arg(file));
        return 1;
    }
    const QByteArray data = in.readAll();
    const QByteArray space = nameSpace.toUtf8();
    const QByteArray name = key.toUtf8();
    uint32_t status = Ostrel::BLOB::Create(&channel, space.constData(), name.constData(), nullptr, nullptr);
    if (status != Ostrel::BLOB::STATUS_OK) {
        TLOG(LOG_ERROR, QString("BLOB Create failed for %1, error code = %2").arg(key).arg(status));
        return 1;
    }
    status = Ostrel::BLOB::Write(&channel, space.constData(), name.constData(), data.constData(),
                                 uint32_t(data.size()), nullptr, nullptr);
    if (status != Ostrel::BLOB::STATUS_OK) {
        TLOG(LOG_ERROR, QString("BLOB Write failed for %1, error code = %2").arg(key).arg(status));
        return 1;
    }
    return 0;
}

// The name is written only for a known state; callers that ignore the return code, as production()
// does, rely on it staying untouched otherwise.
int CRedfishLib::getSecurityState(QString &name)
{
    static const char *const names[] = {"Production", "High Security", "FIPS", "CNSA"};
    const uint32_t state = Ostrel::GetSecurityState(&m_channel);
    // States 3 to 6 index the table after subtracting 3: 3 gives "Production" and 6 gives "CNSA".
    // This check keeps the index inside the array.
    if (state < 3 || state > 6) {
        TLOG(LOG_INFO, "Security State in Ostrel is unknown");
        return 1;
    }
    name = names[state - 3];
    // Nothing in this class clears the flag, so it outlasts new logins and channels and holds for
    // the object's lifetime.
    if (state > 3)
        m_higherStateSeen = true;
    TLOG(LOG_INFO, QString("Ostrel is in %1 mode").arg(name));
    return 0;
}

// Acts only when production() is true, so once a higher state has been seen this does nothing. A
// failed login is logged, not reported to the caller.
void CRedfishLib::reloginIfNeeded()
{
    if (!production())
        return;
    Reset();
    if (login(true) != TALRIX_RC_Success)
        TLOG(LOG_ERROR, "Unable to login to Ostrel");
}

// The pair is replaced as a whole or not at all: if either part is empty, the earlier one stays.
// No login happens here; the new pair is used by the next one.
void CRedfishLib::setCredentials(const QString &userName, const QString &password)
{
    if (userName.isEmpty() || password.isEmpty())
        return;
    m_userName = scrambled(userName);
    m_password = scrambled(password);
}

// The paths are replaced even by empty ones, and an empty certificate path makes the next login
// skip the certificate. An empty pass phrase, by contrast, keeps the stored one.
void CRedfishLib::setOstrelCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                       const QString &keyPassPhrase)
{
    TLOG(LOG_INFO, "In setOstrelCertificate of redfishlib");
    m_certificatePath = certificatePath;
    m_privateKeyPath = privateKeyPath;
    if (!keyPassPhrase.isEmpty())
        m_keyPassPhrase = scrambled(keyPassPhrase);
}

// The pattern's first group gives the generation and its second the version: captures "5" and
// "2.72" give 5 and about 2.72. As a float, "2.10" equals 2.1. On a return of 1 both outputs are
// left as they were.
int CRedfishLib::parseFirmwareVersion(const QString &text, int &generation, float &version)
{
    if (text.isEmpty())
        return 1;
    static const QRegularExpression pattern(OSTREL_VERSION_PATTERN);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        TLOG(LOG_WARN, "Unable to get firmwareversion");
        return 1;
    }
    generation = match.captured(1).toInt();
    version = match.captured(2).toFloat();
    return 0;
}

// The library call's own return code isn't used; an empty or unmatched text is what makes the
// parser return 1.
int CRedfishLib::getFirmwareVersion(int &generation, float &version)
{
    talrix::String text;
    Ostrel::GetFirmwareVersionString(text, &m_channel);
    return parseFirmwareVersion(QString::fromUtf8(text.Text()), generation, version);
}

// Static and given no channel, so it can be called without an object and therefore without the
// login its constructor makes.
int CRedfishLib::getFirmwareVersionOnNewChannel(int &generation, float &version)
{
    talrix::String text;
    Ostrel::GetFirmwareVersionString(text, nullptr);
    return parseFirmwareVersion(QString::fromUtf8(text.Text()), generation, version);
}

bool CRedfishLib::isTpmModuleAbsent()
{
    return !talrix::IsTpmPresent();
}
