/*
 * Opens the database and makes a directory named after the version. Opening prepares the data
 * directory first, then the connection pool, then the tables; the log file is added only when a
 * logger exists.
 */
#include "global.h"
#include "globalconstants.h"

#include "dbconnectionpool.h"
#include "hintent.h"
#include "hintentjson.h"
#include "logger.h"

#include <QCoreApplication>

const char CGlobal::kDatabasePath[] = "/opt/tamsel/vital/tamsel.pdb";

int CGlobal::openDatabase()
{
    // The database holds credentials: it lives in the owner-only data directory.
    createMetadataDirectory();
    CDBConnectionPool::getInstance()->initialize(QString::fromLatin1(kDatabasePath));
    CHIntent::createTables();
    if (g_logger)
        g_logger->addLogFile(g_logDir.filePath(QStringLiteral("database.log")), QStringLiteral("Database Log"));
    return 0;
}

int CGlobal::createVersionDirectory()
{
    // A version of 1.2.3 gives 1_2_3, created beside the program's own directory.
    const QString name = QString::fromLatin1(TAMSEL_VERSION).replace(QLatin1Char('.'), QLatin1Char('_'));
    const bool made = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../")).mkpath(name);
    TLOG(LOG_INFO, made ? QStringLiteral("Dir created") : QStringLiteral("Dir not created"));
    return made ? 0 : 1;
}
