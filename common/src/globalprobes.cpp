/*
 * Answers questions about the host and about update packages: versions, controller presence,
 * uptime, disk space, server generation and which component file to install. The host probes run a
 * command, parse its text or status and report failure through the return value. The self-update
 * check keeps its first conclusive answer in two static flags until resetSelfUpdateBuildCheck
 * clears them. findComponentFile builds on isVmwareEsxi, and isNewerSelfUpdateBuild on
 * offeredVersion and isVersion420.
 */
#include "global.h"

#include "globalconstants.h"
#include "logger.h"
#include "messageid.h"

#include <QRegExp>

bool CGlobal::g_controllerDetected = true;
bool CGlobal::g_selfUpdateChecked = false;
bool CGlobal::g_selfUpdateNewer = false;
// A grep pattern and not plain text: it matches two ids next to each other on one line, for
// example f1e2:3e05 f1e2:00e6.
QString CGlobal::g_controllerPciPattern = "f1e2:3e0[0-9a-f] f1e2:00e[4-7]";
CGlobal::OfflineLogUploader CGlobal::g_offlineLogUploader = nullptr;

namespace {
const int kProbeWaitMs = 30000;
const int kDmidecodeWaitMs = 300000;
const int kDebrandedBuild = 800;

struct Version
{
    int major;
    int minor;
    int third;
};

// "major.minor.third[-build]"; a part that is not a number reads 0.
Version parseVersion(const QString &text)
{
    const QStringList parts = text.split('.');
    // value() gives an empty text for a missing part, which reads 0 as well: 4.2.1-77 gives 4, 2,
    // 1 and 4.2 gives 4, 2, 0.
    return {parts.value(0).toInt(), parts.value(1).toInt(), parts.value(2).section('-', 0, 0).toInt()};
}

bool matchesWildcard(const QString &name, const char *pattern)
{
    return QRegExp(pattern, Qt::CaseInsensitive, QRegExp::Wildcard).exactMatch(name);
}

QString firstMatching(const QStringList &names, const char *pattern)
{
    for (const QString &name : names) {
        if (matchesWildcard(name, pattern))
            return name;
    }
    return QString();
}

// The version offered by a self-update package name: after "tamsel-", before ".linux".
QString offeredVersion(const QString &packagePath)
{
    const QString name = CGlobal::getFileNameFromPath(packagePath);
    const QString marker = "tamsel-";
    const int start = name.indexOf(marker);
    if (start < 0)
        return QString();
    // For tamsel-4.2.0-900.linux.trux64 the version starts at 7 and comes out as 4.2.0-900. A
    // second marker in the name ends it earlier; without .linux, left(-1) returns the whole rest.
    const int from = start + marker.size();
    const int end = name.indexOf(marker, from);
    const QString version = name.mid(from, end < 0 ? -1 : end - from);
    return version.left(version.indexOf(".linux"));
}
} // namespace

// Compares number by number, so 4.10.0 is above 4.2.0. The build is left out: 4.2.0-900 is not
// above.
bool CGlobal::isVersionAbove420(const QString &version)
{
    const Version v = parseVersion(version);
    TLOG(LOG_INFO, QString("major = %1 minor=%2 submajor=%3 ").arg(v.major).arg(v.minor).arg(v.third));
    return v.major > 4 || (v.major == 4 && v.minor > 2) || (v.major == 4 && v.minor == 2 && v.third > 0);
}

bool CGlobal::isVersion420(const QString &version)
{
    const Version v = parseVersion(version);
    return v.major == 4 && v.minor == 2 && v.third == 0;
}

void CGlobal::detectMakerPciDevice()
{
    // A pipeline has the status of its last command, so 0 means that grep found the pattern; an
    // lspci that prints nothing counts as not detected.
    const QString command = "lspci -p | grep " + shellQuote(g_controllerPciPattern) + " > /dev/null";
    g_controllerDetected = executeSystemCommand(command, false) == 0;
}

bool CGlobal::isOstrelVibInstalled()
{
    return executeSystemCommand("esxcli software vib get -n ostrel > /dev/null 2>&1", true) == 0;
}

// product is filled in even when the result is false; version is set only on success. The output
// VMware ESXi 6.7.0 build-1 is split at blanks, and the third word, 6.7.0, is the version.
bool CGlobal::isVmwareEsxi(QString &product, QString &version)
{
    product = "VMware ESXi";
    QByteArray output;
    // Read through a pipe: no scratch file in a shared directory.
    if (!runProcessForOutput(QString(), "vmware", {"-v"}, output, kProbeWaitMs) || output.isEmpty())
        return false;
    const QStringList words = QString::fromUtf8(output).split(' ');
    if (words.size() <= 2)
        return false;
    version = words[2];
    return true;
}

