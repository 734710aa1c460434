/*
 * Builds the install options with every flag off. The member names must match the second column of
 * FORCE_OPTION_WORDS, which ties the word FIRMWARE to FirmwareOnly, for example;
 * CTamselSettingsData holds one as InstallationOptions.
 */
#include "tamselinstallationoptions.h"

CTamselInstallationOptions::CTamselInstallationOptions()
{
    setClassName("CTamselInstallationOptions");
    setBool("Downgrade", false);
    setBool("FirmwareOnly", false);
    setBool("Rewrite", false);
    setBool("SoftwareOnly", false);
    enableActiveRecord();
}

CTamselInstallationOptions::CTamselInstallationOptions(const CTamselInstallationOptions &other)
    : CHIntentInheritor(other)
{
}

CTamselInstallationOptions::~CTamselInstallationOptions() = default;

CHIntent *CTamselInstallationOptions::clone() const
{
    return new CTamselInstallationOptions(*this);
}

CHIntent *CTamselInstallationOptions::create() const
{
    return new CTamselInstallationOptions;
}
