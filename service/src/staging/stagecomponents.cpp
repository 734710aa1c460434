/*
 * Puts a bundle's components into the staging area and takes out those that do not apply.
 * copyApplicableComponents() copies record by record and copyComponentsToSwpackages() copies a
 * whole set through name filters; both also look for the "bp*.xml" file. Names from records and
 * from the install set pass isPlainPackageName() before they are used as copy paths or filters.
 * The self-update functions recognise the agent's own package by its file name and remove its file
 * and record when it is not newer. Success is 0 in the record functions but MessageCode::kSuccess
 * in the whole-set copy and checkInstallSet().
 */
#include "stagecommandexecutor.h"

#include "baselinedatabase.h"
#include "global.h"
#include "jexadapter.h"
#include "kestrinsettingsns.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "recordtext.h"
#include "tamselmetadatainterface.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
const QStringList kPackageFilters = {"*.rpm", "*.kvex"};
const char kBundleXmlFilter[] = "bp*.xml";
const char kConfSuffix[] = "_conf";
const int kBundleXmlPause = 10000;
const char kAgentPackageWord[] = "tamsel";

bool containsIgnoringCase(const QStringList &list, const QString &value)
{
    return list.contains(value, Qt::CaseInsensitive);
}

// A link is passed over quietly here because isMediumLink() has already logged it. A failed copy
// is only a warning, so config folders don't decide the stage's result; withNewline affects
// nothing but the log text.
void copyConfigFolder(const QString &sourceFolder, const QString &targetFolder, const QString &name,
                      bool withNewline)
{
    const QString suffix = withNewline ? "\n" : "";
    if (CStageCommandExecutor::isMediumLink(sourceFolder + "/" + name))
        return;
    if (CGlobal::copyDirectory(sourceFolder + "/" + name, targetFolder + "/" + name, {}, true, false, false, {}, 0))
        TLOG(LOG_INFO, QString("Copied config directory %1").arg(name) + suffix);
    else
        TLOG(LOG_WARN, QString("Unable to copy config directory %1").arg(name) + suffix);
}
} // namespace

// Keeps the database's components that are present in the folder and adds the folder's packages
// that the database does not know. With components a.rpm and b.rpm, known a.rpm, b.rpm and c.rpm,
// and a.rpm, c.rpm and d.rpm in the folder, the result is a.rpm and d.rpm: b.rpm is absent, and
// c.rpm is known but not among the components.
int CStageCommandExecutor::readSelfDiscoveryComponents(QStringList &components, const QString &databasePath,
                                                       const QString &componentFolder)
{
    QStringList known;
    if (CBaselineDatabase::readPackageNames(databasePath, components, known) != 0)
        return 1;
    const QStringList listed = QDir(componentFolder).entryList(kPackageFilters, QDir::Files);
    QStringList kept;
    for (const QString &name : components)
        if (listed.contains(name))
            kept << name;
    // The database can say nothing about a package it does not know, so such a package is staged
    // in any case.
    for (const QString &name : listed)
        if (!known.contains(name))
            kept << name;
    components = kept;
    return 0;
}

