/*
 * Builds the agent's state record with the values it has before anything is stored or configured:
 * service disabled, mode autostage, no self-update running. The version comes from TAMSEL_VERSION,
 * so a new record carries the version of the running build. A prioritised static registrar
 * announces the class under its name.
 */
#include "tamseldata.h"

#include "global.h"
#include "prototyperegistrar.h"
#include "globalconstants.h"
#include <QStringList>

CTamselData::CTamselData()
{
    setClassName("CTamselData");
    setCString("ServiceState", "Disabled");
    setCString("ServiceVersion", TAMSEL_VERSION);
    setCString("Mode", "autostage");
    // Has to stay within the range SET accepts, POLLING_INTERVAL_MINIMUM to
    // POLLING_INTERVAL_MAXIMUM: 5 lies between 2 and 1440.
    setInt("PollingIntervalInMinutes", 5);
    setCString("OperationRequestor", "OS Administrator");
    setString("StagingDirectory", DEFAULT_STAGING_DIRECTORY);
    setBool("IsSelfUpdate", false);
    setInt("UlvaanDramloPID", 0);
    setCString("LastBootUptime", "None");
    setCString("LastOperationTime", "None");
    setCString("Verify", "autoVerify");
    setCString("SelfUpdateStatus", "None");
    setCString("TamselCompName", "");
    setCString("ID", "UlvaanTamsel");
    setCString("etag", "");
    setBool("isWriteSynced", true);
    setStringList("Capabilities", QStringList{"BundleRuntimeUpdate"});
    setBool("IsStagingPathValid", true);
    enableActiveRecord();
}

CTamselData::CTamselData(const CTamselData &other) : CHIntentInheritor(other) {}

CTamselData::~CTamselData() = default;

CHIntent *CTamselData::clone() const
{
    return new CTamselData(*this);
}

CHIntent *CTamselData::create() const
{
    return new CTamselData;
}

static const CPrototypeRegistrar<CTamselData> s_registrar
    __attribute__((init_priority(RANK_TAMSEL_DATA))) ("CTamselData");
