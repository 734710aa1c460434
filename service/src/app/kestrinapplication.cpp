/*
 * Runs one on-demand command from its raw arguments to its exit result. The arguments are parsed
 * into a command index and a parameter list, credentials are taken out of that list, and the rest
 * goes through the host lock, the recovery check and the update-mode check to an executor. Each of
 * those stages can end the command early with its own result. The stages share the application's
 * long-lived interfaces, so the local store has to be brought in step with the controller before
 * the update mode is read from it. Password words are overwritten both in the process's original
 * arguments and in the private copy.
 */
#include "kestrinapplication.h"

#include <QFileInfo>

#include "certificateprompts.h"
#include "command.h"
#include "commandexecutor.h"
#include "commandexecutorfactory.h"
#include "commandlineparser.h"
#include "global.h"
#include "hostlock.h"
#include "logger.h"
#include "recoverymarker.h"
#include "redfishlib.h"
#include "reportconstants.h"
#include "requeststates.h"
#include "serviceconstants.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The result for a command the update mode does not allow, and for one on that road for which no
// executor could be built; other early ends give 1.
const int kRefused = 28;

const QString kInvalidCommand =
    QStringLiteral("Command or parameter(s) is invalid or out-of-range. Use tamsel /help to get available commands "
                   "and syntax.");

void tellUser(const QString &message)
{
    CGlobal::printToConsole(message, true);
    TLOG(LOG_INFO, message);
}

// What a stage or deploy says of a task queue that could not be read.
QString queueUnreadMessage(PageReads reads)
{
    // Only the first two states name a cause the user can act on; any other state gets the plain
    // text.
    switch (reads) {
    case PageReads::Unanswered:
        return QStringLiteral("Ostrel could not be reached: ") + kQueueUnread;
    case PageReads::Refused:
        return QStringLiteral("Ostrel refused access to the task queue; store the Ostrel credentials with tamsel -set "
                              "ostrelusername=<username> ostrelpassword=<password>");
    default:
        return QString::fromLatin1(kQueueUnread);
    }
}

void flushAudit()
{
    if (CGlobal::g_logger)
        CGlobal::g_logger->flushAuditLog();
}

// One whole argument, letter case ignored.
bool hasArgument(const QStringList &arguments, const char *word)
{
    return arguments.contains(QLatin1String(word), Qt::CaseInsensitive);
}

// The program path and the wrapper options are not part of the command line.
void stripWrapperOptions(QStringList &arguments, bool &installer)
{
    if (!arguments.isEmpty())
        arguments.removeFirst();
    // Removed before parsing, as the parser gets only the command and its parameters.
    arguments.removeOne("--silent");
    installer = hasArgument(arguments, "-installer");
    if (!installer)
        return;
    arguments.removeAll("-installer");
    TLOG(LOG_INFO, QString("Detected Installer parameter, truncating it to %1")
                       .arg(CGlobal::escapeForLog(CCommand::maskArguments(arguments))));
}

QString parseFailureMessage(const QStringList &arguments)
{
    // On this platform version the start, stop and register words get a message of their own, but
    // only when the parser has already rejected the line; this function does not reject anything
    // itself.
    if (CGlobal::m_isEsxi700)
        for (const char *word : {"/start", "-start", "/stop", "-stop", "/register", "-register"})
            if (hasArgument(arguments, word))
                return QStringLiteral("Command not allowed.");
    return kInvalidCommand;
}

// Overwrites the values of password words, so that no copy of them outlives its reading.
void scrubPasswordArguments(int argc, char **argv)
{
    static const char kWord[] = "ostrelpassword=";
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        // Everything from the word to the end of the argument is starred, and the length stays the
        // same: "ostrelpassword=abc" becomes "ostrelpassword=***". The search then continues over
        // the stars, finds nothing and ends the loop.
        for (char *at = argv[i]; (at = strcasestr(at, kWord)) != nullptr;) {
            at += sizeof kWord - 1;
            std::memset(at, '*', std::strlen(at));
        }
    }
}

