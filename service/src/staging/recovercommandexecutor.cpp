/*
 * Settles a request that was left in "Staging" or "Installing" when no other agent process is
 * working on it. execute() picks the branch from the stored request status; each branch publishes
 * a failure or rescheduled state through the install executor's publish routine and returns a
 * recovery code, or the publication's own code if that fails. An interrupted self-update is
 * treated apart, since its package may have finished or still be running, and may be handed to the
 * deploy-finish executor instead.
 */
#include "recovercommandexecutor.h"

#include <QFileInfo>

#include "global.h"
#include "installcommandexecutor.h"
#include "installfinishcommandexecutor.h"
#include "isomounter.h"
#include "logger.h"
#include "namespaceconstants.h"
#include "stagecommandexecutor.h"
#include "tamselmetadatainterface.h"
#include "ulvaandramloadapter.h"
#include "wordcompare.h"


CRecoverCommandExecutor::CRecoverCommandExecutor(bool autoMode, bool silent, CTamselMetadataInterface *metadata,
                                                 CJexAdapter *restAdapter,
                                                 QSharedPointer<CInstallFinishCommandExecutor> deployFinishExecutor)
    : CCommandExecutor(autoMode, silent, metadata), m_restAdapter(restAdapter),
      m_deployFinishExecutor(std::move(deployFinishExecutor))
{
}

// The other process looked for depends on the mode: an automatic run checks for an on-demand
// operation, any other run checks for the service. Status and self-update flag are read before
// that check.
int CRecoverCommandExecutor::execute()
{
    const QString requestStatus = m_metadata->getString(NS_SETTINGS, "RequestStatus");
    const bool selfUpdate = m_metadata->getBool(NS_TAMSEL, "IsSelfUpdate");
    const QString stagingDirectory = m_metadata->getString(NS_TAMSEL, "StagingDirectory");
    const bool staging = equalsIgnoringCase(requestStatus, "Staging");
    if (!staging && !equalsIgnoringCase(requestStatus, "Installing"))
        return kNothingToDo;
    // Another agent process may still be working on the request.
    if (m_autoMode ? CGlobal::isOnDemandOperationRunning() : CGlobal::isServiceProcessRunning())
        return kNothingToDo;
    return staging ? recoverStaging() : recoverInstalling(selfUpdate, stagingDirectory);
}

int CRecoverCommandExecutor::publishRecovered(const QString &state, int code, const QList<int> &additionalCodes)
{
    return CInstallCommandExecutor::publish(this, state, code, additionalCodes);
}

// A failed dismount is only logged, so it does not keep the request from being settled.
void CRecoverCommandExecutor::dismountBundle()
{
    CIsoMounter mounter(m_restAdapter);
    const bool dismounted = mounter.dismountIso(CStageCommandExecutor::kMediaKind) == 0;
    TLOG(dismounted ? LOG_INFO : LOG_ERROR, dismounted ? "Dismounting ISO Success\n" : "Dismounting ISO failed\n");
}

int CRecoverCommandExecutor::recoverStaging()
{
    // The bundle is mounted again by the next stage, or by the retry at the scheduled time.
    dismountBundle();
    QString state = "StageFailed";
    QList<int> codes;
    // With a deploy pending, "Waiting" plus the retry option gives "Scheduled", "Waiting" with
    // another option gives "ScheduleFailed", and "In Progress" keeps "StageFailed".
    if (m_metadata->isScheduleDeployPending()) {
        const QString display = m_metadata->getScheduleDisplayState();
        if (equalsIgnoringCase(display, "Waiting") &&
            equalsIgnoringCase(m_metadata->getScheduleOptions(), "StageImmediatelyAndRetryAtDeployTime")) {
            state = "Scheduled";
            codes << MessageCode::kRetryStageAtScheduleTime;
        } else if (!equalsIgnoringCase(display, "In Progress")) {
            state = "ScheduleFailed";
            codes << MessageCode::kScheduleMissed;
        }
    }
    const int published = publishRecovered(state, MessageCode::kRecoveryStageFailed, codes);
    if (published != 0)
        return published;
    TLOG(LOG_INFO, "Successfully recovered from staging; state set to StageFailed");
    // Returned for the "Scheduled" outcome too, so callers cannot tell from the code which state
    // was published.
    return MessageCode::kRecoveryStageFailed;
}

int CRecoverCommandExecutor::recoverInstalling(bool selfUpdate, const QString &stagingDirectory)
{
    if (selfUpdate) {
        const QString details =
            CUlvaanDramloAdapter::getInstallDetailsFilePath(CUlvaanDramloAdapter::isDebrandedVersion(stagingDirectory));
        // The details file is taken as the sign that the package tool left a result. Deploy finish
        // then settles the request, and its return code is dropped.
        if (QFileInfo::exists(details)) {
            TLOG(LOG_INFO, "Dramlo_InstallDetails.xml exists; running deploy finish as part of recovery\n");
            m_deployFinishExecutor->execute();
            return kNothingToDo;
        }
        // Without the details file, a running Dramlo service also rules out failure, so the
        // request is left as it is.
        if (CGlobal::isDramloServiceRunning()) {
            TLOG(LOG_INFO, "Dramlo is running; no recovery needed\n");
            return kNothingToDo;
        }
    }
    const int published = publishRecovered("InstallFailed", MessageCode::kRecoveryDeployFailed, {});
    if (published != 0)
        return published;
    TLOG(LOG_INFO, "Successfully recovered from installing; state set to InstallFailed");
    // Cleared only once the failure is published; an earlier return keeps the flag, so a later
    // recovery still takes the self-update branch.
    if (selfUpdate)
        m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", false);
    return MessageCode::kRecoveryDeployFailed;
}