// Returns 0, 1 when space is short, or kFileCopyError at the first component that can't be copied.
// Files copied before a failure stay in the target folder; cleaning up is left to the caller.
int CStageCommandExecutor::copyApplicableComponents(HIntentList &records, const QString &targetFolder,
                                                    const QString &sourceFolder, const QString &agentPackageName,
                                                    bool &selfUpdate, bool &newerAgent)
{
    if (!checkDiskSpaceForComponents(sourceFolder, records, targetFolder))
        return 1;
    QStringList staged;
    // checkSelfUpdateComponent() may remove an entry from records while the loop runs, so the loop
    // walks a copy whose iterators stay valid.
    const HIntentList snapshot = records;
    for (const HSharedPtr &record : snapshot) {
        const QString fileName = textOf(record, "filename");
        bool ok = false;
        const QString name = record ? record->getString("name", ok) : QString();
        TLOG(LOG_INFO, QString("\tCopying %1 from %2 to %3 ").arg(CGlobal::escapeForLog(fileName), sourceFolder,
                                                                targetFolder));
        // The name is checked first and the copy is skipped if it is not plain, so a record can't
        // lead the path out of the two folders.
        if (!CStageCommandExecutor::isPlainPackageName(fileName) ||
            !CGlobal::copyFile(sourceFolder + "/" + fileName, targetFolder + "/" + fileName, false)) {
            if (name.isEmpty()) {
                show(QString("Staging failed %1\n").arg(fileName), 1);
            } else {
                show(QString("Staging failed %1 : %2").arg(fileName, name), 1);
            }
            // A component the deploy would miss fails the stage.
            return MessageCode::kFileCopyError;
        }
        const bool isAgent = fileName.compare(agentPackageName, Qt::CaseInsensitive) == 0;
        // The agent's package is copied before this test because the check examines it in
        // targetFolder. If it is not newer, the check has deleted the file and its record, and
        // continue skips the status message, signature and config folder. A newer one goes on like
        // other components.
        if (isAgent && (!selfUpdate ||
                        checkSelfUpdateComponent(selfUpdate, agentPackageName, records, targetFolder, newerAgent) == 0))
            continue;
        show(name.isEmpty() ? QString("Staging %1").arg(fileName) : QString("Staging %1 : %2").arg(fileName, name));
        staged << fileName;
        // A missing or uncopied signature file is only logged; the component still counts as
        // staged.
        if (copyCompsigFiles(sourceFolder, targetFolder, {fileName}))
            TLOG(LOG_INFO, "Compsig file is copied successfully");
        else
            TLOG(LOG_WARN, "Copy of compsig file failed");
        QString stem = fileName;
        // "tool.rpm" looks for the folder "tool_conf"; names with another ending keep it in front
        // of the suffix.
        if (stem.endsWith(".rpm", Qt::CaseInsensitive))
            stem.chop(4);
        const QString conf = stem + kConfSuffix;
        if (QFileInfo(sourceFolder + "/" + conf).isDir())
            copyConfigFolder(sourceFolder, targetFolder, conf, true);
    }
    // One status names all components of the run, separated by commas. An agent package that was
    // skipped above is not among them.
    if (!staged.isEmpty())
        setGranularStatus(MessageCode::kStageComponent, staged.join(","), false);
    // The value is in milliseconds, so this waits ten seconds, even when no component was staged.
    m_sleep(kBundleXmlPause);
    const QStringList bundleXml = QDir(sourceFolder).entryList({kBundleXmlFilter}, QDir::Files);
    // Only the first match is taken. Without a match value(0) is empty and the function ends in
    // kFileCopyError, so the XML file is required even after all components were copied.
    const QString xml = bundleXml.value(0);
    if (!xml.isEmpty() && CGlobal::copyFile(sourceFolder + "/" + xml, targetFolder + "/" + xml, true)) {
        TLOG(LOG_INFO, QString("Successfully copied %1 file from swpackages to staging directory").arg(xml));
        return 0;
    }
    TLOG(LOG_ERROR, QString("Could not copy the %1 file from swpackages to staging directory").arg(xml));
    return MessageCode::kFileCopyError;
}

