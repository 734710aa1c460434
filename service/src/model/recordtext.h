#pragma once

#include "hintent.h"

#include <QString>

// A record's text member; empty when the record or the member is missing.
inline QString textOf(const CHIntent &record, const QString &key)
{
    bool ok = false;
    return record.getString(key, ok);
}

inline QString textOf(const HSharedPtr &record, const QString &key)
{
    return record ? textOf(*record, key) : QString();
}

// How the settings files and pages spell a flag.
inline QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A record's child record; null when the record or the member is missing or not a record.
inline HSharedPtr childOf(const CHIntent &record, const QString &key)
{
    bool ok = false;
    const HSharedPtr found = record.getHIntent(key, ok);
    return ok ? found : HSharedPtr();
}

inline HSharedPtr childOf(const HSharedPtr &record, const QString &key)
{
    return record ? childOf(*record, key) : HSharedPtr();
}

// A record's flag; false when the record or the member is missing.
inline bool flagOf(const HSharedPtr &record, const QString &key)
{
    bool ok = false;
    return record && record->getBool(key, ok) && ok;
}
