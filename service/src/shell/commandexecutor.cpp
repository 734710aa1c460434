/*
 * Holds the flags and the borrowed metadata pointer that executors share, and sends their messages
 * to console and log.
 */
#include "commandexecutor.h"

#include <stdexcept>

#include "global.h"
#include "logger.h"

CCommandExecutor::CCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata)
    : m_autoMode(autoMode), m_silent(silent), m_metadata(metadata)
{
}

void CCommandExecutor::displayMessage(const QString &text, bool simplify, bool newline, int type, int auditType)
{
    if (text.isEmpty())
        return;
    // The simplified text, trimmed and with runs of whitespace reduced to one space, is also what
    // gets logged. Either flag silences the console only.
    const QString shown = simplify ? text.simplified() : text;
    if (!m_autoMode && !m_silent)
        CGlobal::printToConsole(shown, newline);
    switch (type) {
    case 0:
        TLOG_AUDIT(LOG_INFO, shown, auditType);
        break;
    case 1:
        TLOG(LOG_ERROR, shown);
        break;
    case 2:
        TLOG(LOG_WARN, shown);
        break;
    default:
        break;
    }
}

bool CCommandExecutor::isCommandAllowed()
{
    throw std::runtime_error("isCommandAllowed() is not implemented");
}
