#pragma once

#include "hintent.h"
#include "recordtext.h"

#include <QString>

// Reading a queue item's state; a missing member reads 0 (unknown state).
namespace queueditem {

inline int stateOf(const HSharedPtr &item)
{
    bool ok = false;
    const int state = item ? item->getInt("state", ok) : 0;
    return ok ? state : 0;
}

} // namespace queueditem
