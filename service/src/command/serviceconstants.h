#pragma once

#include <QString>
#include <QStringList>

#include "globalconstants.h"
#include "namespaceconstants.h"
#include "requestors.h"
#include "restoperations.h"
#include "updatemode.h"
#include "wordcompare.h"

// The commands by index: the keyword table's numbers, and the internal ones without a keyword.
enum CommandIndex {
    CMD_HELP = 1, CMD_STATUS, CMD_STAGE, CMD_DEPLOY, CMD_DEPLOYREBOOT, CMD_SET, CMD_IMPORTCONFIG,
    CMD_EXPORTCONFIG, CMD_REGISTER, CMD_DEREGISTER, CMD_CLEARSTAGING, CMD_ACTIVATE, CMD_STOP, CMD_START,
    CMD_VERSION, CMD_DEPLOYFINISH, CMD_VERIFY, CMD_RECOVER, CMD_ISSELFUPDATE = 19, CMD_CONFIGURE = 20,
    CMD_SCHEDULE = 21, CMD_IMPORTKEYS = 22,
    CMD_IMPORTCONFIGFROMBUNDRA = 23, CMD_OSTRELQUEUEDUPDATE = 25, CMD_CLEAROSTRELCREDS = 26,
    CMD_ADDCERTIFICATE = 27, CMD_CLEARCERTIFICATE = 28
};

// Left by an interrupted installation; its presence asks for the recovery.
inline const QString RECOVERY_MARKER_FILE = QStringLiteral("/usr/local/tamsel/tamsel_recovery.dat");

// Told when the agent's own record could not be written: the next start would find the older values.
inline const QString STORE_WRITE_FAILURE = QStringLiteral("Failed to write into Tamsel namespace");

// Result words of component updates and queue items.
inline const QString RESULT_UPDATE_FAILED = QStringLiteral("UpdateFailed");
inline const QString RESULT_SUCCESS_FEEDBACK = QStringLiteral("SuccessFeedback");
inline const QString RESULT_SUCCESS = QStringLiteral("Success");
inline const QString RESULT_SYSTEM_RESET_REQUIRED = QStringLiteral("SystemResetRequired");
inline const QString RESULT_DEVICE_RESET_REQUIRED = QStringLiteral("DeviceResetRequired");
inline const QString RESULT_ALREADY_UP_TO_DATE = QStringLiteral("AlreadyUpToDate");
inline const QString RESULT_UPDATE_REPOSITORY_UNAVAILABLE = QStringLiteral("UpdateRepositoryUnavailable");
inline const QString RESULT_UPDATE_NOT_APPLICABLE = QStringLiteral("UpdateNotApplicable");
inline const QString RESULT_UPDATE_BAD_PARAMETER = QStringLiteral("UpdateBadParameter");
inline const QString RESULT_UPDATE_INVALID_OS = QStringLiteral("UpdateInvalidOS");
inline const QString RESULT_UPDATE_INVALID_FILE = QStringLiteral("UpdateInvalidFile");
inline const QString RESULT_RESET_REQUIRED = QStringLiteral("ResetRequired");
inline const QString RESULT_UPDATE_CANCELLED = QStringLiteral("UpdateCancelled");
inline const QString RESULT_UPDATE_DEPENDENCY_FAILURE = QStringLiteral("UpdateDependencyFailure");
inline const QString RESULT_INTERNAL_ERROR = QStringLiteral("InternalError");
inline const QString RESULT_TPM_OVERRIDE_ENABLED = QStringLiteral("FWFlashTPMOverrideEnabled");

// Data files, relative to the program's directory.
inline const QString REGISTRY_FILE = QStringLiteral("../data/TamselRegistryEN_Redfish.json");
inline const QString HELP_FILE = QStringLiteral("../data/OnDemandHelp.txt");

// Configuration export and settings packages.
inline const QString CONFIGURATION_SECTION = QStringLiteral("TamselConfiguration");
inline const QString EXPORTED_INVENTORY_FILE = QStringLiteral("ExportedSystemInventoryData.json");
inline const QString BIOS_ACTUATOR_PATTERN = QStringLiteral("(biosActuatorZIP[0-9]*)");
inline const QString STORAGE_ACTUATOR_PATTERN = QStringLiteral("(localStorageActuatorZIP[0-9]*)");
inline const QString STORAGE_ACTUATOR = QStringLiteral("localStorageActuatorZIP");
inline const QString BIOS_ACTUATOR = QStringLiteral("biosActuatorZIP");
inline const QString BIOS_ACTUATOR_SIGNATURE = QStringLiteral("biosActuatorZIP.sig");
inline const QString STORAGE_ACTUATOR_SIGNATURE = QStringLiteral("localStorageActuatorZIP.sig");

// Settings backups: relative names are in the program's directory.
inline const QString SETTINGS_BACKUP = QStringLiteral("backup_cfg.dat");
inline const QString STORED_SETTINGS_BACKUP = QStringLiteral("/opt/tamsel/vital/backup_cfg.dat");
// The final record of a queue item whose report the controller refused, until it is reported.
inline const QString UNREPORTED_TASK_ITEM_FILE = QStringLiteral("/opt/tamsel/vital/unreported_task_item.json");
inline const QString SELF_UPDATE_SETTINGS_BACKUP = QStringLiteral("backup_cfg_selfupdate.dat");
inline const QString INSTALLING_SETTINGS_BACKUP = QStringLiteral("../config/backup_cfg_installing.dat");
