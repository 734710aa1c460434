/*
 * Builds the process-wide interfaces and runs one command from the stored arguments.
 * runOnDemandCommand strips the switches it handles itself, lets the parser turn the rest into a
 * command record, and passes that record's index and parameters to the factory for an executor to
 * run. Both of its returns flush the audit log first.
 */
#include "kestrinapplication.h"

#include "command.h"
#include "commandexecutor.h"
#include "commandexecutorfactory.h"
#include "commandlineparser.h"
#include "global.h"
#include "logger.h"

namespace {
const int kDeployIndex = 4;
const int kConfigureIndex = 20;

const QString kInvalidCommand =
    QStringLiteral("Command or parameter(s) is invalid or out-of-range. Use tamsel /help to get available commands "
                   "and syntax.");

void tellUser(const QString &message)
{
    CGlobal::printToConsole(message, true);
    TLOG(LOG_INFO, message);
}

// The logger pointer may be null, in which case there is nothing to flush.
void flushAudit()
{
    if (CGlobal::g_logger)
        CGlobal::g_logger->flushAuditLog();
}
} // namespace

// The base class is constructed first, which applicationDirPath() relies on. Qt may remove
// arguments it recognises and lower argc, so m_argc holds the count left after that. Only the argv
// pointer is kept, so the array must outlive this object.
CKestrinApplication::CKestrinApplication(int &argc, char **argv, bool tarnelMode, bool ostrelSupported,
                                         bool miniIsoMode)
    : QCoreApplication(argc, argv), m_jexAdapter(QCoreApplication::applicationDirPath(), tarnelMode, ostrelSupported),
      m_metadataInterface(&m_jexInterface, &m_jsonInterface, tarnelMode),
      m_jexInterface(&m_jexAdapter, tarnelMode, miniIsoMode), m_tarnelMode(tarnelMode), m_ostrelSupported(ostrelSupported),
      m_miniIsoMode(miniIsoMode), m_argc(argc), m_argv(argv)
{
}

CKestrinApplication::~CKestrinApplication() = default;

void CKestrinApplication::getArguments(QStringList &arguments) const
{
    arguments.clear();
    // A null entry becomes an empty string, so positions still match argv.
    for (int i = 0; i < m_argc; ++i)
        arguments.append(m_argv[i] ? QString::fromLocal8Bit(m_argv[i]) : QString());
}

int CKestrinApplication::runOnDemandCommand()
{
    TLOG(LOG_INFO, "Executing OnDemand mode command");
    CCommandLineParser parser(nullptr);
    QStringList arguments;
    getArguments(arguments);
    // Drops the program name; removeFirst must not be called on an empty list.
    if (!arguments.isEmpty())
        arguments.removeFirst();
    // Only the first "--silent" is taken out, while every "-installer" is; both must match in
    // case. What remains goes to the parser.
    arguments.removeOne("--silent");
    const bool installer = arguments.removeAll("-installer") > 0;
    if (installer)
        TLOG(LOG_INFO, QString("Detected Installer parameter, truncating it to %1")
                           .arg(CGlobal::escapeForLog(CCommand::maskArguments(arguments))));

    if (!parser.parse(arguments)) {
        // These words matter only once parsing has failed: they select the message, and the result
        // is 1 either way.
        const QStringList refusedOn700 = {"/start", "-start", "/stop", "-stop", "/register", "-register"};
        bool refused = false;
        for (const QString &word : refusedOn700)
            refused = refused || arguments.contains(word, Qt::CaseInsensitive);
        tellUser(CGlobal::m_isEsxi700 && refused ? QStringLiteral("Command not allowed.") : kInvalidCommand);
        flushAudit();
        return 1;
    }

    // Starts as failure, so each path that never reaches execute() returns 1.
    int result = 1;
    const HSharedPtr command = parser.getCommand();
    bool ok = false;
    const int index = command ? command->getInt("command_index", ok) : 0;
    if (!command || !ok) {
        CGlobal::printToConsole("Command not supported", true);
        TLOG(LOG_INFO, command ? "Failed to retrieve command index" : "Command not supported");
    } else {
        TLOG(LOG_INFO, QString("Executing command %1").arg(index));
        const HSharedPtr parametersObject = command->getHIntent("parameters", ok);
        HIntentList parameters = parametersObject ? parametersObject->getHIntentList("parameter", ok) : HIntentList();
        // Set before the executor is created, so the request for logs stands even if none is. Only
        // a configure command that returns 0 withdraws it; a deploy keeps it whatever its result.
        if (index == kDeployIndex || index == kConfigureIndex)
            CGlobal::m_gatherLogsAtExit = true;

        CCommandExecutorFactory factory(&m_metadataInterface, &m_jexAdapter, &m_jexInterface, false, m_tarnelMode,
                                        false, false);
        QSharedPointer<CCommandExecutor> executor;
        factory.createExecutor(index, parameters, &executor, installer);
        // The factory's return value is not needed: the pointer starts null and stays so when
        // index 25 is refused, as the queued-update mode is passed as false above.
        if (!executor) {
            TLOG(LOG_INFO, QString("Object creation failed for command command %1").arg(index));
        } else {
            TLOG(LOG_INFO, QString("Object creation successfull, executing the command %1").arg(index));
            result = executor->execute();
            if (index == kConfigureIndex && result == 0)
                CGlobal::m_gatherLogsAtExit = false;
        }
    }
    flushAudit();
    return result;
}