bool CGlobal::getSystemUptime(QDateTime &bootTime)
{
    const QString path = g_logDir.filePath("uptime.txt");
    // Error text lands in the same file as the answer; the number check below then turns it away.
    const QString command = "esxcli system stats uptime get > " + shellQuote(path) + " 2>&1";
    TLOG(LOG_INFO, QString("Executing the command %1").arg(command));
    if (executeSystemCommand(command, true) != 0) {
        TLOG(LOG_ERROR, QString("system call failed to execute %1 command").arg(command));
        return false;
    }
    QString content;
    if (!readFile(content, path)) {
        TLOG(LOG_ERROR, QString("Failed to read contents from file %1").arg(path));
        return false;
    }
    bool ok = false;
    // The command answers in microseconds: 5000000 puts the boot time 5000 ms before now.
    const qint64 uptimeUs = content.trimmed().toLongLong(&ok);
    // An answer that is no number is no uptime, not a boot just now.
    if (!ok || uptimeUs < 0) {
        TLOG(LOG_ERROR, QString("The host's uptime [%1] is not a number").arg(escapeForLog(content.trimmed())));
        return false;
    }
    // To the millisecond, so that a boot time recorded to the second does not drift by one.
    bootTime = QDateTime::currentDateTime().addMSecs(-(uptimeUs / 1000));
    return true;
}

bool CGlobal::isEnvironmentFlagSet(const char *name)
{
    // An unset variable and text that is no number read 0 and so count as not set, as does a
    // number other than 1.
    bool ok = false;
    return qEnvironmentVariable(name).toInt(&ok, 10) == 1 && ok;
}

bool CGlobal::getAvailableDiskSpace(const QString &path, quint64 &bytes)
{
    const QString command = "df -P " + shellQuote(path) + " | sed -n \"2,1p\" |awk '{print $4}'";
    QByteArray output;
    if (!executeShellCommand(command, output))
        return false;
    bytes = output.trimmed().toULongLong() * 1024;
    TLOG(LOG_INFO, QString("space available in bytes  is %1").arg(bytes));
    return true;
}

bool CGlobal::isNewerSelfUpdateBuild(const QString &packagePath)
{
    // Once an answer is stored, packagePath is ignored until resetSelfUpdateBuildCheck runs. An
    // inconclusive probe is not stored, so the next call asks rpm again.
    if (g_selfUpdateChecked)
        return g_selfUpdateNewer;
    const QString offered = offeredVersion(packagePath);
    const int offeredBuild = offered.section('-', 1, 1).toInt();
    TLOG(LOG_INFO, QString("Component version is %1 and available Build is %2").arg(escapeForLog(offered)).arg(offeredBuild));
    const QString command = "rpm -q --qf '%{VERSION}\n%{RELEASE}\n' tamsel";
    QByteArray output;
    if (executeShellCommand(command, output)) {
        const QStringList lines = QString::fromUtf8(output).split('\n');
        // The release stands on the second line, and the build is its part before the first dot:
        // 850.el8 gives 850.
        const int installedBuild = lines.size() < 2 ? 0 : lines[1].section('.', 0, 0).toInt();
        TLOG(LOG_INFO, QString("Current Component version is %1 and current Build is %2")
                           .arg(lines.value(0))
                           .arg(installedBuild));
        if (installedBuild > 0 && offeredBuild > 0 && !offered.isEmpty()) {
            // Only a 4.2.0 package can count as newer: with build 850 installed, 4.2.0-900 gives
            // true and 4.2.1-900 gives false, and both answers are stored.
            g_selfUpdateNewer = installedBuild < offeredBuild && isVersion420(offered);
            g_selfUpdateChecked = true;
            return g_selfUpdateNewer;
        }
    } else {
        TLOG(LOG_ERROR, QString("Failed to run the command %1").arg(command));
    }
    TLOG(LOG_INFO, "Could not detect the component build numbers");
    return g_selfUpdateNewer;
}

void CGlobal::resetSelfUpdateBuildCheck()
{
    g_selfUpdateChecked = false;
    g_selfUpdateNewer = false;
}

bool CGlobal::isRpm412OrNewer()
{
    QByteArray output;
    if (!executeShellCommand("rpm -q --qf '%{VERSION}' rpm", output) || !output.contains('.'))
        return false;
    const QList<QByteArray> parts = output.split('.');
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    TLOG(LOG_INFO, QString("rpm major version: %1.").arg(major));
    TLOG(LOG_INFO, QString("rpm minor version: %1.").arg(minor));
    // 4.11 gives false; 4.12 and 5.0 give true.
    return major > 4 || (major == 4 && minor > 11);
}