// MessageCode::kSuccess alone does not mean that files were staged: with an empty bundle the
// request is published as "Activated" and activated is set, so the caller has to look at both.
// Other results are failures that have been published already.
int CStageCommandExecutor::copyComponentsToSwpackages(const QString &sourceFolder, const QString &targetFolder,
                                                      HIntentList &installSet, const QStringList &names,
                                                      bool installSetMode, bool newerEngine, bool &activated)
{
    QStringList filters;
    if (installSetMode) {
        CKestrinSettingsNS settings;
        QString etag;
        // If there is no adapter or the settings can't be read, filters stays empty.
        // checkInstallSet() turns that into a failure below, so an unreadable install set never
        // ends in copying the whole folder.
        if (m_jexAdapter && m_jexAdapter->getSettingsNamespace(settings, etag) == 0) {
            bool ok = false;
            installSet = settings.getHIntentList("InstallSet", ok);
            if (!installSet.isEmpty())
                TLOG(LOG_INFO, QString("There are %1 components in the install set.").arg(installSet.size()));
            for (const HSharedPtr &entry : installSet) {
                const QString name = entry ? entry->getString("InstallComponent", ok) : QString();
                // Names that differ only in case count as one, so a component listed twice adds a
                // single filter.
                if (ok && CStageCommandExecutor::isPlainPackageName(name) && !containsIgnoringCase(filters, name))
                    filters << name;
            }
        }
    } else if (!names.isEmpty()) {
        for (const QString &name : names)
            if (CStageCommandExecutor::isPlainPackageName(name))
                filters << name;
    } else {
        filters << "*.rpm";
        // The maker's own packages come as KVEX files beside the RPMs in older bundles.
        if (!newerEngine)
            filters << "*.kvex";
    }
    TLOG(LOG_INFO, QString("dir = :%1").arg(sourceFolder));
    QString state = "StageFailed";
    if (installSetMode) {
        // Has to come before the listing: entryList() simply leaves out a name without a match, so
        // a missing component of the install set would otherwise go unnoticed.
        const int missing = checkInstallSet(sourceFolder, filters);
        if (missing != MessageCode::kSuccess)
            return missing;
    }
    const QStringList listed = filters.isEmpty() ? QDir(sourceFolder).entryList(QDir::Files)
                                                 : QDir(sourceFolder).entryList(filters, QDir::Files);
    // Added after the listing on purpose of the test below: a folder that holds just the "bp*.xml"
    // file counts as having no components.
    filters << kBundleXmlFilter;
    if (listed.isEmpty()) {
        TLOG(LOG_INFO, "There are no components in the provided Bundra. Thus moving the state to activated");
        state = "Activated";
        activated = true;
        return setStageState(state, "Moving the firmware Install state to activated as the server is up-to-date",
                             MessageCode::kSuccess, true, kNoAdditionalMessage, {}, QString());
    }
    if (!QFileInfo(targetFolder).isDir()) {
        TLOG(LOG_INFO, "swpackages directory not present in staging directory...creating it");
        if (QDir().mkpath(targetFolder))
            TLOG(LOG_INFO, "swpackages directory successfully created");
    }
    // Filled by the space check and published as the argument of the detail message, so the user
    // learns how many bytes are needed.
    quint64 required = 0;
    if (!checkDiskSpaceForFiles(sourceFolder, listed, targetFolder, required))
        return setStageState(state, "Insufficient available disk space to copy the components; Staging Failed",
                             MessageCode::kInsufficientDiskSpace, false, MessageCode::kInsufficientDiskSpaceDetail,
                             {QString::number(required)}, QString());
    if (!CGlobal::copyDirectory(sourceFolder, targetFolder, filters, false, false, false, {}, kStageBudgetMs)) {
        TLOG(LOG_ERROR, "Copying failed");
        // copyDirectory() reports only that it failed, so the elapsed time tells a spent budget
        // from an ordinary copy error.
        if (copyFailureCode(m_elapsedMs()) == MessageCode::kStagingTimeOutOccurred)
            return setStageState(state, "Components could not be copied in the alloted time for staging",
                                 MessageCode::kStagingTimeOutOccurred, false, kNoAdditionalMessage, {}, QString());
        return setStageState(state, "Components could not be copied to staging directory/swpackages; Staging Failed",
                             MessageCode::kFileCopyError, false, kNoAdditionalMessage, {}, QString());
    }
    // In install set mode the filters are exact package names, which match no signature files, so
    // these need a copy of their own. Its failure is logged and does not fail the stage.
    if (installSetMode && newerEngine) {
        if (copyCompsigFiles(sourceFolder, targetFolder, listed))
            TLOG(LOG_INFO, "copied the compsig files");
        else
            TLOG(LOG_ERROR, "compsig files copying failed");
    }
    // Each "*_conf" folder of the source is taken, whichever packages were selected above.
    for (const QString &conf : QDir(sourceFolder).entryList({QString("*") + kConfSuffix}, QDir::Dirs |
                                                                                             QDir::NoDotAndDotDot))
        copyConfigFolder(sourceFolder, targetFolder, conf, false);
    TLOG(LOG_INFO, QString("Elapsed time = %1").arg(m_elapsedMs()));
    return MessageCode::kSuccess;
}

