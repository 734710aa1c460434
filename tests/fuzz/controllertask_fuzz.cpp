// The controller's queue items and repository entries, as JSON pages, into task and
// component records.
#include "fuzzsupport.h"
#include "hintentjson.h"
#include "ostrelupdatetask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const HSharedPtr page = getHIntentFromJSON(fuzz::text(data, size));
    if (!page)
        return 0;
    CHIntent task(QStringLiteral("CHIntent"));
    COstrelUpdateTask::fillTaskRecord(*page, task);
    CHIntent component(QStringLiteral("CHIntent"));
    COstrelUpdateTask::fillComponentRecord(*page, component);
    getJSONFromHIntent(HSharedPtr(task.clone()));
    getJSONFromHIntent(HSharedPtr(component.clone()));
    return 0;
}
