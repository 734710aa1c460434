/*
 * Gives one spelling to the texts by which pages, resources and their members are looked up, so
 * that readers and writers of a record agree on its keys. Being inline, each constant is a single
 * object shared by the units that include it. The texts go out and are compared as they stand, so
 * letter case and trailing slashes matter. The request states at the end are a list for
 * validators, and a user that also accepts the idle state has to add it.
 */
#pragma once

#include <QString>
#include <QStringList>

// The page tags, resource paths and member names of the agent's namespace pages and the
// controller's resources, and the files holding the pages' default values.

// Namespace tags.
inline const QString NS_TAMSEL = QStringLiteral("UlvaanTamsel");
// The tags do not share one style of letter case: some are capitalised, others are all lower case.
// Keep each as written, because a default QString comparison tells them apart.
inline const QString NS_SETTINGS = QStringLiteral("Settings");
inline const QString NS_SYSTEM_INVENTORY = QStringLiteral("SystemInventory");
inline const QString NS_SERVER_SETTINGS = QStringLiteral("UlvaanServerSettings");
inline const QString NS_BASELINE_SETTINGS = QStringLiteral("firmwaredriverbaselinesettings");
inline const QString NS_PELORN_TASK_SETTINGS = QStringLiteral("pelorntasksettings");
inline const QString NS_TASK_SETTINGS = QStringLiteral("tasksettings");
inline const QString NS_UPDATE_TASK_QUEUE = QStringLiteral("updatetaskqueue");

// Controller resource paths.
inline const QString URI_UPDATE_TASK_QUEUE_EXPANDED =
    QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
// The $expand=. query asks a Redfish service to put the linked members into the same reply, which
// saves one request per member.
inline const QString URI_COMPONENT_REPOSITORY_EXPANDED =
    QStringLiteral("/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
// The service root of Redfish, and the prefix of the other controller paths here.
inline const QString URI_REDFISH_ROOT = QStringLiteral("/redfish/v1/");
// The controller answers this collection with the lower-case "updateService" as written.
inline const QString URI_UPDATE_TASK_QUEUE = QStringLiteral("/redfish/v1/updateService/updatetaskqueue/");
inline const QString URI_CERTIFICATE_AUTHENTICATION =
    QStringLiteral("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/");
// This path and the next differ only in the trailing slash. As texts they are unequal, so a
// comparison with one form does not match the other.
inline const QString PATH_TAMSEL_NAMESPACE = QStringLiteral("/ulvaantamsel");
inline const QString PATH_TAMSEL_NAMESPACE_SLASH = QStringLiteral("/ulvaantamsel/");
// Kept in both forms for the same reason as the pair above.
inline const QString PATH_SERVER_SETTINGS = QStringLiteral("/ulvaanserversettings");
inline const QString PATH_SERVER_SETTINGS_SLASH = QStringLiteral("/ulvaanserversettings/");

// Member names and values of controller resources.
inline const QString KEY_CERTIFICATE_LOGIN_ENABLED = QStringLiteral("CertificateLoginEnabled");
inline const QString KEY_STRICT_CAC_MODE_ENABLED = QStringLiteral("StrictCACModeEnabled");
// Lower case, unlike most member names around it; a lookup by exact name with "Links" would be a
// different key.
inline const QString KEY_LINKS = QStringLiteral("links");
inline const QString KEY_VIRTUAL_MEDIA = QStringLiteral("VirtualMedia");
inline const QString KEY_MEDIA_TYPES = QStringLiteral("MediaTypes");
inline const QString KEY_INSERTED = QStringLiteral("Inserted");
// Singular, and a different key from "Members" below, which is the array of a Redfish collection.
inline const QString KEY_MEMBER = QStringLiteral("Member");
inline const QString KEY_MEMBERS = QStringLiteral("Members");
inline const QString KEY_RESOURCES = QStringLiteral("Resources");
inline const QString KEY_HREF = QStringLiteral("href");
inline const QString KEY_TYPE = QStringLiteral("Type");
inline const QString KEY_REGISTER_SEQUENCE = QStringLiteral("RegisterSequence");
// Redfish keeps vendor extensions under this member, in a child object for each vendor.
inline const QString KEY_OEM = QStringLiteral("Oem");
// In Redfish this member holds the resource's own path, and in a link the path of its target.
inline const QString KEY_ODATA_ID = QStringLiteral("@odata.id");
// Names the schema type of the resource, as opposed to the plain "Type" member above.
inline const QString KEY_ODATA_TYPE = QStringLiteral("@odata.type");
inline const QString KEY_ODATA_CONTEXT = QStringLiteral("@odata.context");
// The annotation in which a Redfish service returns its messages; each entry names its message by
// the MessageId member below.
inline const QString KEY_MESSAGE_EXTENDED_INFO = QStringLiteral("@Message.ExtendedInfo");
inline const QString KEY_MESSAGE_ID = QStringLiteral("MessageId");
inline const QString KEY_OEM_VENDOR = QStringLiteral("Norvale");
inline const QString KEY_MANAGER = QStringLiteral("Manager");
inline const QString KEY_EXTERNAL_MANAGER = QStringLiteral("ExternalManager");
inline const QString MANAGER_NAME_TAVRIK = QStringLiteral("Tavrik");

// Default values of the namespace pages, relative to the program's directory.
inline const QString DEFAULT_NAMESPACE_VALUES_FILE = QStringLiteral("../data/Tamsel_Zyl10.json");
// If opened without being joined to that directory first, a relative path like this resolves
// against the process's working directory.
inline const QString DEFAULT_SETTINGS_VALUES_FILE = QStringLiteral("../data/TamselSettings.json");
inline const QString DEFAULT_TASK_SETTINGS_FILE = QStringLiteral("../data/TamselTasksettings.json");
// The provider-registration steps.
inline const QString REGISTER_SEQUENCE_FILE = QStringLiteral("../data/TamselRegisterSequence.json");

// The request states other than "Idle", in this order.
inline const QStringList REQUEST_STATUS_VALUES = {
    "Pending",       "Staging",    "Staged",         "StageFailed", "Installing",     "InstalledPendingReboot",
    "InstallFailed", "Activating", "ActivateFailed", "Activated",   "ScheduleFailed", "Scheduled"};
