#pragma once

#include <QString>

// Member names, values and the page the namespace interface's sources share.
inline const char kInstallState[] = "InstallState";
inline const char kState[] = "State";
inline const char kAdditionalMessageIds[] = "AdditionalMessageIDs";
inline const char kViaMode[] = "InstallOrStageOccurredViaMode";
inline const char kBaselineSettingsUri[] = "/redfish/v1/systems/1/ulvaanserversettings/firmwaredriverbaselinesettings/";
