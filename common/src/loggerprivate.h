/*
 * Declares the state behind one initialized logger: the open files by key, the widths and style
 * fixed at construction, and the audit text waiting to be sent. write() is the way in for records
 * and feeds the audit buffers itself, while audit events go straight to the audit log, which is
 * made when first needed.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class CAuditLog;
class QFile;

// The logger's files, record formats and audit buffers; used only by CLogger, under its lock.
class CLoggerPrivate : public QObject
{
    Q_OBJECT
public:
    CLoggerPrivate(int headerWidth0, int headerWidth1, int recordStyle);
    ~CLoggerPrivate() override;

    bool addFile(const QString &key, const QString &displayName);
    void removeFile(const QString &key);
    void closeAll();
    void write(const QString &key, int level, const QString &fileAndLine, const QString &message, int auditType);

    void logAuditEvent(const QString &message, int resultCode, const QString &component, bool installResult,
                       int channelMask, int codeType);
    void appendAuditText(const QString &text, int auditType);
    void sendAuditBufferIfFull(int auditType);
    void sendAuditBuffers();
    CAuditLog *ensureAuditLog();

    static QString levelTag(int level);
    static QStringList wrapText(const QString &text, int width, bool boxed);

private:
    QString writeLineRecord(QFile &file, const QString &tag, const QString &time, const QString &fileAndLine,
                            const QString &message);
    QString writeBlockRecord(QFile &file, const QString &tag, const QString &time, const QString &fileAndLine,
                             const QString &message);
    QString writeColumnsRecord(QFile &file, const QString &tag, const QString &time, const QString &fileAndLine,
                               const QString &message);
    QByteArray *auditBuffer(int auditType);
    void offerAuditBuffer(int auditType);

    // Null until ensureAuditLog() first runs; until then no buffer can be handed over.
    std::unique_ptr<CAuditLog> m_auditLog;
    // Owns the files through raw pointers: removeFile() and closeAll() delete them, so an entry
    // must not leave the table in another way.
    QHash<QString, QFile *> m_files;
    // Index 0 is the left column and index 1 the right, borders included.
    int m_headerWidth[2];
    int m_recordStyle;
    QString m_versionHeader;
    QByteArray m_auditBuffer1;
    QByteArray m_auditBuffer7;
    QByteArray m_auditBuffer8;
    // Set while the audit log runs: its own warnings must not start a second hand-over.
    bool m_auditBusy = false;
};
