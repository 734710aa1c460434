// The security utility's shared steps: quoting, listing, running rpm and the shell, store copies.
#include "securityutilitysupport.h"

#include "global.h"
#include "globalconstants.h"
#include "logger.h"
#include "packageconstants.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace securityutility {

namespace {
// Applies to runTimed only, 300 seconds in all; runShell passes -1 instead and so waits without a
// limit.
const int kRpmWaitMs = 300000;
} // namespace

QString quoted(const QString &value)
{
    return CGlobal::shellQuote(value);
}

QString quotedJoin(const QStringList &values)
{
    QStringList words;
    for (const QString &value : values)
        words << quoted(value);
    return words.join(' ');
}

QStringList listFiles(const QString &directory, const QStringList &patterns)
{
    return QDir(directory).entryList(patterns, QDir::Files | QDir::CaseSensitive, QDir::Unsorted);
}

int runShell(const QString &directory, const QString &command, QString &output)
{
    QByteArray standardOutput;
    QByteArray errorOutput;
    int exitCode = -1;
    // When the command could not run, the caller's output keeps its earlier content. Standard
    // error is collected but dropped.
    if (!CGlobal::runProcess(directory, "sh", {"-c", command}, standardOutput, errorOutput, exitCode, -1))
        return -1;
    output = QString::fromUtf8(standardOutput);
    return exitCode;
}

QString rpmCommandLine(const QStringList &arguments)
{
    // Arguments are joined without quoting. runRpm uses this text for its log lines only and hands
    // the process the argument list itself.
    return (QStringList(RPM_COMMAND) + arguments).join(' ');
}

QString packageOnInput(const QString &queryOption, const QString &packagePath)
{
    // The shell opens the package for the redirection, so rpm sees just "-". Only the path is
    // quoted; the query option enters the command as it stands.
    return RPM_COMMAND + ' ' + queryOption + " - < " + quoted(packagePath);
}

QString packageQuery(const QString &packagePath)
{
    return packageOnInput(RPM_QUERY_PACKAGE_INFO_OPTION, packagePath);
}

bool runTimed(const QString &commandLine, const QString &program, const QStringList &arguments, QString &output,
              int &exitCode)
{
    TLOG(LOG_DEBUG, QString("command : [%1]").arg(commandLine));
    QByteArray standardOutput;
    QByteArray errorOutput;
    if (!CGlobal::runProcess(QString(), program, arguments, standardOutput, errorOutput, exitCode, kRpmWaitMs)) {
        // The runner does not tell the two apart; a program that is not there cannot start.
        if (QStandardPaths::findExecutable(program).isEmpty())
            TLOG(LOG_ERROR, "Process start failed with command : " + commandLine);
        else
            TLOG(LOG_ERROR, QString("RPM query [%1] timed out").arg(commandLine));
        return false;
    }
    // The newline keeps the last line of output apart from the first error line. A nonzero exit
    // status still returns true, so callers must check exitCode as well.
    output = QString::fromUtf8(standardOutput + '\n' + errorOutput).trimmed();
    return true;
}

bool runRpm(const QStringList &arguments, QString &output, int &exitCode)
{
    return runTimed(rpmCommandLine(arguments), RPM_COMMAND, arguments, output, exitCode);
}

bool copyFromStore(const QString &name, const QString &destination, bool replace)
{
    if (replace)
        CGlobal::removeFile(destination);
    const QString source = kStorePrefix + name;
    // QFile::copy does not overwrite, so without replace an existing destination makes this false.
    return QFile::exists(source) && QFile::copy(source, destination);
}

bool lookUpInstalledKey(const QString &directory, const QString &identifier, QString &command, QString &keyName)
{
    // The -e keeps an identifier that starts with a dash from being read as an option.
    command = RPM_COMMAND + ' ' + RPM_QUERY_ALL_GREP + " -F -e " + quoted(identifier);
    QString output;
    if (runShell(directory, command, output) != 0)
        return false;
    // Output "a\nb\n" becomes "a b".
    keyName = output.replace('\n', ' ').trimmed();
    return true;
}

} // namespace securityutility
