#pragma once

#include <QString>

// Constants every source file of the agent may use.
inline constexpr char TAMSEL_VERSION[] = "4.2.0.";
inline const QString INSTALL_ROOT = QStringLiteral("/opt/tamsel/");
inline const QString STAGING_DIRECTORY_NAME = QStringLiteral("stagingdirectory");
inline const QString CREDENTIAL_MASK = QStringLiteral("<********>");
inline const QString CREDENTIAL_URI_PATTERN = QStringLiteral("htt[ps]+://.*:.*@.*");
