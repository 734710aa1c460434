/*
 * Turns an installer's exit code into a return code, a message identifier and a reboot flag, and
 * finds the installer inside an RPM package. For an RPM package that exits with 0,
 * evaluateInstallerExit checks the marker file and, without one, follows a chain: the package
 * query gives the name, the name gives a directory, and the component.xml there gives the answer.
 * The search for the entry point is separate from this; it lists the package's files and picks one
 * by its ending.
 */
#include "install.h"

#include "global.h"
#include "logger.h"
#include "packageconstants.h"
#include "securityutilitysupport.h"
#include "serviceconstants.h"
#include "streamtail.h"

#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <iterator>

namespace {

// The file's existence is the whole signal; its content is not read.
const QString kRebootMarker = QStringLiteral("/var/zem/norvale-rpm-reboot-required");
const QString kComponentDescriptions = QStringLiteral("/usr/share/pellithupdate/");
const QString kComponentDescription = QStringLiteral("component.xml");
// Thirty seconds, applied to each rpm query on its own.
const int kRpmQueryTimeoutMs = 30000;
// A package's file list is read whole up to this size (a firmware package lists a handful of files).
const int kRpmListingBytes = 1024 * 1024;
const int kRpmErrorBytes = 4096;
const QString kShell = QStringLiteral("sh");
const QString kShellCommandOption = QStringLiteral("-c");
const QString kRpmListFilesOption = QStringLiteral("-qlp");
// Installer exit codes that ask for a reboot: an RPM package's, and any other installer's.
const int kRpmRebootExit = 1;
const int kRebootExits[] = {3, 7};
// The exit code an RPM package's result is read from when a reboot is needed.
const int kRpmRebootResult = 2;

// The package's query log beside it: its ".rpm" ending becomes ".log" (a path without that
// ending gets ".log" appended, so the log never takes the package's own place).
QString queryLogPath(const QString &packagePath)
{
    // The ending is matched case-sensitively: fw.rpm gives fw.log, while fw.RPM gives fw.RPM.log.
    const QString rpmEnding = QStringLiteral(".rpm");
    const QString base = packagePath.endsWith(rpmEnding) ? packagePath.chopped(rpmEnding.size()) : packagePath;
    return base + QStringLiteral(".log");
}

// The text after ":" on the first line that holds "Name".
QString packageName(const QString &queryOutput)
{
    // A line "Name : fw-nic" gives "fw-nic". Without such a line the result is empty.
    for (const QString &line : queryOutput.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("Name")))
            return line.section(QLatin1Char(':'), 1).trimmed();
    return QString();
}

} // namespace

// The table for installers that are not RPM packages. Here 2 means already up to date, whereas the
// RPM table reads 2 as a needed reboot, so the two cannot be exchanged.
void CInstall::getResultForExitCode(int exitCode, int *returnCode, QString *messageId)
{
    switch (exitCode) {
    case 0: *returnCode = 0; *messageId = RESULT_SUCCESS; break;
    case 1: *returnCode = 1; *messageId = RESULT_SYSTEM_RESET_REQUIRED; break;
    case 2: *returnCode = 2; *messageId = RESULT_ALREADY_UP_TO_DATE; break;
    default: *returnCode = -1; *messageId = RESULT_UPDATE_FAILED;
    }
}

void CInstall::getResultForRpmExitCode(int exitCode, int *returnCode, QString *messageId)
{
    switch (exitCode) {
    case 0: *returnCode = 0; *messageId = RESULT_SUCCESS; break;
    case kRpmRebootResult: *returnCode = 1; *messageId = RESULT_SYSTEM_RESET_REQUIRED; break;
    default: *returnCode = -1; *messageId = RESULT_UPDATE_FAILED;
    }
}

// Sets *rebootRequired to true or leaves it alone, never to false, so the caller has to initialise
// it.
void CInstall::evaluateInstallerExit(int exitCode, bool rpmPackage, const QString &packagePath,
                                     bool *rebootRequired, int *returnCode, QString *messageId)
{
    if (exitCode == -1) {
        *returnCode = -1;
        *messageId = RESULT_UPDATE_FAILED;
        return;
    }
    if (!rpmPackage) {
        if (std::find(std::begin(kRebootExits), std::end(kRebootExits), exitCode) != std::end(kRebootExits))
            *rebootRequired = true;
        getResultForExitCode(exitCode, returnCode, messageId);
        return;
    }
    if (exitCode == kRpmRebootExit)
        *rebootRequired = true;
    if (exitCode == 0) {
        // The marker is removed once seen; left behind, it would make the next RPM package that
        // exits with 0 ask for a reboot as well.
        const bool marked = QFile::exists(kRebootMarker);
        if (marked)
            QFile::remove(kRebootMarker);
        // A marker settles the question without a query. Exit code 0 then becomes 2, which the RPM
        // table turns into return code 1 and the reset message.
        if (marked || isRpmRebootRequired(packagePath))
            exitCode = kRpmRebootResult;
    }
    getResultForRpmExitCode(exitCode, returnCode, messageId);
}

