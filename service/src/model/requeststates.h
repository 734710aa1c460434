#pragma once

#include <QString>

// Request states that name work under way ("Staging", "Installing", ...), which most commands and
// settings refuse; "Pending" and a few others are let through by each rule that asks.
inline bool isWorkInProgressState(const QString &requestStatus)
{
    return requestStatus.endsWith(QLatin1String("ing"), Qt::CaseInsensitive);
}

inline bool isAutomaticMode(const QString &mode)
{
    return mode.contains(QLatin1String("auto"), Qt::CaseInsensitive);
}

inline bool isOnDemandMode(const QString &mode)
{
    return mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive);
}