bool skipsRecoveryCheck(int index)
{
    // These commands run even when an interrupted installation has left its marker. Each of them
    // is also listed in takesDirectRoad, so they skip the update-mode work as well.
    return index == CMD_HELP || index == CMD_VERSION || index == CMD_DEPLOYFINISH ||
           index == CMD_CLEAROSTRELCREDS || index == CMD_ADDCERTIFICATE || index == CMD_CLEARCERTIFICATE;
}

bool takesDirectRoad(int index)
{
    // Adds REGISTER and DEREGISTER to the list above: those two still have to pass the recovery
    // check, but neither sync the store nor depend on the task queue.
    return index == CMD_HELP || index == CMD_REGISTER || index == CMD_DEREGISTER || index == CMD_VERSION ||
           index == CMD_DEPLOYFINISH || index == CMD_CLEAROSTRELCREDS || index == CMD_ADDCERTIFICATE ||
           index == CMD_CLEARCERTIFICATE;
}

bool isStageOrDeploy(int index)
{
    return index == CMD_STAGE || index == CMD_DEPLOY || index == CMD_DEPLOYREBOOT;
}

// The commands that walk the queue or take the engine road, and what each is named to another
// command it keeps waiting; the rest run beside them.
bool lockedOperation(int index, CHostLock::Operation &operation)
{
    // The operation is written only when true is returned; otherwise the caller's value stays and
    // must not be used for a lock.
    switch (index) {
    case CMD_STAGE:
        operation = CHostLock::Stage;
        return true;
    case CMD_DEPLOY:
    case CMD_DEPLOYREBOOT:
        operation = CHostLock::Deploy;
        return true;
    case CMD_VERIFY:
        operation = CHostLock::Verification;
        return true;
    case CMD_DEPLOYFINISH:
    case CMD_RECOVER:
        operation = CHostLock::DeployFinish;
        return true;
    default:
        return false;
    }
}

} // namespace

char **CKestrinApplication::takeArguments(int argc, char **argv)
{
    // The copies live as long as the process, as the originals would.
    static std::vector<std::string> copies(argv, argv + argc);
    // To be called once: the copies are filled on the first call only, while each call appends to
    // this list. The pointers stay valid because the vector of copies is never resized.
    static std::vector<char *> pointers;
    for (std::string &copy : copies)
        pointers.push_back(&copy[0]);
    // An argument list ends in a null pointer, which argc does not count.
    pointers.push_back(nullptr);
    // The process list shows the original memory: a password there is overwritten before any
    // child process starts.
    scrubPasswordArguments(argc, argv);
    return pointers.data();
}

// The base class is built first, so applicationDirPath() can be used for the adapter, and m_argc
// is the count left after Qt has taken out any options of its own. The log collector is declared
// before the interface that is given its address, so it is also destroyed after it.
CKestrinApplication::CKestrinApplication(int &argc, char **argv, bool tarnelMode, bool ostrelSupported,
                                         bool miniIsoMode)
    : QCoreApplication(argc, argv), m_jexAdapter(QCoreApplication::applicationDirPath(), tarnelMode, ostrelSupported),
      m_metadataInterface(&m_jexInterface, &m_jsonInterface, tarnelMode),
      m_jexInterface(&m_jexAdapter, tarnelMode, miniIsoMode), m_tarnelMode(tarnelMode), m_ostrelSupported(ostrelSupported),
      m_miniIsoMode(miniIsoMode), m_argc(argc), m_argv(argv)
{
    // The commands' log uploads collect through the engine's own gatherlogs.
    m_jexInterface.setLogCollector(&m_logCollector);
}

CKestrinApplication::~CKestrinApplication() = default;

void CKestrinApplication::getArguments(QStringList &arguments) const
{
    arguments.clear();
    // A null entry becomes an empty string rather than being dropped, so the positions match the
    // argument list and the program path stays first for stripWrapperOptions to remove.
    for (int i = 0; i < m_argc; ++i)
        arguments.append(m_argv[i] ? QString::fromLocal8Bit(m_argv[i]) : QString());
}

