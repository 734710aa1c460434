/*
 * Splits a command line into a keyword and parameter text, looks the keyword up and has a CCommand
 * validate the parameters. Both parse overloads end in parseSingleCommand, which either returns
 * true, leaving the result for getCommand, or records a reason for rejection. One CCommand is
 * created on first need and reused for later lines, so the parser carries state from one call to
 * the next.
 */
#include "commandlineparser.h"

#include "command.h"
#include "global.h"
#include "logger.h"
#include "serviceconstants.h"

CCommandLineParser::CCommandLineParser(CTamselMetadataInterface *metadata) : m_metadata(metadata)
{
    initKeywordTable();
}

// The parser owns the command; deleting null is harmless when no line got as far as creating one.
CCommandLineParser::~CCommandLineParser()
{
    m_keywordTable.clear();
    delete m_command;
}

void CCommandLineParser::initKeywordTable()
{
    // Keys must be upper case, because the typed keyword is upper-cased before the lookup.
    m_keywordTable = {
        {"HELP", CMD_HELP}, {"?", CMD_HELP}, {"STATUS", CMD_STATUS}, {"STAGE", CMD_STAGE}, {"DEPLOY", CMD_DEPLOY},
        {"DEPLOYREBOOT", CMD_DEPLOYREBOOT}, {"SET", CMD_SET}, {"IMPORTCONFIG", CMD_IMPORTCONFIG},
        {"EXPORTCONFIG", CMD_EXPORTCONFIG}, {"REGISTER", CMD_REGISTER}, {"DEREGISTER", CMD_DEREGISTER},
        {"CLEARSTAGING", CMD_CLEARSTAGING}, {"ACTIVATE", CMD_ACTIVATE}, {"STOP", CMD_STOP}, {"START", CMD_START},
        {"VERSION", CMD_VERSION}, {"DEPLOYFINISH", CMD_DEPLOYFINISH}, {"VERIFY", CMD_VERIFY},
        {"ISSELFUPDATE", CMD_ISSELFUPDATE}, {"CONFIGURE", CMD_CONFIGURE}, {"IMPORTKEYS", CMD_IMPORTKEYS},
        {"IMPORTCONFIGFROMBUNDRA", CMD_IMPORTCONFIGFROMBUNDRA}, {"CLEAROSTRELCREDS", CMD_CLEAROSTRELCREDS},
        {"ADDCERTIFICATE", CMD_ADDCERTIFICATE}, {"CLEARCERTIFICATE", CMD_CLEARCERTIFICATE}};
}

bool CCommandLineParser::parse(const QString &commandLine)
{
    // Keeping empty parts lets the later join restore the line exactly, including runs of blanks
    // inside a value.
    return parse(commandLine.split(QLatin1Char(' '), Qt::KeepEmptyParts));
}

bool CCommandLineParser::parse(const QStringList &arguments)
{
    const QString commandLine = arguments.join(QLatin1Char(' '));
    // Masked argument by argument: a credential's value may hold blanks.
    const QString logged = CGlobal::escapeForLog(CCommand::maskArguments(arguments));
    TLOG(LOG_DEBUG, QString("Command without EXE name: %1").arg(logged));
    // Cleared before anything can fail, so a reason from the previous line does not outlive it.
    m_rejection.clear();
    if (commandLine.isEmpty()) {
        TLOG(LOG_INFO, "No command provided");
        m_rejection = NO_COMMAND_GIVEN;
        return false;
    }
    return parseSingleCommand(commandLine, logged);
}

bool CCommandLineParser::parseSingleCommand(const QString &commandLine, const QString &loggedLine)
{
    if (commandLine.startsWith(QLatin1Char('-')) || commandLine.startsWith(QLatin1Char('/'))) {
        QStringList parts = commandLine.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        // The first blank ends the keyword: "-set A=1 B=2" gives typed "-set", keyword "SET" and
        // parameters "A=1 B=2". A lone "-" gives an empty keyword, which the table does not hold,
        // so it is refused as unknown.
        const QString typed = parts.takeFirst();
        const QString keyword = typed.mid(1).trimmed().toUpper();
        const QString parameters = parts.join(QLatin1Char(' ')).trimmed();
        const auto found = m_keywordTable.constFind(keyword);
        if (found == m_keywordTable.constEnd()) {
            TLOG(LOG_INFO, QString("Command %1 is invalid").arg(CGlobal::escapeForLog(CCommand::maskArgument(keyword))));
            m_rejection = QString("Unknown command \"%1\"").arg(CCommand::shownWord(typed));
        } else {
            if (m_command)
                m_command->initCommand(found.value(), keyword, parameters);
            else
                m_command = new CCommand(found.value(), keyword, parameters, m_metadata);
            if (m_command->validateParameters())
                return true;
            m_rejection = m_command->rejection();
        }
    } else {
        TLOG(LOG_INFO, QString("Command %1 is invalid").arg(loggedLine));
        const QString first = commandLine.section(QLatin1Char(' '), 0, 0);
        m_rejection = QString("A command begins with \"-\" or \"/\": \"%1\"").arg(CCommand::shownWord(first));
    }
    TLOG(LOG_INFO, "at the end of the parseSingleCommand status is false");
    return false;
}

QString CCommandLineParser::rejection() const
{
    return m_rejection;
}

HSharedPtr CCommandLineParser::getCommand() const
{
    // A line refused for its prefix or keyword never reaches m_command, so the object of an
    // earlier accepted line can still be returned. The result of parse tells whether the latest
    // line was accepted.
    if (!m_command || !m_command->commandObject()->hasMember("command_name"))
        return HSharedPtr();
    return m_command->commandObject();
}
