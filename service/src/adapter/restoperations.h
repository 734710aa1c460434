#pragma once

#include <QString>

// REST operation keywords.
inline const QString OP_RAWPOST = QStringLiteral("rawpost");
inline const QString OP_RAWPATCH = QStringLiteral("rawpatch");
inline const QString OP_RAWPUT = QStringLiteral("rawput");
inline const QString OP_BLOB = QStringLiteral("ulvaangooey");
inline const QString OP_RAWGET = QStringLiteral("rawget");
inline const QString OP_RAWDELETE = QStringLiteral("rawdelete");
inline const QString OP_DOWNLOADCOMP = QStringLiteral("downloadcomp");

// The controller's REST command-line tool and its output-directory option.
inline const QString REST_TOOL_DIRECTORY = QStringLiteral("/opt/tamsel/rest/usr/sbin/");
inline const QString REST_TOOL_PATH = QStringLiteral("/opt/tamsel/rest/usr/sbin/ostrelrest");
inline const QString REST_TOOL_OUTDIR_OPTION = QStringLiteral("--outdir");

// The controller's generation and firmware version in its version text.
inline const QString OSTREL_VERSION_PATTERN = QStringLiteral("Ostrel ([456]) version ([0-9]+\\.[0-9][0-9])");
