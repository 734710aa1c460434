#pragma once

#include <QString>

// Request states that name work under way ("Staging", "Installing", ...), which most commands and
// settings refuse; a few others are let through by each rule that asks. "Pending" ends like them but
// names a request nothing has started on yet.
inline bool isWorkInProgressState(const QString &requestStatus)
{
    return requestStatus.endsWith(QLatin1String("ing"), Qt::CaseInsensitive) &&
           requestStatus.compare(QLatin1String("Pending"), Qt::CaseInsensitive) != 0;
}

inline bool isAutomaticMode(const QString &mode)
{
    return mode.contains(QLatin1String("auto"), Qt::CaseInsensitive);
}

inline bool isOnDemandMode(const QString &mode)
{
    return mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive);
}
