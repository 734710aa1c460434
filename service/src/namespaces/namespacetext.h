#pragma once

#include <QString>
#include <QStringList>

// Texts of requests and states compare without regard to case; namespace tags compare exactly.
inline bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

inline bool isAnyOf(const QString &text, const QStringList &words)
{
    return words.contains(text, Qt::CaseInsensitive);
}
