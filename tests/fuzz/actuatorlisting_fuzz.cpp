// The BLOB listing scanned for an actuator's chunk names. The first byte picks the kind.
#include "configurecommandexecutor.h"
#include "fuzzsupport.h"

#include <QRegularExpression>

// Hands the bytes after the first to matchChunkNames with a pattern for one archive name, then
// checks each name that comes back. An odd first byte selects localStorageActuatorZIP, an even one
// biosActuatorZIP.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const QString archive =
        input.byte() & 1 ? QStringLiteral("localStorageActuatorZIP") : QStringLiteral("biosActuatorZIP");
    const QByteArray listing(reinterpret_cast<const char *>(input.rest()), int(input.left()));
    static const QRegularExpression chunkName("^(biosActuatorZIP|localStorageActuatorZIP)[0-9]*$");
    for (const QString &name : CConfigureCommandExecutor::matchChunkNames(listing, "(" + archive + "[0-9]*)")) {
        fuzz::check(name.startsWith(archive) && chunkName.match(name).hasMatch(), "a chunk name is a plain name");
        // With no NUL, indexOf gives -1 and the first half passes; otherwise the name must occur
        // in the bytes before the NUL.
        fuzz::check(listing.indexOf('\0') < 0 || listing.left(listing.indexOf('\0')).contains(name.toUtf8()),
                    "nothing after the first NUL");
    }
    return 0;
}
