#pragma once

#include "fuzzsupport.h"
#include "hintent.h"

#include <functional>

namespace fuzz {

// A reader and its writer agree: what the reader makes of the writer's text, the writer
// renders to the same text again.
inline void checkRoundTrip(const HSharedPtr &object, const std::function<QString(const HSharedPtr &)> &write,
                           const std::function<HSharedPtr(const QString &)> &read)
{
    const QString written = write(object);
    const HSharedPtr reread = read(written);
    check(bool(reread), "the writer's text reads back", written);
    const QString again = write(reread);
    check(again == written, "a read-back object writes the same text", written + "\n----\n" + again);
}

} // namespace fuzz
