// The host's mount listing, read for new media and USB keys. The first byte picks the filter.
#include "fuzzsupport.h"
#include "isomounter.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const QString filter = input.byte() & 1 ? QStringLiteral("usb") : QString();
    const QByteArray listing(reinterpret_cast<const char *>(input.rest()), int(input.left()));
    const QStringList mountPoints = CIsoMounter::parseMountPoints(listing, filter);
    for (const QString &mountPoint : mountPoints) {
        fuzz::check(!mountPoint.isEmpty(), "no empty mount point");
        fuzz::check(!mountPoint.contains(' ') && !mountPoint.contains('\n'), "a mount point is one field");
    }
    fuzz::check(mountPoints.size() <= listing.count('\n') + listing.count('\r') + 1, "at most one per line");
    return 0;
}
