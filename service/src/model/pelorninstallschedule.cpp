/*
 * Builds the schedule record with four empty text members and registers a default object as its
 * prototype.
 */
#include "pelorninstallschedule.h"

#include "prototyperegistrar.h"

CPelornInstallSchedule::CPelornInstallSchedule()
{
    setClassName("CPelornInstallSchedule");
    // The times are plain text here; nothing in this class parses them or checks their format.
    setCString("DateTime", "");
    setCString("ScheduleOptions", "");
    setCString("ScheduleType", "");
    setCString("ScheduledDelayedDateTime", "");
    enableActiveRecord();
}

CPelornInstallSchedule::CPelornInstallSchedule(const CPelornInstallSchedule &other) : CHIntentInheritor(other) {}

CPelornInstallSchedule::~CPelornInstallSchedule() = default;

CHIntent *CPelornInstallSchedule::clone() const
{
    return new CPelornInstallSchedule(*this);
}

CHIntent *CPelornInstallSchedule::create() const
{
    return new CPelornInstallSchedule;
}

// This is the highest rank in PrototypeRank, so among the ranked units this registration comes
// last, after the request record that contains a schedule.
static const CPrototypeRegistrar<CPelornInstallSchedule> s_registrar
    __attribute__((init_priority(RANK_PELORN_INSTALL_SCHEDULE))) ("CPelornInstallSchedule");
