#include "global.h"

#include "logger.h"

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
    return elapsed < 0 ? elapsed + 86400000 : elapsed;
}

void CGlobal::log(int level, const char *sourceFile, int line, const QString &message, int auditType)
{
    if (g_logger)
        g_logger->log(g_logFileKey, level, QByteArray(sourceFile), line, message, auditType);
}

QString CGlobal::shellQuote(const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
