#include "commandlineparser.h"

#include "command.h"
#include "global.h"
#include "logger.h"

CCommandLineParser::CCommandLineParser(CTamselMetadataInterface *metadata) : m_metadata(metadata)
{
    initKeywordTable();
}

CCommandLineParser::~CCommandLineParser()
{
    m_keywordTable.clear();
    delete m_command;
}

void CCommandLineParser::initKeywordTable()
{
    m_keywordTable = {
        {"HELP", 1}, {"?", 1}, {"STATUS", 2}, {"STAGE", 3}, {"DEPLOY", 4}, {"DEPLOYREBOOT", 5}, {"SET", 6},
        {"IMPORTCONFIG", 7}, {"EXPORTCONFIG", 8}, {"REGISTER", 9}, {"DEREGISTER", 10}, {"CLEARSTAGING", 11},
        {"ACTIVATE", 12}, {"STOP", 13}, {"START", 14}, {"VERSION", 15}, {"DEPLOYFINISH", 16}, {"VERIFY", 17},
        {"ISSELFUPDATE", 19}, {"CONFIGURE", 20}, {"IMPORTKEYS", 22}, {"IMPORTCONFIGFROMBUNDRA", 23},
        {"CLEAROSTRELCREDS", 26}, {"ADDCERTIFICATE", 27}, {"CLEARCERTIFICATE", 28}};
}

bool CCommandLineParser::parse(const QString &commandLine)
{
    return parse(commandLine.split(QLatin1Char(' '), Qt::KeepEmptyParts));
}

bool CCommandLineParser::parse(const QStringList &arguments)
{
    const QString commandLine = arguments.join(QLatin1Char(' '));
    // Masked argument by argument: a credential's value may hold blanks.
    const QString logged = CGlobal::escapeForLog(CCommand::maskArguments(arguments));
    TLOG(LOG_DEBUG, QString("Command without EXE name: %1").arg(logged));
    if (commandLine.isEmpty()) {
        TLOG(LOG_INFO, "No command provided");
        return false;
    }
    return parseSingleCommand(commandLine, logged);
}

bool CCommandLineParser::parseSingleCommand(const QString &commandLine, const QString &loggedLine)
{
    if (commandLine.startsWith(QLatin1Char('-')) || commandLine.startsWith(QLatin1Char('/'))) {
        QStringList parts = commandLine.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        const QString keyword = parts.takeFirst().mid(1).trimmed().toUpper();
        const QString parameters = parts.join(QLatin1Char(' ')).trimmed();
        const auto found = m_keywordTable.constFind(keyword);
        if (found == m_keywordTable.constEnd()) {
            TLOG(LOG_INFO, QString("Command %1 is invalid").arg(CGlobal::escapeForLog(CCommand::maskArgument(keyword))));
        } else {
            if (m_command)
                m_command->initCommand(found.value(), keyword, parameters);
            else
                m_command = new CCommand(found.value(), keyword, parameters, m_metadata);
            if (m_command->validateParameters())
                return true;
        }
    } else {
        TLOG(LOG_INFO, QString("Command %1 is invalid").arg(loggedLine));
    }
    TLOG(LOG_INFO, "at the end of the parseSingleCommand status is false");
    return false;
}

HSharedPtr CCommandLineParser::getCommand() const
{
    if (!m_command || !m_command->commandObject()->hasMember("command_name"))
        return HSharedPtr();
    return m_command->commandObject();
}
