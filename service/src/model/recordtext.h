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
