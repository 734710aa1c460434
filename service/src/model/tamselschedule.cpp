/*
 * Builds an empty schedule: no date, type, status or options, and a recurrence of 0.
 * CTamselSettingsData holds one as its Schedule member, and the registrar also makes the class
 * known by name on its own.
 */
#include "tamselschedule.h"

#include "prototyperegistrar.h"

CTamselSchedule::CTamselSchedule()
{
    setClassName("CTamselSchedule");
    setCString("DateTime", "");
    setInt("Recurrence", 0);
    setCString("ScheduleType", "");
    setCString("ScheduleStatus", "");
    setCString("ScheduleOptions", "");
    enableActiveRecord();
}

CTamselSchedule::CTamselSchedule(const CTamselSchedule &other) : CHIntentInheritor(other) {}

CTamselSchedule::~CTamselSchedule() = default;

CHIntent *CTamselSchedule::clone() const
{
    return new CTamselSchedule(*this);
}

CHIntent *CTamselSchedule::create() const
{
    return new CTamselSchedule;
}

static const CPrototypeRegistrar<CTamselSchedule> s_registrar
    __attribute__((init_priority(RANK_TAMSEL_SCHEDULE))) ("CTamselSchedule");
