/*
 * Gives the program up to 30 seconds and returns its standard output followed by its error text.
 */
#include "sqlitecli.h"

#include <QProcess>

QString sqliteCli(const QString &databasePath, const QString &sql)
{
    QProcess cli;
    cli.start(QStringLiteral("sqlite3"), {databasePath, sql});
    cli.waitForFinished(30000);
    return QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError()).trimmed();
}
