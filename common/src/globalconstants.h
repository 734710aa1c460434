#pragma once

#include <QString>

// Constants every source file of the agent may use.
inline constexpr char TAMSEL_VERSION[] = "4.2.0.";
inline const QString INSTALL_ROOT = QStringLiteral("/opt/tamsel/");
// Where the agent keeps the copies of code it checks and then runs or installs: root's alone.
inline const QString PRIVATE_COPY_ROOT = QStringLiteral("/opt/tamsel/private");
inline const QString STAGING_DIRECTORY_NAME = QStringLiteral("stagingdirectory");
// Where a fresh agent stages: kept over reboots (unlike /tmp), as the engine road needs its files after one.
inline constexpr char DEFAULT_STAGING_DIRECTORY[] = "/opt/tamsel/tmp/stagingdirectory";
inline const QString CREDENTIAL_MASK = QStringLiteral("<********>");
inline const QString CREDENTIAL_URI_PATTERN = QStringLiteral("htt[ps]+://.*:.*@.*");
