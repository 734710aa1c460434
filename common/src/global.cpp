/*
 * Sets the agent's fixed directories, times operations, runs the global logger and prepares text
 * for logs and shell commands. initLogging sets the directories first, then startGlobalLogger
 * installs the event recorder, creates the logger and picks its file. The chosen path is kept in
 * g_logFileKey, which log passes with each record. The state is static and unlocked.
 */
#include "global.h"

#include "glarunerecorder.h"
#include "logger.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <cstdio>

QDir CGlobal::g_logDir{QString()};
QDir CGlobal::g_tempDir{QString()};
QDir CGlobal::g_legacyDataDir{QString()};
QTime CGlobal::g_operationTimer;
bool CGlobal::g_serviceMode = false;
bool CGlobal::g_useEsxiComponentBundle = true;
bool CGlobal::m_isEsxi700 = false;
bool CGlobal::m_gatherLogsAtExit = false;
CLogger *CGlobal::g_logger = nullptr;
QString CGlobal::g_logFileKey;

namespace {
const char kAgentTmpDir[] = "/opt/tamsel/tmp";
const char kSystemTmpDir[] = "/tmp";
}

bool CGlobal::isServiceMode()
{
    return g_serviceMode;
}

bool CGlobal::initLogDirectory()
{
    g_logDir.setPath(kAgentTmpDir);
    return initTempDirectory();
}

bool CGlobal::initTempDirectory()
{
    g_tempDir.setPath(kAgentTmpDir);
    return true;
}

bool CGlobal::initLegacyDataDirectory()
{
    g_legacyDataDir.setPath("/opt/ulvaan");
    // The result is /opt/ulvaan/ulvaantamsel.
    g_legacyDataDir.setPath(g_legacyDataDir.filePath("ulvaantamsel"));
    return true;
}

bool CGlobal::getTmpPath(QString &path)
{
    path = kSystemTmpDir;
    return true;
}

bool CGlobal::getEngineTmpPath(QString &path)
{
    return getTmpPath(path);
}

int CGlobal::operationElapsedMs()
{
    if (g_operationTimer.isNull())
        return 0;
    // A time-of-day stopwatch: the reading wraps at midnight.
    const int elapsed = g_operationTimer.msecsTo(QTime::currentTime());
    // A start at 23:59:59 read at 00:00:01 gives -86398000, and adding a day's 86400000 ms yields
    // 2000. Whole days are not counted.
    return elapsed < 0 ? elapsed + 86400000 : elapsed;
}

void CGlobal::initLogging(const QString &baseName)
{
    if (initLogDirectory())
        startGlobalLogger(baseName);
}

void CGlobal::startGlobalLogger(const QString &baseName)
{
    // A running logger stays as it is, so the base name of the first call holds until the logger
    // is deleted.
    if (g_logger)
        return;
    // The client keeps just a pointer and does not own the recorder, so the object must outlive
    // this call.
    static CGlaruneRecorder recorder;
    CGlaruneClient::setInstance(&recorder);
    g_logger = new CLogger(QStringLiteral("Global"), true, CLogger::Line);
    if (!g_logger->init()) {
        std::fputs("ERROR :: Failed to initialize the global logger\n", stdout);
        std::fflush(stdout);
        return;
    }
    g_logFileKey = selectLogFile(g_logDir.path(), baseName);
    g_logger->addLogFile(g_logFileKey, QStringLiteral("Tamsel Log"));
}

QString CGlobal::selectLogFile(const QString &dirPath, const QString &baseName)
{
    const QDir dir(dirPath);
    const QString candidate = dir.filePath(baseName + QLatin1String("_1.log"));
    if (!dir.exists())
        return candidate;

    // Unanchored on purpose: both base names share one pattern, and the name filter keeps them apart.
    static const QRegularExpression numberPattern(QStringLiteral("tamsel[service]*_(\\d+).log"));
    // Keys sort by number, so 10 comes after 9, which sorting the names as text would not give.
    QMap<quint32, QString> numbered;
    for (const QString &name : dir.entryList({baseName + QLatin1String("_*.log")}, QDir::Files)) {
        const QRegularExpressionMatch match = numberPattern.match(name);
        if (match.hasMatch())
            numbered.insert(match.captured(1).toUInt(), name);
    }
    if (numbered.isEmpty())
        return candidate;

    // The wider type keeps the later + 1 from wrapping when the number is the largest quint32.
    const quint64 newest = numbered.lastKey();
    if (QFileInfo(dir.filePath(numbered.last())).size() <= 9999999)
        return dir.filePath(numbered.last());
    // If files 3, 4 and 5 exist and 5 holds 10000000 bytes or more, 3 and 4 are removed, 5 stays
    // as the previous log and the result ends in _6.log. take drops the map entry even if the file
    // cannot be removed, so the loop still ends.
    while (numbered.size() > 1)
        QFile::remove(dir.filePath(numbered.take(numbered.firstKey())));
    return dir.filePath(QStringLiteral("%1_%2.log").arg(baseName).arg(newest + 1));
}

void CGlobal::deleteGlobalLogger()
{
    delete g_logger;
    // Clearing the pointer turns log into a no-op and lets startGlobalLogger create a new logger.
    g_logger = nullptr;
}

void CGlobal::stopGlobalLogger()
{
    if (g_logger)
        deleteGlobalLogger();
}

void CGlobal::log(int level, const char *sourceFile, int line, const QString &message, int auditType)
{
    if (g_logger)
        g_logger->log(g_logFileKey, level, QByteArray(sourceFile), line, message, auditType);
}

QString CGlobal::getInstallationGuid()
{
    return QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
}

QString CGlobal::escapeForLog(const QString &text, LineBreaks lineBreaks)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        // An escape character becomes \x1b. Two hex digits are enough because the control category
        // ends at U+009F. Backslashes pass unchanged, so the result cannot be decoded back
        // reliably.
        const ushort code = c.unicode();
        if (code == '\n')
            escaped += lineBreaks == LineBreaks::Keep ? QStringLiteral("\n") : QStringLiteral("\\n");
        else if (code == '\r')
            escaped += QLatin1String("\\r");
        else if (c.category() == QChar::Other_Control && code != '\t')
            escaped += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

QString CGlobal::shellQuote(const QString &value)
{
    QString quoted = value;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'. An empty value becomes '', which still
    // counts as an argument.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
