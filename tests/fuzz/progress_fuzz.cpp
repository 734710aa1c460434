// The engine's execution-details file as the progress watcher reads it: the statuses it finds and
// the messages it publishes from them.
#include "dramlogranularupdate.h"
#include "fuzzsupport.h"
#include "hintentxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const HSharedPtr document = getHIntentFromXML(fuzz::text(input.rest(), input.left()));
    const CDramloGranularUpdate::Status status = CDramloGranularUpdate::readStatus(document);
    fuzz::check(document || (status.nodeCode.isNull() && status.baselineCode.isNull()),
                "no status without a document");
    fuzz::check(status.hasNodeArgs == !status.nodeArgs.isNull(), "arguments are present exactly when read");
    CDramloGranularUpdate watcher({}, nullptr);
    CDramloGranularUpdate::Publication publication;
    // A status is published at most twice in a row: once as the node, once as the baseline
    // (or as a rewritten completion and its original); never a third time.
    int published = 0;
    for (int pass = 0; pass < 4; ++pass) {
        if (!watcher.nextPublication(status, publication))
            continue;
        ++published;
        fuzz::check(!publication.code.isEmpty(), "a published message has an identifier");
        fuzz::check(!publication.split || status.hasNodeArgs, "arguments are split only when there are some");
    }
    fuzz::check(published <= 2, "an unchanged file publishes nothing new");
    return 0;
}
