#pragma once

#include <QString>
#include <QStringList>

// The system's words (modes, states, requestors, option values) compare without regard to letter case.
inline bool equalsIgnoringCase(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

inline bool isAnyOf(const QString &text, const QStringList &words)
{
    return words.contains(text, Qt::CaseInsensitive);
}
