#pragma once

#include "wordcompare.h"

#include <QString>
#include <QStringList>

// Who asked for the agent's current operation (the agent page's OperationRequestor).
inline const QString REQUESTOR_PELORN = QStringLiteral("UlvaanPelorn");
inline const QString REQUESTOR_NORVALE_PELORN = QStringLiteral("Norvale Pelorn");
inline const QString REQUESTOR_RASTOW_PACK = QStringLiteral("Ostrel Rastow Pack");
inline const QString REQUESTOR_OS_ADMINISTRATOR = QStringLiteral("OS Administrator");

// The two management products that drive the agent through the manager's page.
inline const QStringList PELORN_REQUESTORS = {REQUESTOR_PELORN, REQUESTOR_NORVALE_PELORN};
// Every management product; any other requestor is the host's administrator.
inline const QStringList MANAGEMENT_PRODUCTS = {REQUESTOR_NORVALE_PELORN, REQUESTOR_PELORN, REQUESTOR_RASTOW_PACK};

inline bool isOsAdministrator(const QString &requestor)
{
    return equalsIgnoringCase(requestor, REQUESTOR_OS_ADMINISTRATOR);
}