// An empty list is a failure, not an empty success. The check stops at the first name that does
// not fit, so a single outcome is published however many components are missing.
int CStageCommandExecutor::checkInstallSet(const QString &sourceFolder, const QStringList &names)
{
    QString state = "StageFailed";
    if (names.isEmpty())
        return setStageState(state, "The install set names no component that can be staged; Staging Failed",
                             MessageCode::kFileCopyError, false, kNoAdditionalMessage, {}, QString());
    for (const QString &name : names) {
        const QFileInfo file(sourceFolder + "/" + name);
        // isFile() follows links and would accept a link to a file, so links are ruled out
        // separately.
        if (file.isFile() && !file.isSymLink())
            continue;
        show(QString("Staging failed %1").arg(name), 1);
        return setStageState(state, "Components could not be copied to staging directory/swpackages; Staging Failed",
                             MessageCode::kFileCopyError, false, kNoAdditionalMessage, {}, QString());
    }
    return MessageCode::kSuccess;
}

// Only the last element of the path is examined, so callers have to test parent folders
// themselves. A path that does not exist is no link and gives false without a log record.
bool CStageCommandExecutor::isMediumLink(const QString &path)
{
    if (!QFileInfo(path).isSymLink())
        return false;
    TLOG(LOG_ERROR, QString("Not copying %1: a link on the medium").arg(CGlobal::escapeForLog(path)));
    return true;
}

// "tool-1.rpm" becomes the filter "tool-1*.compsig", which also finds signature names with
// something between the stem and the ending. Having nothing to copy counts as success, so false
// means that an actual copy failed.
bool CStageCommandExecutor::copyCompsigFiles(const QString &sourceFolder, const QString &targetFolder,
                                             const QStringList &packageNames)
{
    QStringList filters;
    // Only RPMs carry signature files of their own; other names would match the package itself.
    for (const QString &name : packageNames)
        if (name.endsWith(".rpm"))
            filters << QString(name).replace(".rpm", "*.compsig");
    if (filters.isEmpty() || QDir(sourceFolder).entryList(filters, QDir::Files).isEmpty()) {
        TLOG(LOG_INFO, "No components have compsig files");
        return true;
    }
    return CGlobal::copyDirectory(sourceFolder, targetFolder, filters, false, false, false, {}, 0);
}

// Keeps entries by the stem of the records' file names: "tool-1.rpm" gives "tool-1*", which covers
// the package, its signature and "tool-1_conf". Other packages, signatures and config folders are
// deleted. A failed deletion makes the result 1, but the loop goes on to the rest.
int CStageCommandExecutor::deleteInapplicableComponents(const QString &stagingFolder, const HIntentList &records)
{
    QStringList keepFilters;
    for (const HSharedPtr &record : records) {
        QString stem = textOf(record, "filename");
        if (stem.endsWith(".kvex", Qt::CaseInsensitive))
            stem.chop(5);
        else
            stem.chop(4);
        // An empty stem, from a missing or very short name, would become the filter "*" and keep
        // everything.
        if (!stem.isEmpty())
            keepFilters << QString("%1*").arg(stem);
    }
    const QDir staging(stagingFolder);
    const QDir::Filters entries = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot;
    // entryList() with an empty filter list returns all entries, so the case without filters is
    // handled apart. Without records nothing is kept and all matching components are removed.
    const QStringList keep = keepFilters.isEmpty() ? QStringList() : staging.entryList(keepFilters, entries);
    int result = 0;
    for (const QString &name : staging.entryList({"*.rpm", "*.kvex", "*.compsig", "*_conf"}, entries)) {
        if (containsIgnoringCase(keep, name))
            continue;
        const QString path = staging.filePath(name);
        if (name.contains(kConfSuffix, Qt::CaseInsensitive)) {
            if (!CGlobal::removeDirectory(path)) {
                TLOG(LOG_INFO, QString("Unable to delete folder %1").arg(path));
                result = 1;
            }
        } else if (!CGlobal::removeFile(path)) {
            TLOG(LOG_INFO, QString("Unable to delete component %1").arg(path));
            result = 1;
        }
    }
    return result;
}

