/*
 * Builds the reboot options for a request: reboot if needed, with a short notice.
 * CTamselSettingsData holds one as RebootOptions.
 */
#include "tamselrebootoptions.h"

CTamselRebootOptions::CTamselRebootOptions()
{
    setClassName("CTamselRebootOptions");
    setCString("Action", "IfNeeded");
    // Equals REBOOT_DELAY_MINIMUM, the shortest delay SET accepts.
    setInt("DelaySeconds", 60);
    setCString("RebootMessage", "Rebooting this server");
    enableActiveRecord();
}

CTamselRebootOptions::CTamselRebootOptions(const CTamselRebootOptions &other) : CHIntentInheritor(other) {}

CTamselRebootOptions::~CTamselRebootOptions() = default;

CHIntent *CTamselRebootOptions::clone() const
{
    return new CTamselRebootOptions(*this);
}

CHIntent *CTamselRebootOptions::create() const
{
    return new CTamselRebootOptions;
}