// Each failure on the way, from the query to an unreadable description, is logged and answered
// with false, so a reboot is reported only on an explicit "yes".
bool CInstall::isRpmRebootRequired(const QString &packagePath)
{
    const QString logPath = queryLogPath(packagePath);
    int exitCode = -1;
    // The call's result and the exit code are tested separately, since a query that ran can still
    // have failed.
    if (!CGlobal::runProcessToFile(QString(), kShell, {kShellCommandOption, securityutility::packageQuery(packagePath)},
                                   logPath, exitCode, kRpmQueryTimeoutMs, true)
        || exitCode != 0) {
        TLOG(LOG_ERROR, "rpm -qpi command execution failed");
        return false;
    }
    QString output;
    if (!CGlobal::readFile(output, logPath)) {
        TLOG(LOG_ERROR, QString("read from file [%1] failed").arg(logPath));
        return false;
    }
    // The name becomes a directory name: a package cannot lead it elsewhere.
    const QString name = packageName(output);
    if (!CGlobal::isPlainFileName(name)) {
        TLOG(LOG_ERROR, QString("Package name [%1] is not a plain file name").arg(CGlobal::escapeForLog(name)));
        return false;
    }
    // The case does not matter, so "YES" counts too; the empty text of a missing file or value
    // does not.
    return readRebootRequired(kComponentDescriptions + name).compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

QString CInstall::readRebootRequired(const QString &directory)
{
    QFile file(directory + QLatin1Char('/') + kComponentDescription);
    if (!file.open(QIODevice::ReadOnly)) {
        TLOG(LOG_ERROR, "Failed to open component.xml file");
        return QString();
    }
    const QString value = parseRebootRequired(file.readAll());
    if (value.isEmpty())
        TLOG(LOG_ERROR, "reboot value is empty in component.xml");
    return value;
}

// Reads the XML as a stream and returns the first match; malformed input before it ends the loop
// and gives an empty text. For component > installation > reboot_required the depths are 1, 2 and
// 3: installationDepth becomes 2, and the element at 3 is its direct child, so its "value" is
// returned.
QString CInstall::parseRebootRequired(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    int installationDepth = 0;
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            // Compares the depth of the closing element before lowering it. When installation
            // closes at depth 2, installationDepth returns to 0, so a reboot_required after it is
            // not taken.
            if (depth-- == installationDepth)
                installationDepth = 0;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        // An installation nested inside another is not recorded, as the outer one still sets the
        // depth.
        if (!installationDepth && reader.name() == QLatin1String("installation"))
            installationDepth = depth;
        else if (installationDepth && depth == installationDepth + 1 && reader.name() == QLatin1String("reboot_required"))
            return reader.attributes().value(QLatin1String("value")).toString();
    }
    return QString();
}

// The output arguments are written only when 0 is returned.
int CInstall::findRpmEntryPoint(const QString &packagePath, QString *ending, QString *entryPoint)
{
    // The escaped path is for log records; the query gets the original one.
    const QString shownPath = CGlobal::escapeForLog(packagePath);
    CStreamTail output(kRpmListingBytes);
    // Errors are collected apart from the listing, so that a warning line cannot be mistaken for a
    // file name.
    CStreamTail errors(kRpmErrorBytes);
    CGlobal::OutputStreams streams(output, &errors);
    int exitCode = -1;
    if (!CGlobal::runProcessStreamed(QString(), kShell,
                                     {kShellCommandOption, securityutility::packageOnInput(kRpmListFilesOption, packagePath)},
                                     streams, exitCode, kRpmQueryTimeoutMs)) {
        TLOG(LOG_ERROR, QString("Firmware RPM's ulvaansetup determination has failed for the package %1").arg(shownPath));
        return 1;
    }
    if (exitCode != 0) {
        TLOG(LOG_ERROR, QString("%1 failed ").arg(RPM_COMMAND + QLatin1Char(' ') + kRpmListFilesOption + QLatin1Char(' ') + shownPath));
        return 1;
    }
    // Any name of the listing may be the entry point: a listing cut at its start is not searched.
    if (!output.isWhole()) {
        TLOG(LOG_ERROR, QString("The file list of the package %1 is longer than %2 bytes").arg(shownPath).arg(kRpmListingBytes));
        return 1;
    }
    if (!pickRpmEntryPoint(QString::fromUtf8(output.bytes()).split(QLatin1Char('\n')), ending, entryPoint)) {
        TLOG(LOG_ERROR, QString("Firmware RPM's entry point is missing in the package %1.").arg(shownPath));
        return 1;
    }
    return 0;
}

bool CInstall::pickRpmEntryPoint(const QStringList &names, QString *ending, QString *entryPoint)
{
    // The kinds in the order they are preferred; within a kind the last listed name wins.
    struct Kind {
        QString ending;
        QString unless1;
        QString unless2;
    };
    const Kind kinds[] = {
        {QStringLiteral("setup"), QStringLiteral(".setup"), QStringLiteral("ulvaansetup")},
        {QStringLiteral(".setup"), QString(), QString()},
        {QStringLiteral("ulvaansetup"), QStringLiteral(".ulvaansetup"), QString()},
        {QStringLiteral(".ulvaansetup"), QString(), QString()},
    };
    for (const Kind &kind : kinds) {
        QString found;
        for (const QString &listed : names) {
            const QString name = listed.trimmed();
            // An empty exclusion has to be tested for first, because each name ends with the empty
            // text and would be rejected.
            if (name.endsWith(kind.ending) && (kind.unless1.isEmpty() || !name.endsWith(kind.unless1))
                && (kind.unless2.isEmpty() || !name.endsWith(kind.unless2)))
                found = name;
        }
        if (!found.isEmpty()) {
            *ending = kind.ending;
            *entryPoint = found;
            return true;
        }
    }
    return false;
}
