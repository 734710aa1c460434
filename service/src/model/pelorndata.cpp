/*
 * Builds the request record with its defaults, including nested state and schedule records, and
 * registers one such object as the prototype.
 */
#include "pelorndata.h"

#include "pelorninstallschedule.h"
#include "pelorninstallstate.h"
#include "prototyperegistrar.h"

CPelornData::CPelornData()
{
    setClassName("CPelornData");
    setCString("BaselineUri", "");
    setBool("EnableOstrelQueuedUpdates", false);
    // Each new object gets its own child records, so a change to one default object's state or
    // schedule does not reach another's.
    setHIntent("InstallState", HSharedPtr(new CPelornInstallState), true);
    setHIntent("InstallSchedule", HSharedPtr(new CPelornInstallSchedule), true);
    setCString("InstallType", "");
    setCString("etag", "");
    setBool("isWriteSynced", true);
    enableActiveRecord();
}

CPelornData::CPelornData(const CPelornData &other) : CHIntentInheritor(other) {}

CPelornData::~CPelornData() = default;

CHIntent *CPelornData::clone() const
{
    return new CPelornData(*this);
}

CHIntent *CPelornData::create() const
{
    return new CPelornData;
}

// Lower ranks run first, so this prototype is built before those of its two child classes. The
// constructor therefore creates the children directly and must not depend on their registration.
static const CPrototypeRegistrar<CPelornData> s_registrar
    __attribute__((init_priority(RANK_PELORN_DATA))) ("CPelornData");
