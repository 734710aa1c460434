#pragma once

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>

#include "global.h"

class CLoggerPrivate;

enum LogLevel { LOG_INFO = 0, LOG_WARN = 1, LOG_ERROR = 2, LOG_DEBUG = 3 };

// The audit type of a service-log record, buffered for the controller's event recorder; warnings
// and errors logged without a type of their own are audited so.
const int kAuditServiceLog = 7;

// The process-wide logger; every diagnostic of the agent goes through log().
class CLogger
{
public:
    enum LogRecordStyle { Columns = 1, Block = 2, Line = 3 };

    CLogger();
    CLogger(const QString &name, bool fileAndLine, int recordStyle);
    ~CLogger();

    bool init();
    bool addLogFile(const QString &key, const QString &displayName);
    void removeLogFile(const QString &key);
    void log(const QString &key, int level, const QByteArray &sourceFile, int line, const QString &message,
             int auditType = 0);
    void logAuditEvent(const QString &message, int resultCode, const QString &component, bool installResult,
                       int channelMask, int codeType);
    void flushAuditLog();

    // Style and widths reach the files only through init().
    void setDebug(bool debug);
    bool isDebug() const;
    void setRecordStyle(int recordStyle);
    int recordStyle() const;
    void setHeaderWidth(int index, int width);
    int headerWidth(int index) const;

private:
    CLogger(const CLogger &) = delete;
    CLogger &operator=(const CLogger &) = delete;

    CLoggerPrivate *d = nullptr;
    QString m_name;
    int m_recordStyle = Line;
    int m_headerWidth[2] = {33, 90};
    bool m_debug = false;
    bool m_fileAndLine = true;
    QRecursiveMutex m_lock;
};

// One record on the process-wide logger, with the caller's file and line.
#define TLOG(level, message) CGlobal::log((level), __FILE__, __LINE__, (message))
#define TLOG_AUDIT(level, message, auditType) CGlobal::log((level), __FILE__, __LINE__, (message), (auditType))
