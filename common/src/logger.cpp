/*
 * Guards every use of the open log files and audit buffers with one lock and passes each call on
 * to d, the object that holds them. Nothing is written before init() creates d, and files are
 * added after it, since a second init() throws away the files of the first. The lock has to be
 * recursive: the audit log logs through the same logger while a call from here still holds it.
 */
#include "logger.h"

#include "loggerprivate.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <utility>

CLogger::CLogger() : CLogger(QStringLiteral("General"), true, Line) {}

CLogger::CLogger(const QString &name, bool fileAndLine, int recordStyle)
    : m_name(name), m_recordStyle(recordStyle), m_fileAndLine(fileAndLine)
{
}

CLogger::~CLogger()
{
    QMutexLocker locker(&m_lock);
    // The audit log logs while it is torn down; those calls must find no files.
    delete std::exchange(d, nullptr);
}

bool CLogger::init()
{
    QMutexLocker locker(&m_lock);
    // Audit text still buffered goes with the old object. d is already null while that one is
    // destroyed, so records logged meanwhile are dropped.
    delete std::exchange(d, nullptr);
    d = new CLoggerPrivate(m_headerWidth[0], m_headerWidth[1], m_recordStyle);
    return true;
}

bool CLogger::addLogFile(const QString &key, const QString &displayName)
{
    QMutexLocker locker(&m_lock);
    return d && d->addFile(key, displayName);
}

void CLogger::removeLogFile(const QString &key)
{
    QMutexLocker locker(&m_lock);
    if (d)
        d->removeFile(key);
}

void CLogger::log(const QString &key, int level, const QByteArray &sourceFile, int line, const QString &message,
                  int auditType)
{
    if (level == LOG_DEBUG && !m_debug)
        return;
    // An explicit type wins: a warning with type 1 keeps it, one with type 0 becomes type 7, and
    // an info record with type 0 is not audited.
    if (auditType == 0 && (level == LOG_WARN || level == LOG_ERROR))
        auditType = kAuditServiceLog;
    QMutexLocker locker(&m_lock);
    if (!d)
        return;
    QString fileAndLine;
    if (m_fileAndLine)
        fileAndLine = QFileInfo(QString::fromUtf8(sourceFile.constData())).fileName() + QLatin1Char(':') +
                      QString::number(line);
    d->write(key, level, fileAndLine, message, auditType);
}

void CLogger::logAuditEvent(const QString &message, int resultCode, const QString &component, bool installResult,
                            int channelMask, int codeType)
{
    QMutexLocker locker(&m_lock);
    if (d)
        d->logAuditEvent(message, resultCode, component, installResult, channelMask, codeType);
}

void CLogger::flushAuditLog()
{
    QMutexLocker locker(&m_lock);
    if (!d)
        return;
    // Buffers can be handed over only once the audit log exists, so it is created here rather than
    // left to the first audit event.
    d->ensureAuditLog();
    d->sendAuditBuffers();
}

void CLogger::setDebug(bool debug)
{
    m_debug = debug;
}

bool CLogger::isDebug() const
{
    return m_debug;
}

void CLogger::setRecordStyle(int recordStyle)
{
    m_recordStyle = recordStyle;
}

int CLogger::recordStyle() const
{
    return m_recordStyle;
}

void CLogger::setHeaderWidth(int index, int width)
{
    if (index == 0 || index == 1)
        m_headerWidth[index] = width;
}

int CLogger::headerWidth(int index) const
{
    return index == 0 || index == 1 ? m_headerWidth[index] : 0;
}
