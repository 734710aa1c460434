/*
 * Formats log records, appends them to the open files and collects the audited ones for the audit
 * log. write() looks up the file by key, lets the record style choose the layout, and adds the
 * very text it wrote to a buffer picked by audit type. A buffer that grows past the limit is
 * offered to the audit log, and kept for a later try when that cannot take it. m_auditBusy, set
 * around logEvent() and sendBuffer(), keeps records logged from inside them from starting another
 * hand-over.
 */
#include "loggerprivate.h"

#include "auditlog.h"
#include "global.h"
#include "logger.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QScopedValueRollback>

namespace {
const char kVersion[] = "4.2.0..KESTRIN_SVN_BRANCH.KESTRIN_SVN_VERSION.x64";
const int kMessageWidth = 100;
// Lines after a record's first: outside text that the wrap brings to the start of a line cannot
// pass for a record of its own.
const QString kContinuationIndent = QStringLiteral("  ");
// Counted in UTF-8 bytes, the version header at the head of the buffer included.
const int kAuditBufferLimit = 1024;

// The C locale keeps month names and am/pm English whatever the process locale is.
QString currentTimeText()
{
    return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

QString linesOf(const QStringList &pieces)
{
    QString text;
    for (const QString &piece : pieces)
        text += piece + QLatin1Char('\n');
    return text;
}

QString emptyCell(int width)
{
    // The borders take two characters on each side, as in wrapText(), so a cell of width 33 holds
    // 29 blanks.
    return QLatin1String("| ") + QString(width - 4, QLatin1Char(' ')) + QLatin1String(" |");
}
}

CLoggerPrivate::CLoggerPrivate(int headerWidth0, int headerWidth1, int recordStyle)
    : m_headerWidth{headerWidth0, headerWidth1}, m_recordStyle(recordStyle)
{
    // Padded to one less than both widths together, 122 characters for 33 and 90, and followed by
    // a blank line. appendAuditText() puts it at the head of each fresh buffer.
    m_versionHeader = (QLatin1String("Tamsel Version: ") + QLatin1String(kVersion))
                          .leftJustified(headerWidth0 + headerWidth1 - 1) +
                      QLatin1String("\n\n");
}

CLoggerPrivate::~CLoggerPrivate()
{
    closeAll();
    m_auditLog.reset();
}

bool CLoggerPrivate::addFile(const QString &key, const QString &displayName)
{
    // The key is also the path that is opened. A key already present is refused, so its open file
    // is neither replaced nor leaked.
    if (key.isEmpty() || m_files.contains(key))
        return false;
    auto *file = new QFile(key);
    if (!file->open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        delete file;
        return false;
    }
    const int width = m_headerWidth[0] + m_headerWidth[1];
    const QString stars = QString(width, QLatin1Char('*')) + QLatin1Char('\n');
    // With widths 33 and 90 the text is padded to 122 characters and the closing star makes 123,
    // the length of the star rows. A longer text is not cut; its line sticks out.
    auto boxLine = [width](const QString &text) {
        return (QLatin1String("*          ") + text).leftJustified(width - 1) + QLatin1String("*\n");
    };
    const QString box = stars + boxLine(displayName) + boxLine(currentTimeText()) +
                        boxLine(QLatin1String("Tamsel Version: ") + QLatin1String(kVersion)) + stars;
    file->write(box.toUtf8());
    file->flush();
    m_files.insert(key, file);
    return true;
}

void CLoggerPrivate::removeFile(const QString &key)
{
    delete m_files.take(key);
}

void CLoggerPrivate::closeAll()
{
    qDeleteAll(m_files);
    m_files.clear();
}

void CLoggerPrivate::write(const QString &key, int level, const QString &fileAndLine, const QString &message,
                           int auditType)
{
    QFile *file = m_files.value(key);
    // Without a file for the key the record is dropped altogether, its audit part included.
    if (!file)
        return;
    const QString tag = levelTag(level);
    const QString time = currentTimeText();
    const QString text = CGlobal::escapeForLog(message, CGlobal::LineBreaks::Keep);
    QString record;
    switch (m_recordStyle) {
    case CLogger::Columns:
        record = writeColumnsRecord(*file, tag, time, fileAndLine, text);
        break;
    case CLogger::Block:
        record = writeBlockRecord(*file, tag, time, fileAndLine, text);
        break;
    default:
        record = writeLineRecord(*file, tag, time, fileAndLine, text);
        break;
    }
    file->flush();
    if (auditType > 0) {
        appendAuditText(record, auditType);
        sendAuditBufferIfFull(auditType);
    }
}

QString CLoggerPrivate::writeLineRecord(QFile &file, const QString &tag, const QString &time,
                                        const QString &fileAndLine, const QString &message)
{
    QString record = tag + QLatin1String(" :: ") + time;
    if (!fileAndLine.isEmpty())
        record += QLatin1String(" :: [") + fileAndLine + QLatin1Char(']');
    QStringList pieces = wrapText(message, kMessageWidth, false);
    for (int i = 1; i < pieces.size(); ++i)
        pieces[i].prepend(kContinuationIndent);
    // The first piece follows the header on the same line. linesOf() ends each piece with a
    // newline, so the extra one leaves a blank line between records.
    record += QLatin1String(" :: ") + linesOf(pieces) + QLatin1Char('\n');
    file.write(record.toUtf8());
    return record;
}

QString CLoggerPrivate::writeBlockRecord(QFile &file, const QString &tag, const QString &time,
                                         const QString &fileAndLine, const QString &message)
{
    const QString record = tag + QLatin1Char(' ') + time + QLatin1Char(' ') + fileAndLine +
                           QLatin1String("  \n-- Message --\n") + linesOf(wrapText(message, kMessageWidth, false)) +
                           QLatin1Char('\n');
    file.write(record.toUtf8());
    return record;
}

QString CLoggerPrivate::writeColumnsRecord(QFile &file, const QString &tag, const QString &time,
                                           const QString &fileAndLine, const QString &message)
{
    const int leftWidth = m_headerWidth[0];
    const int rightWidth = m_headerWidth[1];
    // The left column has at least four rows: tag, time, source position and a blank cell. An
    // empty source position still takes one blank row.
    const QStringList left = wrapText(tag, leftWidth, true) + wrapText(time, leftWidth, true) +
                             wrapText(fileAndLine, leftWidth, true) + QStringList(emptyCell(leftWidth));
    const QStringList right = wrapText(message, rightWidth, true);
    QString record;
    // The shorter column is filled up with blank cells: with four rows on the left and six on the
    // right, rows five and six get a blank left cell.
    for (int row = 0; row < qMax(left.size(), right.size()); ++row)
        record += left.value(row, emptyCell(leftWidth)) + right.value(row, emptyCell(rightWidth)) +
                  QLatin1Char('\n');
    record += QString(leftWidth + rightWidth, QLatin1Char('=')) + QLatin1Char('\n');
    file.write(record.toUtf8());
    return record;
}

QString CLoggerPrivate::levelTag(int level)
{
    switch (level) {
    case LOG_INFO:
        return QStringLiteral("[INFO]");
    case LOG_WARN:
        return QStringLiteral("[WARN]");
    case LOG_ERROR:
        return QStringLiteral("[ERROR]");
    case LOG_DEBUG:
        return QStringLiteral("[DEBUG]");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

// Splits at line breaks first, then cuts each part every pieceWidth characters without regard to
// words: 250 characters at width 100 give pieces of 100, 100 and 50. Borders take four characters
// of a boxed line, so width must be above 4 there, or the position would not advance.
QStringList CLoggerPrivate::wrapText(const QString &text, int width, bool boxed)
{
    const int pieceWidth = boxed ? width - 4 : width;
    QStringList lines;
    // Pieces are taken by position: removing each from the front of the rest would copy the rest
    // every time, and a long line would take time growing with the square of its length.
    for (const QStringRef &part : text.splitRef(QLatin1Char('\n'))) {
        int from = 0;
        // Runs at least once, so an empty part still yields a line and blank lines in a message
        // survive. A part of exactly pieceWidth characters yields one piece, with no empty one
        // after it.
        do {
            const QString piece = part.mid(from, pieceWidth).trimmed().toString();
            lines << (boxed ? QLatin1String("| ") + piece.leftJustified(pieceWidth) + QLatin1String(" |") : piece);
            from += pieceWidth;
        } while (from < part.size());
    }
    return lines;
}

void CLoggerPrivate::logAuditEvent(const QString &message, int resultCode, const QString &component,
                                   bool installResult, int channelMask, int codeType)
{
    CAuditLog *auditLog = ensureAuditLog();
    // Records logged from inside logEvent() are still buffered, but wait for a later hand-over.
    QScopedValueRollback<bool> busy(m_auditBusy, true);
    auditLog->logEvent(message, resultCode, component, installResult, channelMask, codeType);
}

// Types 6 and 7 share one buffer. Types without a buffer give null, and appendAuditText() then
// leaves their records in the log file alone.
QByteArray *CLoggerPrivate::auditBuffer(int auditType)
{
    switch (auditType) {
    case 1:
        return &m_auditBuffer1;
    case 6:
    case 7:
        return &m_auditBuffer7;
    case 8:
        return &m_auditBuffer8;
    default:
        return nullptr;
    }
}

void CLoggerPrivate::appendAuditText(const QString &text, int auditType)
{
    QByteArray *buffer = auditBuffer(auditType);
    if (!buffer)
        return;
    if (buffer->isEmpty())
        buffer->append(m_versionHeader.toUtf8());
    buffer->append(text.toUtf8());
}

void CLoggerPrivate::sendAuditBufferIfFull(int auditType)
{
    // Type 6 shares buffer 7 but leaves the hand-over to type 7 records and flushes.
    const QByteArray *buffer = auditType == 6 ? nullptr : auditBuffer(auditType);
    // Exactly 1024 bytes still wait. After a failed hand-over the buffer keeps growing and is
    // offered again with the next record of its type.
    if (buffer && buffer->size() > kAuditBufferLimit)
        offerAuditBuffer(auditType);
}

void CLoggerPrivate::sendAuditBuffers()
{
    for (int auditType : {1, 7, 8})
        offerAuditBuffer(auditType);
}

// Callers pass only types that have a buffer of their own: 1, 7 or 8. The text is cleared only
// when sendBuffer() reports success; in every other case it stays for the next offer.
void CLoggerPrivate::offerAuditBuffer(int auditType)
{
    QByteArray *buffer = auditBuffer(auditType);
    if (buffer->isEmpty() || m_auditBusy || !m_auditLog || !m_auditLog->isReady())
        return;
    QScopedValueRollback<bool> busy(m_auditBusy, true);
    if (m_auditLog->sendBuffer(QString::fromUtf8(buffer->constData()), auditType))
        buffer->clear();
}

CAuditLog *CLoggerPrivate::ensureAuditLog()
{
    // While the constructor runs m_auditLog is still null, so anything logged from it is buffered
    // and not offered.
    if (!m_auditLog)
        m_auditLog = std::make_unique<CAuditLog>();
    return m_auditLog.get();
}