int CKestrinApplication::runOnDemandCommand()
{
    TLOG(LOG_INFO, "Executing OnDemand mode command");
    CCommandLineParser parser(&m_metadataInterface);
    QStringList arguments;
    getArguments(arguments);
    // Must come after getArguments: the list already holds the real values, and the other way
    // round the parser would receive stars as the password.
    scrubPasswordArguments(m_argc, m_argv);
    // Applies to the start without arguments that main turned into a single command run. It has to
    // look before the wrapper options are stripped and before parsing, since "/svc" alone does not
    // lead to a command.
    if (!m_tarnelMode && hasArgument(arguments, "/svc") &&
        equalsIgnoringCase(m_metadataInterface.getOperationMode(), "Offline"))
        migrateProvider(false);
    bool installer = false;
    stripWrapperOptions(arguments, installer);

    // A rejected line can produce two messages: the general one, then the parser's reason if it
    // gave one. The result is 1 and no executor is built.
    if (!parser.parse(arguments)) {
        tellUser(parseFailureMessage(arguments));
        // The service's own argument was not typed: for the person, no command was given.
        const QString why = arguments == QStringList{QStringLiteral("/svc")} ? NO_COMMAND_GIVEN : parser.rejection();
        if (!why.isEmpty())
            tellUser(why + ". Use tamsel -help to see the commands and their parameters.");
        finishCommand(0);
        return 1;
    }
    const HSharedPtr command = parser.getCommand();
    bool ok = false;
    // ok starts as false and stays so without a command, so the check below catches both a missing
    // command and a missing index.
    const int index = command ? command->getInt("command_index", ok) : 0;
    if (!command || !ok) {
        CGlobal::printToConsole("Command not supported", true);
        TLOG(LOG_INFO, command ? "Failed to retrieve command index" : "Command not supported");
        finishCommand(0);
        return 1;
    }
    TLOG(LOG_INFO, QString("Executing command %1").arg(index));
    const HSharedPtr parametersObject = command->getHIntent("parameters", ok);
    // A command without parameters gets an empty list, which the steps below handle like any
    // other.
    HIntentList parameters = parametersObject ? parametersObject->getHIntentList("parameter", ok) : HIntentList();
    // Set before the credentials are handled, so a DEPLOY or CONFIGURE that fails there also has
    // its logs gathered by main. A successful CONFIGURE clears the flag later; DEPLOY leaves it
    // set.
    if (index == CMD_DEPLOY || index == CMD_CONFIGURE)
        CGlobal::m_gatherLogsAtExit = true;
    // Also removes the credentials from the list, so the executor never gets them as parameters.
    if (!handleOstrelCredentials(index, parameters)) {
        finishCommand(0);
        return 1;
    }

    const int result = runCommandRoad(index, parameters, arguments, installer);
    // Done whatever the result was, so a failed command leaves the mode "Offline" too; DEREGISTER
    // is the exception.
    if (m_miniIsoMode && index != CMD_DEREGISTER) {
        TLOG_AUDIT(LOG_INFO, "Setting operation mode to offline after command completion in MINI ISO", kAuditServiceLog);
        m_metadataInterface.setString(NS_SETTINGS, "OperationMode", "Offline");
    }
    finishCommand(index);
    return result;
}

