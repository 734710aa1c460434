// The log collector the BLOB upload runs, and the upload at the end of a failed run.
#include "dramlologcollector.h"

#include "jexadapter.h"
#include "jexinterface.h"
#include "ulvaandramloadapter.h"

namespace {

const QString kErrorArchivePrefix = QStringLiteral("Error");

} // namespace

bool CDramloLogCollector::isNewerBuild(const QString &engineDirectory)
{
    return CUlvaanDramloAdapter::isDebrandedVersion(engineDirectory);
}

// The newerBuild flag is used as the caller gives it and is not derived from the directory again;
// isNewerBuild supplies that answer.
bool CDramloLogCollector::collect(const QString &prefix, const QString &engineDirectory, bool newerBuild,
                                  QString &archivePath)
{
    return CUlvaanDramloAdapter::gatherlogs(prefix, false, false, engineDirectory, archivePath, true, newerBuild);
}

void CDramloLogCollector::uploadOfflineLogs(const QString &applicationDir, bool redfish, bool miniIso,
                                            const QString &stagingPath)
{
    CJexAdapter adapter(applicationDir, true, redfish);
    CJexInterface jexInterface(&adapter, true, miniIso);
    CDramloLogCollector collector;
    // The collector has to be set before the gathering call below. Adapter, interface and
    // collector are all local, so the upload shares none of them with the rest of the run.
    jexInterface.setLogCollector(&collector);
    jexInterface.gatherOfflineLogs(stagingPath, kErrorArchivePrefix);
}
