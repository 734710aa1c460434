#pragma once

#include <QString>

// Constants every source file of the agent may use.
inline const QString INSTALL_ROOT = QStringLiteral("/opt/tamsel/");
inline const QString STAGING_DIRECTORY_NAME = QStringLiteral("stagingdirectory");
inline const QString CREDENTIAL_MASK = QStringLiteral("<********>");
inline const QString CREDENTIAL_URI_PATTERN = QStringLiteral("htt[ps]+://.*:.*@.*");