int CGlobal::readDramloVersion(const QString &directory, QStringList &builds)
{
    // Name filters ignore case here, but the split below does not: DRAMLO850_b1.txt is listed and
    // then dropped.
    const QStringList files = QDir(directory).entryList({"*dramlo???_b*.txt"}, QDir::Files);
    TLOG(LOG_INFO, QString("Staging directory: %1 and fileList is [%2]").arg(directory, files.join("||")));
    TLOG(LOG_INFO, QString("Number of build files available are: %1 ").arg(files.size()));
    QStringList kept;
    for (const QString &name : files) {
        if (!name.contains('_')) {
            TLOG(LOG_ERROR, QString("The Dramlo build filename is not correctly formatted at stagingDirectory=[%1].")
                                .arg(directory));
            continue;
        }
        // dramlo850_b12.txt is cut to dramlo850, then split into an empty piece and 850, which is
        // kept. With an underscore before dramlo there is no second piece, and the file is
        // skipped.
        const QStringList pieces = name.section('_', 0, 0).split("dramlo");
        if (pieces.size() > 1)
            kept.append(pieces.last());
    }
    builds = kept;
    int result = DRAMLO_PREVIOUS_VERSION;
    for (const QString &build : kept) {
        TLOG(LOG_INFO, QString("Version value is: %1 ").arg(build));
        // One build of 800 or more decides the result, whatever the others are; no files at all
        // means the previous version.
        if (build.toInt() >= kDebrandedBuild) {
            result = DRAMLO_DEBRANDED_VERSION;
            break;
        }
    }
    TLOG(LOG_INFO, QString("RetCode from readDramloVersion is: %1 ").arg(result));
    return result;
}

bool CGlobal::removeDramloTempDirectories(bool agentTmp)
{
    QString base;
    if (agentTmp)
        getTmpPath(base);
    else
        getEngineTmpPath(base);
    const QStringList found = QDir(base).entryList({"ULVAANDRAMLO"}, QDir::Dirs | QDir::NoDotAndDotDot);
    // The match ignores case, so remove the directory under the name it really has.
    return found.isEmpty() || removeDirectory(base + "/" + found.first());
}

// True means that dmidecode ended in time; generation keeps its old value when no product name or
// no matching word is found. A product name of Rack Zyl 15 gives Zyl 15.
bool CGlobal::getServerGeneration(QString &generation)
{
    QByteArray output;
    if (!runProcessForOutput(QString(), "dmidecode", {"-t", "1"}, output, kDmidecodeWaitMs))
        return false;
    QRegExp productName("Product Name: *([^\n]+)");
    if (productName.indexIn(QString::fromUtf8(output)) >= 0) {
        QRegExp generationWord("(Zyl\\s*\\d+)");
        if (generationWord.indexIn(productName.cap(1)) >= 0)
            generation = generationWord.cap(1);
    }
    return true;
}

int CGlobal::getRegistryMessageId(int code, QString &identifier)
{
    identifier = "TAMSEL.4.2.0." + getMessageIdString(code);
    return 0;
}

int CGlobal::findComponentFile(const QString &directory, QString &fileName, int level)
{
    QString product;
    QString version;
    isVmwareEsxi(product, version);
    // Off ESXi the version stays empty and reads 0, which picks the *.trux files below; 6.7.0
    // gives 6 and 8.0.1 gives 8.
    const int esxiMajor = int(version.left(3).toDouble());
    QStringList candidates = QDir(directory).entryList({"*.zip", "*.trux64", "*.trux"}, QDir::Files);
    candidates.removeOne("metadata.zip");
    QStringList zips;
    for (const QString &name : candidates) {
        if (matchesWildcard(name, "*.zip"))
            zips.append(name);
    }
    // Two or more zips are ambiguous, so none of them is taken.
    const QString singleZip = zips.size() == 1 ? zips.first() : QString();
    QString answer;
    bool refusedBundle = false;
    if (level == 1) {
        if (matchesWildcard(singleZip, "*VMw.zip")) {
            if (g_useEsxiComponentBundle)
                answer = singleZip;
            else
                refusedBundle = true;
        }
        if (answer.isEmpty())
            answer = firstMatching(candidates, esxiMajor <= 6 ? "*.trux" : "*.trux64");
    }
    // A refused ESXi bundle must not come back as the fallback zip; level 1 then ends with a .trux
    // or .trux64 file or with the error.
    if (answer.isEmpty() && !refusedBundle)
        answer = singleZip;
    if (answer.isEmpty()) {
        TLOG(LOG_ERROR, "No Firmware or Software component found");
        return 1;
    }
    fileName = answer;
    return 0;
}

void CGlobal::uploadOfflineErrorLogs(const QString &applicationDir, bool tarnel, bool controller, bool miniIso)
{
    if (!tarnel || !g_offlineLogUploader)
        return;
    g_offlineLogUploader(applicationDir, controller, miniIso, g_logDir.filePath(STAGING_DIRECTORY_NAME));
}
