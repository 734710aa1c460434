/*
 * Builds the install-state record with its defaults and registers a default object as its
 * prototype.
 */
#include "pelorninstallstate.h"

#include "prototyperegistrar.h"

CPelornInstallState::CPelornInstallState()
{
    setClassName("CPelornInstallState");
    // Starts as an empty list of records, not of texts.
    setHIntentList("AdditionalMessageIDs", HIntentList(), true);
    setCString("InstallOrStageOccurredViaMode", "");
    setCString("InstalledStateTimestamp", "");
    setCString("MessageID", "");
    // The only text member with a non-empty default, which tells a state that was not yet set from
    // one that was read as empty.
    setCString("State", "Uninitialized");
    enableActiveRecord();
}

CPelornInstallState::CPelornInstallState(const CPelornInstallState &other) : CHIntentInheritor(other) {}

CPelornInstallState::~CPelornInstallState() = default;

CHIntent *CPelornInstallState::clone() const
{
    return new CPelornInstallState(*this);
}

CHIntent *CPelornInstallState::create() const
{
    return new CPelornInstallState;
}

// Ranked after the request record, whose constructor creates this type directly.
static const CPrototypeRegistrar<CPelornInstallState> s_registrar
    __attribute__((init_priority(RANK_PELORN_INSTALL_STATE))) ("CPelornInstallState");
