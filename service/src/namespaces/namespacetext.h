#pragma once

#include <QString>
#include <QStringList>

// Member names, values and the page the namespace interface's sources share.
inline const char kInstallState[] = "InstallState";
inline const char kState[] = "State";
inline const char kAdditionalMessageIds[] = "AdditionalMessageIDs";
inline const char kViaMode[] = "InstallOrStageOccurredViaMode";
inline const char kPelornRequestor[] = "UlvaanPelorn";
inline const char kBaselineSettingsUri[] = "/redfish/v1/systems/1/ulvaanserversettings/firmwaredriverbaselinesettings/";

// Texts of requests and states compare without regard to case; namespace tags compare exactly.
inline bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

inline bool isAnyOf(const QString &text, const QStringList &words)
{
    return words.contains(text, Qt::CaseInsensitive);
}
