// The logging macros expand with logger.h alone: what they call is declared by what it includes.
#include "logger.h"

void headerCheckLoggerMacros()
{
    TLOG(LOG_INFO, QString());
    TLOG_AUDIT(LOG_WARN, QString(), kAuditServiceLog);
}