// The version is the text between "tamsel-" and ".linux" in the lowered name:
// "tamsel-4.3.0-1.linux.rpm" gives "4.3.0-1". A name with the word but without the hyphen is still
// the agent's package, with an empty version. isAgentPackage is only ever set to true, so the
// caller has to start it as false.
bool CStageCommandExecutor::isNewerTamselPackage(const QString &folder, const QString &fileName,
                                                 bool &isAgentPackage)
{
    const QString lower = fileName.toLower();
    QString version;
    if (lower.contains(kAgentPackageWord)) {
        isAgentPackage = true;
        const int start = lower.indexOf("tamsel-");
        if (start >= 0) {
            const int from = start + int(qstrlen("tamsel-"));
            const int end = lower.indexOf(".linux", from);
            // Without ".linux" the length is -1, which makes mid() take the rest of the name,
            // extension included.
            version = lower.mid(from, end < 0 ? -1 : end - from);
        }
    }
    TLOG(LOG_INFO, QString("product version is %1").arg(CGlobal::escapeForLog(version)));
    bool newer = CGlobal::isVersionAbove420(version);
    // Version 420 alone does not settle the question, so the build of the file itself is examined.
    // folder therefore has to contain the package by then.
    if (!newer && CGlobal::isVersion420(version))
        newer = CGlobal::isNewerSelfUpdateBuild(folder + "/" + fileName);
    if (newer)
        TLOG(LOG_INFO, QString("Available Tamsel component is %1").arg(CGlobal::escapeForLog(fileName)));
    return newer;
}

// If several records are agent packages, the last one decides both the name and the result.
// agentPackageName keeps its old value when there is none.
bool CStageCommandExecutor::findTamselPackages(const HIntentList &records, const QString &folder,
                                               QString &agentPackageName)
{
    bool newer = false;
    for (const HSharedPtr &record : records) {
        const QString fileName = textOf(record, "filename");
        if (fileName.isEmpty())
            continue;
        // Declared inside the loop because isNewerTamselPackage() never sets it back to false.
        bool isAgent = false;
        const bool candidateNewer = isNewerTamselPackage(folder, fileName, isAgent);
        if (isAgent) {
            agentPackageName = fileName;
            newer = candidateNewer;
        }
    }
    return newer;
}

// Returns 1 when a newer agent package is there, leaving everything as it is. Returns 0 otherwise,
// with selfUpdate turned off here and in the metadata and the package's file and record removed.
// found is written only when no name was given and the search found nothing newer.
int CStageCommandExecutor::checkSelfUpdateComponent(bool &selfUpdate, const QString &agentPackageName,
                                                    HIntentList &records, const QString &stagingFolder, bool &found)
{
    QString packageName = agentPackageName;
    bool isAgent = false;
    if (!packageName.isEmpty()) {
        if (isNewerTamselPackage(stagingFolder, packageName, isAgent))
            return 1;
    } else {
        // packageName is filled even when the package found is not newer, and the removal below
        // relies on that.
        if (findTamselPackages(records, stagingFolder, packageName))
            return 1;
        found = false;
        TLOG(LOG_INFO, "Unable to find the higher version of tamsel component in the staging directory\n");
    }
    selfUpdate = false;
    m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", false);
    // No agent package was given or found, so clearing the flag was all there was to do.
    if (packageName.isEmpty())
        return 0;
    // The name may come straight from a record, so it is checked before it becomes a path to
    // delete. A failed deletion is logged and the record is dropped all the same.
    if (!CStageCommandExecutor::isPlainPackageName(packageName) || !CGlobal::removeFile(stagingFolder + "/" + packageName))
        TLOG(LOG_INFO, QString("Unable to delete Tamsel component %1").arg(CGlobal::escapeForLog(packageName)));
    for (int i = 0; i < records.size(); ++i) {
        if (textOf(records.at(i), "filename").compare(packageName, Qt::CaseInsensitive) == 0) {
            // Leaving the loop at once means that the index is not used after the list has
            // shifted; one record is removed at most.
            records.removeAt(i);
            break;
        }
    }
    return 0;
}

// Refuses "tool*.rpm" and "tool%x.rpm" as well as whatever CGlobal::isPlainFileName() rejects. The
// refusal is logged here, so callers can skip a name without reporting it themselves.
bool CStageCommandExecutor::isPlainPackageName(const QString &name)
{
    // Wildcards would widen a copy filter, and rpm expands a "%" in a path as a macro.
    static const QRegularExpression notPlain("[*?\\[\\]%]");
    if (CGlobal::isPlainFileName(name) && !name.contains(notPlain))
        return true;
    TLOG(LOG_ERROR, QString("Skipping component name %1: not a plain file name").arg(CGlobal::escapeForLog(name)));
    return false;
}
