#include "logger.h"

// Placeholder until the logger lands: records are dropped.
CLogger::CLogger() = default;
CLogger::CLogger(const QString &name, bool fileAndLine, int recordStyle)
    : m_name(name), m_recordStyle(recordStyle), m_fileAndLine(fileAndLine) {}
CLogger::~CLogger() = default;
bool CLogger::init() { return true; }
bool CLogger::addLogFile(const QString &, const QString &) { return false; }
void CLogger::removeLogFile(const QString &) {}
void CLogger::log(const QString &, int, const QByteArray &, int, const QString &, int) {}
void CLogger::logAuditEvent(const QString &, int, const QString &, bool, int, int) {}
void CLogger::flushAuditLog() {}
