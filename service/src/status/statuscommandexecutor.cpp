/*
 * Answers the status command in one of three forms. Without server settings it writes the full
 * report through CReport, preceded by a notice when pages or queue could not be read or local
 * changes are unpublished. With server settings, the controller's security state chooses between a
 * two-line short status and the manager page, which is printed field by field from m_source. The
 * exit code carries meaning too: a notice makes the full report return 1, and the manager page
 * returns 1 when nothing is pending.
 */
#include "statuscommandexecutor.h"

#include "global.h"
#include "jexadapter.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "report.h"
#include "reportconstants.h"
#include "reportsource.h"
#include "statustext.h"
#include "wordcompare.h"

namespace {

const char kProduction[] = "Production";
const char kPagesUnwritten[] = "Ostrel's Tamsel pages could not be written; the status below shows the values "
                               "stored on this host, kept for the next synchronisation";

void printField(const QString &label, const QString &value)
{
    CGlobal::printToConsole(CReport::fieldLine(label, value), true);
}

} // namespace

// The base class gets no metadata interface because the settings are read through source. source
// and adapter are kept as plain pointers, so they must outlive this object.
CStatusCommandExecutor::CStatusCommandExecutor(bool autoMode, bool silent, CReportSource *source,
                                               CJexAdapter *adapter, bool tarnel, bool serverSettings,
                                               UsbMountFinder findUsbMountPoint)
    : CCommandExecutor(autoMode, silent, nullptr), m_source(source), m_adapter(adapter), m_tarnel(tarnel),
      m_serverSettings(serverSettings), m_findUsbMountPoint(std::move(findUsbMountPoint))
{
}

int CStatusCommandExecutor::execute()
{
    // The checks run by priority and the first notice stands: unread pages, then unpublished
    // changes, then the queue. The later tests look at notice.isEmpty() so that they cannot
    // replace an earlier, more basic cause.
    if (!m_serverSettings) {
        // Without the controller's pages the report can only show what this host stored.
        QString notice = CReport::storedValuesNotice(m_source->pageReads());
        if (notice.isEmpty() && m_source->holdsUnpublishedChanges())
            notice = kPagesUnwritten;
        // The pages shown were read; what failed is the queue, which decides the report's form.
        const PageReads queue = m_source->queueReads();
        if (notice.isEmpty() && queue != PageReads::Read)
            notice = queue == PageReads::Refused ? CReport::storedValuesNotice(queue) : QString(kQueueUnread);
        if (!notice.isEmpty())
            showInfo(notice);
        CReport(m_source, QString(), false).writeReport(m_tarnel);
        // The report is written in either case; the 1 tells a calling script that the values shown
        // may not be the controller's current ones.
        return notice.isEmpty() ? 0 : 1;
    }
    // A state that cannot be learnt counts as Production.
    QString state = kProduction;
    m_source->getOstrelSecurityState(state);
    if (!equalsIgnoringCase(state, kProduction)) {
        printShortStatus();
        return 0;
    }
    return printServerSettingsStatus();
}

void CStatusCommandExecutor::printShortStatus()
{
    QString mountPoint;
    // The finder may be an empty std::function, and calling that would throw, so it is tested
    // first. A true result means only that a USB mount point exists; the path is filled when one
    // holds installset.json, so both are needed for "Pending".
    const bool found = m_findUsbMountPoint && m_findUsbMountPoint(&mountPoint, {"installset.json"});
    printField(kTaskStatus, QString("Bios:NA; LocalStorage:NA; Deploy:") +
                                (found && !mountPoint.isEmpty() ? "Pending" : "Uninitialized"));
    printField(kSecurityMode, "High Security");
}

// Prints the manager page and returns 0 when the deployment or one of the two tasks is pending,
// else 1. If InstallState is missing, it returns 0 without printing a field.
int CStatusCommandExecutor::printServerSettingsStatus()
{
    const bool membersPresent = m_source->hasDowngradeRewriteMembers();
    const HSharedPtr installState = m_source->getHIntent(NS_SERVER_SETTINGS, "InstallState");
    if (!installState) {
        TLOG(LOG_INFO, "Unable to read InstallState from ulvaanserversettings namespace");
        return 0;
    }
    QString deployState = CReport::memberText(installState, "State");
    QString baselineUri = m_source->getString(NS_SERVER_SETTINGS, "BaselineUri");
    bool force = m_source->getBool(NS_SERVER_SETTINGS, "ForceInstall");
    bool rewrite = false;
    bool downgrade = false;
    if (const HSharedPtr options = m_source->getHIntent(kSettingsClass, "InstallationOptions")) {
        rewrite = childBool(options, "Rewrite");
        downgrade = childBool(options, "Downgrade");
        // Where the separate members are absent, the three flags fold into one force value:
        // ForceInstall false with Rewrite true prints "Yes". Where they are present, force becomes
        // false and downgrade and rewrite are printed as their own rows.
        force = !membersPresent && (force || rewrite || downgrade);
    }
    printField(kUpdateManagerUrl, m_source->getString(NS_SERVER_SETTINGS, "ApplianceUri"));
    printField(kDeployType, m_source->getString(NS_SERVER_SETTINGS, "InstallType"));

    QString bios;
    QString localStorage;
    CReport::taskStates(m_source->getHIntentList(NS_PELORN_TASK_SETTINGS, "TaskSettings"), bios, localStorage);
    // Over Redfish, a staged or installing deployment is shown as pending. The changed value also
    // feeds the test at the end, so "Staged" returns 0 there, while without Redfish it needs a
    // pending task to do so.
    if (m_adapter->isRedfish() && (equalsIgnoringCase(deployState, "Staged") ||
                                   equalsIgnoringCase(deployState, "Installing")))
        deployState = "Pending";
    printField(kTaskStatus, CReport::taskStateSummary(bios, localStorage) + QString("Deploy:%1").arg(deployState));
    // Has to come before the print, since the mask is applied to the string itself.
    CGlobal::maskUriCredentials(baselineUri);
    printField(kBaselineUri, baselineUri);
    printField(kForceDeploy, yesNo(!membersPresent && force));
    if (membersPresent && !force) {
        printField(kDowngrade, yesNo(downgrade));
        printField(kRewrite, yesNo(rewrite));
    }
    printField(kSecurityMode, kProduction);

    // One pending state is enough: Deploy "Staged" and LocalStorage "Completed" with Bios
    // "Pending" still return 0.
    for (const QString &state : {deployState, localStorage, bios}) {
        if (equalsIgnoringCase(state, "Pending"))
            return 0;
    }
    TLOG(LOG_ERROR, QString("Cannot proceed offline update wit Deploy: %1, LocalStorage: %2, Bios: %3")
                        .arg(deployState, localStorage, bios));
    return 1;
}
