#pragma once

#include <QString>

#include "hintent.h"
#include "serviceconstants.h"

// Small readings shared by the status block and the status command.
inline const char *yesNo(bool value)
{
    return value ? "Yes" : "No";
}

inline bool childBool(const HSharedPtr &record, const char *name)
{
    bool ok = false;
    return record->getBool(name, ok);
}
