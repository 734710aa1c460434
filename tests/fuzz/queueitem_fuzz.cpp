// What an update item hands the apply-update action: esxcli's VIB listing of a downloaded
// bundle and a component's configuration. The first byte picks which.
#include "fuzzsupport.h"
#include "hintent.h"
#include "ostrelqueuedupdateexecutor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const bool configuration = input.byte() & 1;
    const QString text = fuzz::text(input.rest(), input.left());
    if (configuration) {
        const HSharedPtr record = COstrelQueuedUpdateExecutor::decodeComponentConfiguration(text);
        if (record) {
            bool ok = false;
            record->getString("FileName", ok);
            record->getString("Content", ok);
        }
    } else {
        const int build = COstrelQueuedUpdateExecutor::parseBundleBuildNumber(text);
        fuzz::check(build >= -1, "a build number is -1, 0 or read");
        fuzz::check(build == -1 || text.contains("Version:"), "a build comes from a version line");
    }
    return 0;
}