// Gives 1 when the lock, the recovery check or the store stops the command, kRefused when the
// update mode does, and otherwise the executor's result.
int CKestrinApplication::runCommandRoad(int commandIndex, HIntentList &parameters, const QStringList &arguments,
                                        bool installer)
{
    // Taken before anything is read or settled: a second command beside a live one changes nothing.
    CHostLock::Operation operation = CHostLock::Stage;
    // Held until this function returns. The executor is declared later and so destroyed earlier,
    // which means the lock still covers its cleanup.
    std::optional<CHostLock> lock;
    if (lockedOperation(commandIndex, operation))
        lock.emplace(operation);
    if (lock && !lock->isHeld()) {
        // A finish that meets a live holder names its process, for example "Tamsel process 4120 is
        // still working on the request"; in other cases the lock's own refusal text is used.
        tellUser(commandIndex == CMD_DEPLOYFINISH && lock->holderPid() > 0
                     ? QString("Tamsel process %1 is still working on the request").arg(lock->holderPid())
                     : lock->refusal());
        return 1;
    }
    // Either word anywhere in the arguments bypasses both the recovery check and the update-mode
    // work, whatever the command is. The host lock above still applies.
    const bool direct = hasArgument(arguments, "offlinehighsecurity") || hasArgument(arguments, "serversettings");
    if (!direct && !skipsRecoveryCheck(commandIndex) && !passRecoveryCheck())
        return 1;
    bool queued = false;
    // What is returned if no executor can be built: 1 on the direct road, raised to kRefused below
    // once the update-mode road has let the command through.
    int result = 1;
    if (!direct && !takesDirectRoad(commandIndex)) {
        if (const int refused = prepareUpdateModeRoad(commandIndex, queued); refused != 0)
            return refused;
        result = kRefused;
    }
    const QSharedPointer<CCommandExecutor> executor =
        createCommandExecutor(commandIndex, parameters, installer, queued);
    if (!executor) {
        TLOG(LOG_INFO, QString("Object creation failed for command command %1").arg(commandIndex));
        return result;
    }
    TLOG(LOG_INFO, QString("Object creation successfull, executing the command %1").arg(commandIndex));
    // A result other than 0 is passed on unchanged; only a success can be turned into a failure by
    // the check that follows.
    result = executor->execute();
    // Done, but not all of it kept: the next start would find the older values.
    if (result == 0 && m_jsonInterface.writeFailed()) {
        tellUser(STORE_WRITE_FAILURE);
        result = 1;
    }
    if (commandIndex == CMD_CONFIGURE && result == 0)
        CGlobal::m_gatherLogsAtExit = false;
    return result;
}

bool CKestrinApplication::passRecoveryCheck()
{
    // A marker that exists but cannot be read has no known owner, so it counts as left behind and
    // leads to recovery.
    CRecoveryMarker marker;
    // Nothing to settle while the process that left the marker is still at work.
    if (!CRecoveryMarker::exists() || (CRecoveryMarker::read(marker) && marker.isOwnerRunning()))
        return true;
    // Recovery is not started beside a running service process; the command gives up and can be
    // repeated later.
    if (CGlobal::isServiceProcessRunning()) {
        CGlobal::printToConsole("Tamsel initialization is in progress, please retry the command later.", true);
        return false;
    }
    return recoverInitialisation() == 0;
}

