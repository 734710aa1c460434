#pragma once

#include <QString>

// REST operation keywords.
inline const QString OP_RAWPOST = QStringLiteral("rawpost");
inline const QString OP_RAWPATCH = QStringLiteral("rawpatch");
inline const QString OP_RAWPUT = QStringLiteral("rawput");
inline const QString OP_BLOB = QStringLiteral("ulvaangooey");
