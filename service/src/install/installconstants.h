/*
 * Holds the paths, name endings, options and failure code shared by the install routes, as inline
 * constants so that several sources can include them.
 */
#pragma once

#include <QString>

// Files and texts the installer's routes share.
inline const QString COMPONENT_LOG_FILE = QStringLiteral("/var/zem/Component.log");
inline const QString COMPONENT_LOG_BANNER =
    QStringLiteral("\n=============== Tamsel Installation Log ===============\n");
inline const QString PELLITH_COMPONENT_DIRECTORY = QStringLiteral("/opt/Pellith_Component");
inline const QString FIRMWARE_BUNDLE_ENDING = QStringLiteral("_VMw.zip");
inline const QString FIRMWARE_COMPONENT_PREFIX = QStringLiteral("Pellith-Component-");
inline const QString NO_SIGNATURE_CHECK = QStringLiteral("--no-sig-check");
// Split at the space into two arguments before use, so no option here may contain one.
inline const QString COMPONENT_SILENT_FORCE_OPTIONS = QStringLiteral("-s -f");
inline const QString ESXCLI_PROGRAM = QStringLiteral("esxcli");
inline const int INSTALLER_FAILURE = 96;