int CKestrinApplication::prepareUpdateModeRoad(int commandIndex, bool &ostrelQueuedUpdateMode)
{
    // The order matters: a lost set of pages is restored and the settings are moved to this
    // version's pages before the sync, so that the sync reads the final pages. The update mode is
    // read last, from the synced store.
    importInstallingBackup(false, &m_metadataInterface, &m_jexAdapter, &m_jexInterface, m_tarnelMode);
    migrateProvider(false);
    // Going on would show, export or act on values the controller no longer holds.
    if (m_metadataInterface.syncFromJex(true, true, true, true) == CTamselMetadataInterface::kStoreNotWritten) {
        tellUser(STORE_WRITE_FAILURE);
        return 1;
    }
    // An automatic mode makes no sense with a disabled service, so it is changed to "autostage"
    // here. SET, STOP and START are left out, and so are runs where the controller's pages were
    // not read in full.
    if (m_ostrelSupported && !m_tarnelMode && !m_miniIsoMode) {
        const QString mode = m_metadataInterface.getString(NS_TAMSEL, "Mode");
        const QString serviceState = m_metadataInterface.getString(NS_TAMSEL, "ServiceState");
        TLOG(LOG_INFO, QString("current Mode is %1 current ServiceState  is %2 \n")
                           .arg(CGlobal::escapeForLog(mode), CGlobal::escapeForLog(serviceState)));
        // Values of a root page that could not be read are the store's: no mode change is inferred from them.
        if (m_jexInterface.rootPageRead() && m_jexInterface.pageReads() == PageReads::Read && isAutomaticMode(mode) &&
            equalsIgnoringCase(serviceState, "Disabled") &&
            commandIndex != CMD_SET && commandIndex != CMD_STOP && commandIndex != CMD_START)
            setModeToAutoStage(&m_metadataInterface, &m_jexAdapter, &m_jexInterface, m_tarnelMode, false);
    }
    logOsAndOstrelDetails(*this);
    const int updateMode = m_metadataInterface.getUpdateMode();
    TLOG(LOG_INFO, QString("Mode of update is detected as %1.").arg(updateMode));

    bool refused = false;
    // Checked before the update mode is interpreted, because an unread queue could look like an
    // empty one. Commands other than stage and deploy go on.
    if (m_jexInterface.queueReads() != PageReads::Read && isStageOrDeploy(commandIndex)) {
        // Neither road is known: nothing is staged or deployed on a guess.
        tellUser(queueUnreadMessage(m_jexInterface.queueReads()));
        return 1;
    }
    // With nothing queued, a STAGE is refused and ends with 28, while a VERIFY syncs with tracking
    // on and gets the queued flag. In legacy mode the STAGE is refused as well, but the VERIFY
    // syncs with tracking off and the flag stays false.
    if (updateMode == UPDATE_MODE_NOTHING_QUEUED || updateMode == UPDATE_MODE_LEGACY) {
        refused = isStageOrDeploy(commandIndex);
        if (refused && updateMode == UPDATE_MODE_NOTHING_QUEUED) {
            tellUser("No action needed, firmware deployment request and Ostrel task queue both are empty.");
        } else if (refused) {
            TLOG(LOG_INFO, "A legacy update is initiated on a VMWare system. Skipping the request");
            CGlobal::printToConsole("Firmware update request is not supported", true);
        } else {
            m_metadataInterface.syncPelornToKestrin(updateMode == UPDATE_MODE_NOTHING_QUEUED);
            ostrelQueuedUpdateMode = updateMode == UPDATE_MODE_NOTHING_QUEUED;
        }
    } else if (updateMode >= UPDATE_MODE_QUEUED_PENDING && updateMode <= UPDATE_MODE_QUEUED_COMPLETED) {
        // Here stage and deploy are allowed, since the queue holds work. A request that is still
        // pending under an administrator of the operating system is reset before the executor is
        // built. An update mode outside both branches changes nothing and is not refused.
        m_metadataInterface.syncPelornToKestrin(true);
        if (updateMode == UPDATE_MODE_QUEUED_PENDING &&
            isOsAdministrator(m_metadataInterface.getString(NS_TAMSEL, "OperationRequestor")))
            m_metadataInterface.resetRequest();
        ostrelQueuedUpdateMode = true;
    }
    // Reached by refused commands too, but not by those that returned early above.
    if (m_tarnelMode)
        m_metadataInterface.syncTaskSettingsFromPelorn();
    // A refusal is reported only after the syncs are done, so the store may have changed although
    // no executor runs.
    return refused ? kRefused : 0;
}

void CKestrinApplication::finishCommand(int commandIndex)
{
    flushAudit();
    if (commandIndex != CMD_HELP && commandIndex != CMD_VERSION && commandIndex != CMD_CLEAROSTRELCREDS)
        deleteOstrelSession();
}

