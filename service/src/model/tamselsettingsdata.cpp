/*
 * Builds the idle update request: no baseline, status Idle, mode Online, empty install and message
 * lists. Its constructor also creates the four child records for install options, optional
 * components, reboot options and schedule, so a new request has them from the start, each with its
 * own defaults. create therefore returns a complete request, not a bare shell.
 */
#include "tamselsettingsdata.h"

#include "prototyperegistrar.h"
#include "tamselinstallationoptions.h"
#include "tamseloptionalcomponents.h"
#include "tamselrebootoptions.h"
#include "tamselschedule.h"

CTamselSettingsData::CTamselSettingsData()
{
    setClassName("CTamselSettingsData");
    setCString("AdditionalBaseline", "None");
    setBool("IgnoreWarnings", false);
    setHIntent("InstallationOptions", HSharedPtr(new CTamselInstallationOptions), true);
    setCString("MessageID", "None");
    setCString("InstallOrStageOccurredViaMode", "None");
    setHIntent("OptionalComponents", HSharedPtr(new CTamselOptionalComponents), true);
    setHIntent("RebootOptions", HSharedPtr(new CTamselRebootOptions), true);
    setBool("RebootAllowed", false);
    setCString("RequestStatus", "Idle");
    setBool("SaveLogs", true);
    setBool("TpmByPassFlag", true);
    setHIntent("Schedule", HSharedPtr(new CTamselSchedule), true);
    setCString("OperationMode", "Online");
    setCString("UriBaseline", "None");
    // Must lie between STAGE_RETRY_MINIMUM and STAGE_RETRY_MAXIMUM, 0 to 10, as stored records are
    // held to the same range as SET.
    setInt("StageRetryCount", 2);
    setInt("StageRetryDelay", 600);
    setCString("UriBaselineVersion", "");
    setHIntentList("InstallSet", HIntentList(), true);
    setHIntentList("AdditionalMessageIDs", HIntentList(), true);
    setBool("DirectDeploy", false);
    setBool("EnableOstrelQueuedUpdates", true);
    setInt("WaitTimeInSeconds", 0);
    setCString("UpdateSubOperationAllowed", "Ignore");
    setCString("etag", "");
    setBool("isWriteSynced", true);
    enableActiveRecord();
}

CTamselSettingsData::CTamselSettingsData(const CTamselSettingsData &other) : CHIntentInheritor(other) {}

CTamselSettingsData::~CTamselSettingsData() = default;

CHIntent *CTamselSettingsData::clone() const
{
    return new CTamselSettingsData(*this);
}

CHIntent *CTamselSettingsData::create() const
{
    return new CTamselSettingsData;
}

// The priority places this registration ahead of static objects without one.
static const CPrototypeRegistrar<CTamselSettingsData> s_registrar
    __attribute__((init_priority(RANK_TAMSEL_SETTINGS_DATA))) ("CTamselSettingsData");
