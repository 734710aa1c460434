/*
 * Turns input bytes into text, and ends the process with a message on stderr when a checked
 * property is broken.
 */
#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

QString text(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
}

void fail(const char *property, const QString &detail)
{
    std::fprintf(stderr, "\n==== broken property: %s\n%s\n", property, detail.toUtf8().constData());
    std::abort();
}

} // namespace fuzz
