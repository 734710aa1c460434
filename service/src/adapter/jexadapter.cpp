/*
 * Carries the agent's REST requests to the controller through one lazily built CRedfishLib, with a
 * lock file that lets one process at a time use it. A request takes the lock, builds the access
 * layer if there is none yet, runs, and gives the lock back before any pause. performOperation
 * sits on executeWithRetry, which repeats failed attempts and follows a write with a read, while
 * gzip uploads and version queries make a single attempt under the same lock. Results are int
 * codes with 0 for success, and 1 also stands for a lock or layer that could not be had. URIs and
 * data file names are chosen once, in the constructor, from the Redfish flag.
 */
#include "jexadapter.h"

#include "cleartext.h"
#include "cryptointerfacelinux.h"
#include "global.h"
#include "hintentjson.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "redfishlib.h"
#include "restoperations.h"
#include "restresults.h"

#include <QDir>
#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

// A later success does not clear it, so it is meaningful only right after a failed
// performOperation.
QString g_lastOstrelMessageId;

namespace {
// The adapter whose REST lock this thread holds, so that a pause of the channel module can let
// the lock go: processes waiting for it may hold the device nodes the pause waits for.
thread_local CJexAdapter *t_restLockHolder = nullptr;

// Registered by the constructor through VeskSetOpenPause. When this thread holds no REST lock it
// is a plain sleep.
void pauseOutsideRestLock(int milliseconds)
{
    // Copied first because releaseRestLock clears t_restLockHolder, and the same adapter must take
    // the lock again after the sleep.
    CJexAdapter *holder = t_restLockHolder;
    if (holder)
        holder->releaseRestLock();
    CGlobal::sleepMilliseconds(milliseconds);
    if (holder)
        holder->acquireRestLock();
}


const char kApplicationDirectory[] = "/opt/tamsel/bin";
const char kLockFileName[] = "ostrelrest.lock";
const int kAttempts = 3;
const int kRetryPauseMs = 2000;
// The bound itself counts as slow: 20000 ms is reported, 19999 ms is not.
const qint64 kSlowAnswerMs = 20000;
const char kSlowAnswerNotice[] = "Ostrel answers slowly; the command can take several minutes to end";

// Decides whether executeWithRetry reads the resource back. The comparison ignores case, and an
// operation outside these three is treated as having no effect to read back.
bool isWrite(const QString &operation)
{
    for (const QString &write : {OP_RAWPATCH, OP_RAWPUT, OP_RAWPOST})
        if (operation.compare(write, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// A write's own answer when the controller took it: 200 or 204.
bool isTakenWrite(int code)
{
    return code == 0 || code == RestResult::kNoContent;
}

// Ends the retry loop on success and on failures that another attempt would not change, such as
// refused credentials or a missing driver. kNotFound is not among them, so a missing resource is
// asked for again until the attempts run out.
bool stopsAttempts(int code)
{
    return code == 0 || code == RestResult::kNoContent || code == RestResult::kUnauthorized ||
           code == RestResult::kDriverNotInstalled || code == RestResult::kAccessDenied;
}

} // namespace

// The first argument is ignored: the program directory is always kApplicationDirectory. No access
// layer is built here; that waits for the first request or for credentials or a certificate to be
// set, so constructing an adapter sends nothing itself.
CJexAdapter::CJexAdapter(const QString &, bool flag, bool redfish)
    : m_applicationDirectory(kApplicationDirectory), m_flag(flag), m_redfish(redfish),
      m_aesKeyFile("/opt/tamsel/vital/tamsel_aes"), m_sleep(CGlobal::sleepMilliseconds)
{
    openLockFile();
    fillUriSet();
    VeskSetOpenPause(pauseOutsideRestLock);
}

// The layer goes first, since its logout needs the lock and therefore an open m_lockFd. Closing
// the descriptor before that would let the logout run beside another process's request.
CJexAdapter::~CJexAdapter()
{
    deleteRedfishLib();
    if (t_restLockHolder == this)
        t_restLockHolder = nullptr;
    delete m_crypto;
    if (m_lockFd != -1)
        close(m_lockFd);
}

// Each row pairs a member with its Redfish and its legacy value, so adding a URI or data file
// takes one row and one member. For example, m_managerUri becomes "/redfish/v1/Managers/1/" with
// m_redfish set and "/rest/v1/Managers/1" without. The Redfish URIs end in a slash and the legacy
// ones do not.
void CJexAdapter::fillUriSet()
{
    struct Column {
        QString CJexAdapter::*member;
        QString redfish;
        QString legacy;
    };
    // Built on the first call and shared by later adapters; it holds both variants, so it does not
    // depend on m_redfish.
    static const Column columns[] = {
        {&CJexAdapter::m_sessionsUri, "/redfish/v1/Sessions/", "/rest/v1/Sessions"},
        {&CJexAdapter::m_providersUri, "/redfish/v1/Providers/", "/rest/v1/Providers"},
        {&CJexAdapter::m_managersUri, "/redfish/v1/Managers/", "/rest/v1/Managers"},
        {&CJexAdapter::m_managerUri, "/redfish/v1/Managers/1/", "/rest/v1/Managers/1"},
        {&CJexAdapter::m_systemUri, "/redfish/v1/Systems/1/", "/rest/v1/Systems/1"},
        {&CJexAdapter::m_registryEnUri, "/redfish/v1/registrystore/registries/en/tamselreg.v4_2_0.tamselreg/",
         "/rest/v1/registrystore/registries/en/tamselreg.4.2.0"},
        {&CJexAdapter::m_registryJpUri, "/redfish/v1/registrystore/registries/jp/tamselreg.v4_2_0.tamselreg/",
         "/rest/v1/registrystore/registries/jp/tamselreg.4.2.0"},
        {&CJexAdapter::m_schemaEnUri, "/redfish/v1/schemastore/en/Tamsel.v4_2_0.json/",
         "/rest/v1/schemastore/en/tamsel.4.2.0"},
        {&CJexAdapter::m_settingsSchemaEnUri, "/redfish/v1/schemastore/en/TamselSettings.v4_2_0.json/",
         "/rest/v1/schemastore/en/tamselsettings.4.2.0"},
        {&CJexAdapter::m_taskSettingsSchemaEnUri, "/redfish/v1/schemastore/en/TamselTaskSettings.v4_2_0.json/",
         "/redfish/v1/schemastore/en/TamselTaskSettings.4.2.0"},
        {&CJexAdapter::m_systemInventorySchemaEnUri, "/redfish/v1/schemastore/en/TamselSystemInventory.v4_2_0.json/",
         "/rest/v1/schemastore/en/tamselsysteminventory.4.2.0"},
        {&CJexAdapter::m_schemaJpUri, "/redfish/v1/schemastore/jp/Tamsel.v4_2_0.json/",
         "/rest/v1/schemastore/jp/tamsel.4.2.0"},
        {&CJexAdapter::m_settingsSchemaJpUri, "/redfish/v1/schemastore/jp/TamselSettings.v4_2_0.json/",
         "/rest/v1/schemastore/jp/tamselsettings.4.2.0"},
        {&CJexAdapter::m_taskSettingsSchemaJpUri, "/redfish/v1/schemastore/jp/TamselTaskSettings.v4_2_0.json/",
         "/redfish/v1/schemastore/jp/TamselTaskSettings.4.2.0"},
        {&CJexAdapter::m_systemInventorySchemaJpUri, "/redfish/v1/schemastore/jp/TamselSystemInventory.v4_2_0.json/",
         "/rest/v1/schemastore/jp/tamselsysteminventory.4.2.0"},
        {&CJexAdapter::m_virtualMedia2Uri, "/redfish/v1/Managers/1/VirtualMedia/2/",
         "/rest/v1/Managers/1/VirtualMedia/2"},
        {&CJexAdapter::m_virtualMedia1Uri, "/redfish/v1/Managers/1/VirtualMedia/1/",
         "/rest/v1/Managers/1/VirtualMedia/1"},
        {&CJexAdapter::m_dateTimeUri, "/redfish/v1/Managers/1/DateTime/", "/rest/v1/Managers/1/DateTime"},
        {&CJexAdapter::m_providerFile, "../data/TamselProvider_Zyl10.json", "../data/TamselProvider.json"},
        {&CJexAdapter::m_registryEnFile, "../data/TamselRegistryEN_Redfish_zipped.json.gz",
         "../data/TamselRegistryEN_Legacy_zipped.json.gz"},
        {&CJexAdapter::m_registryJpFile, "../data/TamselRegistryJP_Redfish_zipped.json.gz",
         "../data/TamselRegistryJP_Legacy_zipped.json.gz"},
        {&CJexAdapter::m_schemaFile, "../data/TamselSchema_Redfish_zipped.json.gz",
         "../data/TamselSchema_Legacy_zipped.json.gz"},
        {&CJexAdapter::m_settingsSchemaFile, "../data/TamselSettingsSchema_Redfish_zipped.json.gz",
         "../data/TamselSettingsSchema_Legacy_zipped.json.gz"},
        {&CJexAdapter::m_taskSettingsSchemaFile, "../data/TamselTasksettings_Redfish_zipped.json.gz",
         "../data/TamselTasksettings_Legacy_zipped.json.gz"},
        {&CJexAdapter::m_systemInventorySchemaFile, "../data/TamselSystemInventorySchema_Redfish_zipped.json.gz",
         "../data/TamselSystemInventorySchema_Legacy_zipped.json.gz"},
        {&CJexAdapter::m_settingsDefaultsFile, "../data/TamselSettings_Zyl10.json", "../data/TamselSettings.json"},
        {&CJexAdapter::m_oemKey, KEY_OEM_VENDOR, "Ulvaan"},
        {&CJexAdapter::m_serverSettingsNamespaceUri, "/redfish/v1/systems/1/ulvaanserversettings/",
         "/rest/v1/systems/1/ulvaanserversettings"},
        {&CJexAdapter::m_agentNamespaceUri, "/redfish/v1/systems/1/ulvaantamsel/", "/rest/v1/systems/1/ulvaantamsel"},
    };
    for (const Column &column : columns)
        this->*column.member = m_redfish ? column.redfish : column.legacy;
}

// A failure here does not stop construction. m_lockFd stays -1, acquireRestLock then returns 1,
// and each operation that needs the lock reports failure.
void CJexAdapter::openLockFile()
{
    QString path;
    if (CGlobal::g_tempDir.exists())
        path = CGlobal::g_tempDir.filePath(kLockFileName);
    else
        TLOG(LOG_ERROR, "Unable to get temp path");
    // With no temp directory the path is empty and open fails, which leads to the same -1.
    // O_CLOEXEC keeps programs started from this process from inheriting the descriptor, because
    // an inherited copy would keep the flock alive after this process closed its own.
    m_lockFd = open(path.toUtf8().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
    if (m_lockFd == -1)
        TLOG(LOG_ERROR, QString("Unable to create %1 file").arg(path));
}

// The flock belongs to the open descriptor and is not counted: taking it twice through one adapter
// succeeds at once, and a single release drops it. Two adapters in one process have separate
// descriptors and do wait for each other. A wait interrupted by a signal also gives 1.
int CJexAdapter::acquireRestLock()
{
    if (m_lockFd == -1 || flock(m_lockFd, LOCK_EX) != 0)
        return 1;
    // Set only once the lock is really held, so that pauseOutsideRestLock never releases a lock
    // this thread did not get.
    t_restLockHolder = this;
    return 0;
}

// The holder is forgotten even when unlocking fails. Releasing a lock that is not held still
// returns 0, as flock accepts it.
int CJexAdapter::releaseRestLock()
{
    if (t_restLockHolder == this)
        t_restLockHolder = nullptr;
    return m_lockFd == -1 || flock(m_lockFd, LOCK_UN) != 0 ? 1 : 0;
}

void CJexAdapter::deleteRedfishLib()
{
    // The layer's logout is a request like any other: it waits for the lock.
    const bool locked = acquireRestLock() == 0;
    // Runs even when the lock could not be had, and does nothing when no layer was built. Pointer
    // and flag are reset together so that createRedfishLib can build a new layer later.
    delete m_redfishlib;
    m_redfishlib = nullptr;
    m_redfishlibCreated = false;
    if (locked)
        releaseRestLock();
}

// Returns the existing layer's state at once, so callers may call it before each use. A new layer
// is built from the credentials and certificate stored at that moment; later changes reach it only
// through its own setters.
bool CJexAdapter::createRedfishLib()
{
    if (m_redfishlibCreated)
        return true;
    QString user, password;
    getPlainCredentials(user, password);
    // The CClearText temporary lives until the end of this statement, long enough for fromUtf8 to
    // copy from its pointer, and is overwritten right after.
    QString phrase = QString::fromUtf8(CClearText(m_privateKeyPassword).text());
    m_redfishlib =
        new (std::nothrow) CRedfishLib(user, password, m_redfish, m_certificatePath, m_privateKeyPath, phrase);
    // The layer keeps its own obscured copies.
    password.fill(QChar(0));
    phrase.fill(QChar(0));
    m_redfishlibCreated = m_redfishlib != nullptr;
    if (!m_redfishlibCreated)
        TLOG(LOG_INFO, "Failed to initialize m_redfishlib object");
    return m_redfishlibCreated;
}

// The scrambled copies are stored before anything else because createRedfishLib reads them back.
// An existing layer is updated in place instead of being rebuilt.
void CJexAdapter::setCredentials(const QString &userName, const QString &password)
{
    m_user = CGlobal::scrambleText(userName.toUtf8());
    m_password = CGlobal::scrambleText(password.toUtf8());
    if (m_redfishlib)
        m_redfishlib->setCredentials(userName, password);
    else
        createRedfishLib();
}

// Follows the order of setCredentials: members first, then the existing layer or a new one built
// from them.
void CJexAdapter::setOstrelCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                       const QString &keyPassPhrase)
{
    m_certificatePath = certificatePath;
    m_privateKeyPath = privateKeyPath;
    m_privateKeyPassword = CGlobal::scrambleText(keyPassPhrase.toUtf8());
    if (m_redfishlib)
        m_redfishlib->setOstrelCertificate(certificatePath, privateKeyPath, keyPassPhrase);
    else
        createRedfishLib();
}

// The clear text is handed over to the caller's strings; createRedfishLib overwrites its copy of
// the password once the layer has been built.
void CJexAdapter::getPlainCredentials(QString &userName, QString &password) const
{
    userName = QString::fromUtf8(CGlobal::unscrambleText(m_user));
    password = QString::fromUtf8(CGlobal::unscrambleText(m_password));
}

// A read returns its last attempt's code and body. A write calls this method again with OP_RAWGET,
// which goes no deeper because a read is not a write. So a PATCH answered 204 whose read-back
// gives 0 returns 0 with the page as body, while a refused PATCH returns its own code and body.
// After such a read-back, lastRequestCode and lastRequestAnswered describe the read, not the
// write.
int CJexAdapter::executeWithRetry(const QString &operation, const QString &uri, QByteArray &responseBody,
                                  const QString &requestBody, QString &etag, WriteAnswer *own)
{
    // Stays 1 when no attempt reaches the controller: no lock, no layer, or all nodes taken each
    // time.
    int code = 1;
    // The device node is taken before the lock and the lock is let go through each pause: the
    // lock's holder always has a node to work on, and the processes waiting for it take turns.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // A missing layer is let through, since it can be built only under the lock. When all
        // nodes are taken the attempt is spent on the pause alone, and code keeps the value of the
        // attempt before.
        if (!m_redfishlib || !m_redfishlib->everyNodeTaken()) {
            if (!lockForOperation())
                break;
            const bool created = createRedfishLib();
            if (created) {
                QElapsedTimer answerTime;
                // Started after the lock is held and the layer exists, so the wait for other
                // processes before the request is not blamed on the controller.
                answerTime.start();
                code = m_redfishlib->executeRedfishCall(operation, uri, requestBody, responseBody, etag, 0);
                noteAnswerTime(answerTime.elapsed());
            }
            releaseRestLock();
            if (!created || stopsAttempts(code))
                break;
        }
        TLOG(LOG_ERROR, QString("REST call failed, wait 2 seconds before retrying %1 time\n").arg(attempt));
        m_sleep(kRetryPauseMs);
    }
    m_lastRequestAnswered = RestResult::isControllerAnswer(code);
    m_lastRequestCode = code;
    // Must come before the read-back below, which replaces responseBody for a write that was
    // taken.
    if (own) {
        own->code = code;
        own->body = responseBody;
    }
    // A write answered with not found is not read back, as there would be no resource to read.
    if (code == RestResult::kNotFound || !isWrite(operation))
        return code;
    // A write is followed by a read of what the controller now holds, whose code, body and ETag
    // stand when the controller took the write; a refused write stays refused whatever that read
    // finds, and keeps its own answer.
    QByteArray readBody;
    const int readCode = executeWithRetry(OP_RAWGET, uri, readBody, requestBody, etag);
    if (isTakenWrite(code)) {
        responseBody = readBody;
        return readCode;
    }
    return code;
}

void CJexAdapter::noteAnswerTime(qint64 milliseconds)
{
    // Said once: a command against a slow controller may take many minutes, and the user should know why.
    if (milliseconds < kSlowAnswerMs || m_slowAnswerShown)
        return;
    // The flag belongs to this adapter. The seconds logged are whole ones: 20999 ms is reported as
    // 20.
    m_slowAnswerShown = true;
    TLOG(LOG_WARN, QString("Ostrel took %1 seconds to answer").arg(milliseconds / 1000));
    if (!CGlobal::g_serviceMode)
        CGlobal::printToConsole(kSlowAnswerNotice, true);
}

// Serialises the record once and leaves retries and read-back to executeWithRetry. On failure the
// controller's MessageId is kept in g_lastOstrelMessageId for callers that need more than the
// code.
int CJexAdapter::performOperation(const QString &operation, const QString &uri, QByteArray &responseBody,
                                  QString &etag, const CHIntent &record, bool ownAnswer)
{
    TLOG(LOG_INFO, QString("Performing %1 onto %2").arg(operation, uri));
    WriteAnswer own;
    int code = executeWithRetry(operation, uri, responseBody, serializeHIntentToJSON(record), etag,
                                ownAnswer ? &own : nullptr);
    // Puts the write's answer back over that of the read-back, so a failed read-back does not make
    // an accepted write look refused.
    if (ownAnswer && isWrite(operation)) {
        code = own.code;
        responseBody = own.body;
    }
    // The management product's server-settings pages are often absent: no error to read there.
    const bool serverSettingsRead =
        operation == OP_RAWGET && uri.contains(NS_SERVER_SETTINGS, Qt::CaseInsensitive);
    if (code != 0 && !serverSettingsRead)
        recordErrorMessageId(responseBody);
    return code;
}

// Follows error, then the first entry of KEY_MESSAGE_EXTENDED_INFO, then its KEY_MESSAGE_ID;
// further entries are not looked at. When a step is missing, the previously stored id stays.
void CJexAdapter::recordErrorMessageId(const QByteArray &responseBody)
{
    // Parsing starts at the first brace, so text in front of the JSON is skipped, and a body
    // without a brace is left alone.
    const int start = responseBody.indexOf('{');
    if (start < 0)
        return;
    const HSharedPtr answer = getHIntentFromJSON(QString::fromUtf8(responseBody.mid(start)));
    if (!answer) {
        TLOG(LOG_INFO, "No error details in response");
        return;
    }
    bool ok = false;
    const HSharedPtr error = answer->getHIntent("error", ok);
    if (!ok || !error)
        return;
    const HIntentList details = error->getHIntentList(KEY_MESSAGE_EXTENDED_INFO, ok);
    if (!ok || details.isEmpty() || !details.first()) {
        TLOG(LOG_INFO, "No error details in response");
        return;
    }
    const QString messageId = details.first()->getString(KEY_MESSAGE_ID, ok);
    if (ok)
        g_lastOstrelMessageId = messageId;
    TLOG(LOG_INFO, QString("Ostrel Error Msg ID is %1").arg(ok ? messageId : QString()));
}

// The destination path travels in the request body parameter. The download gets the same retries
// as other requests, and the body and ETag that come back are dropped.
int CJexAdapter::downloadComponent(const QString &component, const QString &destination)
{
    TLOG(LOG_INFO, QString("Performing component download from %1 to path %2").arg(component, destination));
    QByteArray responseBody;
    QString etag;
    return executeWithRetry(OP_DOWNLOADCOMP, component, responseBody, destination, etag);
}

// One attempt, with no retry, no read-back and no change to lastRequestCode. The operation name
// serves only the log, since the call is a PUT in any case. The data stays the caller's to free.
int CJexAdapter::putGzipResource(const QString &operation, const QString &uri, const char *data, int size)
{
    TLOG(LOG_INFO, QString("Performing %1 onto %2").arg(operation, uri));
    if (!lockForOperation())
        return 1;
    const int code = createRedfishLib() ? m_redfishlib->putGzip(uri, data, size, m_redfish) : 1;
    releaseRestLock();
    return code;
}

// Joins without resolving: "../data/x.gz" gives "/opt/tamsel/bin/../data/x.gz". An absolute path
// comes back unchanged.
QString CJexAdapter::dataFile(const QString &relative) const
{
    return QDir(m_applicationDirectory).filePath(relative);
}

// Reads the file once and sends the same bytes to each URI in turn. The first failure ends the
// run, and what was already sent stays on the controller.
int CJexAdapter::uploadFile(const QString &file, const QStringList &uris)
{
    char *data = nullptr;
    int length = 0;
    if (int result = CGlobal::readBinaryFile(dataFile(file), &data, length))
        return result;
    int code = 0;
    for (const QString &uri : uris) {
        // Leaves the loop with break, not return, so that the buffer is freed on failure too.
        if ((code = putGzipResource(OP_RAWPUT, uri, data, length)) != 0) {
            TLOG(LOG_INFO, QString("Failed to register schema for %1").arg(uri));
            break;
        }
    }
    std::free(data);
    return code;
}

int CJexAdapter::uploadMessageRegistries()
{
    if (int code = uploadFile(m_registryEnFile, {m_registryEnUri}))
        return code;
    return uploadFile(m_registryJpFile, {m_registryJpUri});
}

// Each file goes to its Japanese and then its English URI. A failure skips the remaining files and
// its code is returned, so a repeated call starts again from the first file.
int CJexAdapter::uploadSchemas()
{
    const QList<QPair<QString, QStringList>> schemas = {
        {m_schemaFile, {m_schemaJpUri, m_schemaEnUri}},
        {m_settingsSchemaFile, {m_settingsSchemaJpUri, m_settingsSchemaEnUri}},
        {m_taskSettingsSchemaFile, {m_taskSettingsSchemaJpUri, m_taskSettingsSchemaEnUri}},
        {m_systemInventorySchemaFile, {m_systemInventorySchemaJpUri, m_systemInventorySchemaEnUri}},
    };
    for (const auto &schema : schemas)
        if (int code = uploadFile(schema.first, schema.second))
            return code;
    return 0;
}

// Each true must be matched by one releaseRestLock on the way out, as the lock has no guard
// object.
bool CJexAdapter::lockForOperation()
{
    if (acquireRestLock() == 0)
        return true;
    TLOG(LOG_ERROR, "Unable to lock ostrelrest.lock");
    return false;
}

// The query runs with the lock held and must not call methods here that take it themselves: their
// release would drop the lock while the query is still running. A query's own 1 cannot be told
// from a missing lock or layer.
int CJexAdapter::withAccessLayer(const std::function<int(CRedfishLib &)> &query)
{
    if (!lockForOperation())
        return 1;
    const int code = createRedfishLib() ? query(*m_redfishlib) : 1;
    releaseRestLock();
    return code;
}

// A fresh channel goes through a static call, so it works without building a layer or using stored
// credentials, but it still waits for the lock. If the lock cannot be had, generation and version
// are left as they were.
int CJexAdapter::getOstrelFirmwareVersion(int &generation, float &version, bool freshChannel)
{
    if (!freshChannel)
        return withAccessLayer([&](CRedfishLib &layer) { return layer.getFirmwareVersion(generation, version); });
    if (!lockForOperation())
        return 1;
    const int code = CRedfishLib::getFirmwareVersionOnNewChannel(generation, version);
    releaseRestLock();
    return code;
}

int CJexAdapter::checkOstrelVersion()
{
    int generation = 0;
    float version = 0;
    if (int code = getOstrelFirmwareVersion(generation, version, false))
        return code;
    if (generation > 4)
        return 0;
    // Generation 4 with 2.3 passes; generation 4 with 2.2, or generation 3 with any version, gives
    // 25. The f suffix matters: 2.3 held in a float is slightly below the double 2.3, so comparing
    // with the double would reject exactly 2.3.
    return generation == 4 && version >= 2.3f ? 0 : 25;
}

int CJexAdapter::getOstrelSecurityState(QString &name)
{
    return withAccessLayer([&](CRedfishLib &layer) { return layer.getSecurityState(name); });
}

// Also true when the lock cannot be had, so true does not prove that the module was looked for.
bool CJexAdapter::isTpmModuleAbsent()
{
    if (!lockForOperation())
        return true;
    const bool absent = CRedfishLib::isTpmModuleAbsent();
    releaseRestLock();
    return absent;
}

// The path is used as given, not resolved through dataFile. An unreadable file and text that does
// not parse both give 1 and leave target untouched.
int CJexAdapter::getHIntentFromJSONFile(const QString &path, CHIntent &target)
{
    TLOG(LOG_INFO, "inside getHIntentFromJSONFile");
    QString text;
    if (!CGlobal::readFile(text, path))
        return 1;
    const HSharedPtr object = getHIntentFromJSON(text);
    if (!object)
        return 1;
    target = *object;
    return 0;
}

// The type number selects the getter and setter pair, so type 3 copies a string. The result is the
// getter's ok: on false with a known type the setter has still run, and the value now in target
// must not be taken for the source's. An unknown type leaves target unchanged.
bool CJexAdapter::copyProperty(const CHIntent &source, CHIntent &target, const QString &name, int type)
{
    bool ok = false;
    switch (type) {
    case 0: target.setBool(name, source.getBool(name, ok)); break;
    case 1: target.setInt(name, source.getInt(name, ok)); break;
    case 2: target.setDouble(name, source.getDouble(name, ok)); break;
    case 3: target.setString(name, source.getString(name, ok)); break;
    case 4: target.setLongLong(name, source.getLongLong(name, ok)); break;
    case 5: target.setHIntent(name, source.getHIntent(name, ok), true); break;
    case 6: target.setHIntentList(name, source.getHIntentList(name, ok), true); break;
    default: return false;
    }
    return ok;
}