bool CKestrinApplication::handleOstrelCredentials(int commandIndex, HIntentList &parameters)
{
    TLOG(LOG_INFO, "In handleOstrelCredentials()");
    QString userName;
    QString password;
    QString certificatePath;
    // Matched entries are erased and the iterator continues from what erase returns; the rest are
    // stepped over. With two user names in the list, the last non-empty one counts.
    for (auto it = parameters.begin(); it != parameters.end();) {
        const QString name = parameterName(*it);
        const QString value = parameterValue(*it);
        if (equalsIgnoringCase(name, "OSTRELUSERNAME")) {
            // An empty user name or password is still taken out of the list, but does not replace
            // a value found earlier. An empty certificate parameter is different: it stays in the
            // list.
            if (!value.isEmpty())
                userName = value;
        } else if (equalsIgnoringCase(name, "OSTRELPASSWORD")) {
            if (!value.isEmpty())
                password = value;
        } else if (equalsIgnoringCase(name, "OSTRELCERTIFICATE") && !value.isEmpty()) {
            certificatePath = value;
        } else {
            ++it;
            continue;
        }
        it = parameters.erase(it);
    }
    // The stored login first, so that a certificate given here replaces a stored one.
    if (userName.isEmpty())
        m_metadataInterface.reloadOstrelCredentials();
    if (!certificatePath.isEmpty())
        takeOstrelCertificate(certificatePath);
    // A password given without a user name has already been removed from the list and is not used;
    // the command goes on with the stored login.
    if (userName.isEmpty())
        return true;
    // The prompt appears only when a user name was given without a usable password, so scripts
    // that pass both are not held up.
    if (password.isEmpty())
        password = CGlobal::readPassword("Provide Ostrel password for Ostrel username: ");
    // Without a password every request would be refused, each after its retries.
    if (password.isEmpty()) {
        tellUser("No Ostrel password was given for the Ostrel username.");
        return false;
    }
    // Checked before the credentials are handed to any interface, so none are sent over a channel
    // without its protection.
    if (!CRedfishLib::isChannelSecurityAvailable()) {
        tellUser("The Ostrel credentials were not used: channel security is off because the cryptography module "
                 "could not start.");
        return false;
    }
    // Any command with a user name gets this far; only SET continues to the test and the storing
    // below.
    m_metadataInterface.setOstrelCredentials(userName, password);
    if (commandIndex != CMD_SET)
        return true;
    QString etag;
    // Without controller support there is nothing to test against: SET still succeeds, but the
    // credentials are not stored.
    if (!m_ostrelSupported) {
        tellUser("Credentials not required on this system.");
        return true;
    }
    // Credentials the controller refused, or that were not kept, fail the command.
    if (!m_jexAdapter.testConnection(etag)) {
        tellUser(CRedfishLib::isControllerCertificateRefused()
                     ? "Ostrel cannot be accessed: the Ostrel certificate is not trusted."
                     : "Ostrel cannot be accessed with the username and password supplied.");
        return false;
    }
    // Comes after the connection test, so a login the controller refused does not overwrite a
    // stored one.
    if (m_metadataInterface.storeOstrelCredentials(userName, password) != 0) {
        tellUser("Error while saving credentials to database.");
        return false;
    }
    tellUser("Successfully saved Ostrel credentials. Use the command tamsel -clearostrelcreds to clear stored "
             "Ostrel credentials.");
    return true;
}

void CKestrinApplication::takeOstrelCertificate(const QString &certificatePath)
{
    QString keyPath;
    QString passPhrase;
    // Each prompt depends on the file before it: no certificate file means no question about the
    // key, and no key file means no question about the pass phrase. The adapter is given the path
    // in every case, with the unanswered values empty.
    if (QFileInfo::exists(certificatePath)) {
        keyPath = promptPrivateKeyPath();
        if (QFileInfo::exists(keyPath))
            passPhrase = promptKeyPassPhrase();
    }
    m_jexAdapter.setOstrelCertificate(certificatePath, keyPath, passPhrase);
}

QSharedPointer<CCommandExecutor> CKestrinApplication::createCommandExecutor(int commandIndex, HIntentList &parameters,
                                                                            bool installerInvocation,
                                                                            bool ostrelQueuedUpdateMode)
{
    // Receives the addresses of the application's own members, so what it builds must not outlive
    // the application object. The factory itself ends with this call, and the shared pointer alone
    // keeps the executor.
    CCommandExecutorFactory factory(&m_metadataInterface, &m_jexAdapter, &m_jexInterface, false, m_tarnelMode, false,
                                    ostrelQueuedUpdateMode);
    QSharedPointer<CCommandExecutor> executor;
    factory.createExecutor(commandIndex, parameters, &executor, installerInvocation);
    return executor;
}
