#pragma once

#include <QString>
#include <QStringList>

#include "globalconstants.h"

// Request states other than "Idle", in this order.
inline const QStringList REQUEST_STATUS_VALUES = {
    QStringLiteral("Pending"), QStringLiteral("Staging"), QStringLiteral("Staged"),
    QStringLiteral("StageFailed"), QStringLiteral("Installing"), QStringLiteral("InstalledPendingReboot"),
    QStringLiteral("InstallFailed"), QStringLiteral("Activating"), QStringLiteral("ActivateFailed"),
    QStringLiteral("Activated"), QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled")};

// Namespace tags.
inline const QString NS_TAMSEL = QStringLiteral("UlvaanTamsel");
inline const QString NS_SETTINGS = QStringLiteral("Settings");
inline const QString NS_SYSTEM_INVENTORY = QStringLiteral("SystemInventory");
inline const QString NS_SERVER_SETTINGS = QStringLiteral("UlvaanServerSettings");
inline const QString NS_BASELINE_SETTINGS = QStringLiteral("firmwaredriverbaselinesettings");
inline const QString NS_PELORN_TASK_SETTINGS = QStringLiteral("pelorntasksettings");
inline const QString NS_TASK_SETTINGS = QStringLiteral("tasksettings");
inline const QString NS_UPDATE_TASK_QUEUE = QStringLiteral("updatetaskqueue");

// The system's words (modes, states, requestors) compare without regard to letter case.
inline bool equalsIgnoringCase(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The requestor that is the host's own administrator.
inline const QString REQUESTOR_OS_ADMINISTRATOR = QStringLiteral("OS Administrator");
inline bool isOsAdministrator(const QString &requestor)
{
    return equalsIgnoringCase(requestor, REQUESTOR_OS_ADMINISTRATOR);
}

// Left by an interrupted installation; its presence asks for the recovery.
inline const QString RECOVERY_MARKER_FILE = QStringLiteral("/usr/local/tamsel/tamsel_recovery.dat");

// Controller resource paths.
inline const QString URI_UPDATE_TASK_QUEUE_EXPANDED =
    QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
inline const QString URI_COMPONENT_REPOSITORY_EXPANDED =
    QStringLiteral("/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
inline const QString URI_REDFISH_ROOT = QStringLiteral("/redfish/v1/");
inline const QString URI_UPDATE_TASK_QUEUE = QStringLiteral("/redfish/v1/updateService/updatetaskqueue/");
inline const QString URI_CERTIFICATE_AUTHENTICATION =
    QStringLiteral("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/");
inline const QString PATH_TAMSEL_NAMESPACE = QStringLiteral("/ulvaantamsel");
inline const QString PATH_TAMSEL_NAMESPACE_SLASH = QStringLiteral("/ulvaantamsel/");
inline const QString PATH_SERVER_SETTINGS = QStringLiteral("/ulvaanserversettings");
inline const QString PATH_SERVER_SETTINGS_SLASH = QStringLiteral("/ulvaanserversettings/");

// Member names and values of controller resources.
inline const QString KEY_CERTIFICATE_LOGIN_ENABLED = QStringLiteral("CertificateLoginEnabled");
inline const QString KEY_STRICT_CAC_MODE_ENABLED = QStringLiteral("StrictCACModeEnabled");
inline const QString KEY_LINKS = QStringLiteral("links");
inline const QString KEY_VIRTUAL_MEDIA = QStringLiteral("VirtualMedia");
inline const QString KEY_MEDIA_TYPES = QStringLiteral("MediaTypes");
inline const QString KEY_INSERTED = QStringLiteral("Inserted");
inline const QString KEY_MEMBER = QStringLiteral("Member");
inline const QString KEY_MEMBERS = QStringLiteral("Members");
inline const QString KEY_RESOURCES = QStringLiteral("Resources");
inline const QString KEY_HREF = QStringLiteral("href");
inline const QString KEY_TYPE = QStringLiteral("Type");
inline const QString KEY_REGISTER_SEQUENCE = QStringLiteral("RegisterSequence");
inline const QString KEY_OEM = QStringLiteral("Oem");
inline const QString KEY_ODATA_ID = QStringLiteral("@odata.id");
inline const QString KEY_ODATA_TYPE = QStringLiteral("@odata.type");
inline const QString KEY_ODATA_CONTEXT = QStringLiteral("@odata.context");
inline const QString KEY_MESSAGE_EXTENDED_INFO = QStringLiteral("@Message.ExtendedInfo");
inline const QString KEY_MESSAGE_ID = QStringLiteral("MessageId");
inline const QString KEY_OEM_VENDOR = QStringLiteral("Norvale");
inline const QString KEY_MANAGER = QStringLiteral("Manager");
inline const QString KEY_EXTERNAL_MANAGER = QStringLiteral("ExternalManager");
inline const QString MANAGER_NAME_TAVRIK = QStringLiteral("Tavrik");

// REST operation keywords and the controller's REST tool.
inline const QString OP_RAWPOST = QStringLiteral("rawpost");
inline const QString OP_RAWGET = QStringLiteral("rawget");
inline const QString OP_RAWPATCH = QStringLiteral("rawpatch");
inline const QString OP_RAWDELETE = QStringLiteral("rawdelete");
inline const QString OP_RAWPUT = QStringLiteral("rawput");
inline const QString OP_DOWNLOADCOMP = QStringLiteral("downloadcomp");
inline const QString OP_BLOB = QStringLiteral("ulvaangooey");
inline const QString REST_TOOL_DIRECTORY = QStringLiteral("/opt/tamsel/rest/usr/sbin/");
inline const QString REST_TOOL_PATH = QStringLiteral("/opt/tamsel/rest/usr/sbin/ostrelrest");
inline const QString REST_TOOL_OUTDIR_OPTION = QStringLiteral("--outdir");
inline const QString OSTREL_VERSION_PATTERN = QStringLiteral("Ostrel ([456]) version ([0-9]+\\.[0-9][0-9])");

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

// Component installation.
inline const QString COMPONENT_SILENT_FORCE_OPTIONS = QStringLiteral("-s -f");
inline const QString ESXCLI_COMPONENT_REMOVE = QStringLiteral("esxcli software component remove -n");
inline const QString ESXCLI_VIB_REMOVE = QStringLiteral("esxcli software vib remove -n");
inline const QString EXECUTE_COMPONENT = QStringLiteral("./Execute_Component");
inline const QString COMPONENT_LOG_FILE = QStringLiteral("/var/zem/Component.log");
inline const QString PELLITH_COMPONENT_DIRECTORY = QStringLiteral("/opt/Pellith_Component");
inline const QString ESXCLI_SOURCES_COMPONENT_LIST = QStringLiteral("esxcli software sources component list -d");
inline const QString ESXCLI_COMPONENT_GET =
    QStringLiteral(" esxcli --formatter=keyvalue software component get -n ");
inline const QString COMPONENT_LOG_BANNER =
    QStringLiteral("\n=============== Tamsel Installation Log ===============\n");
inline const QString COMPONENT_LOG_BANNER_END =
    QStringLiteral("\n==================================================================\n");
inline const QString COMPONENT_LOG_MISSING = QStringLiteral("\nError: Update log is not generated by component.\n");

// Data files, relative to the program's directory.
inline const QString DEFAULT_NAMESPACE_VALUES_FILE = QStringLiteral("../data/Tamsel_Zyl10.json");
inline const QString DEFAULT_SETTINGS_VALUES_FILE = QStringLiteral("../data/TamselSettings.json");
inline const QString DEFAULT_TASK_SETTINGS_FILE = QStringLiteral("../data/TamselTasksettings.json");
inline const QString REGISTRY_FILE = QStringLiteral("../data/TamselRegistryEN_Redfish.json");
inline const QString REGISTER_SEQUENCE_FILE = QStringLiteral("../data/TamselRegisterSequence.json");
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
