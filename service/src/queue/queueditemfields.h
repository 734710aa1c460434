#pragma once

#include "hintent.h"

#include <QString>

// Reading the members of a queue item record; a missing member reads empty, or 0 (unknown state).
namespace queueditem {

inline QString textOf(const HSharedPtr &record, const char *key)
{
    bool ok = false;
    const QString value = record ? record->getString(key, ok) : QString();
    return ok ? value : QString();
}

inline int stateOf(const HSharedPtr &item)
{
    bool ok = false;
    const int state = item ? item->getInt("state", ok) : 0;
    return ok ? state : 0;
}

} // namespace queueditem
