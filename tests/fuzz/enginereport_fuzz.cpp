// The update engine's XML reports. The first byte picks the reader: 0 the combined report of a
// staging run, 1 that of a verify run, 2 the execution details, 3 the install details.
#include "fuzzsupport.h"
#include "hintentxml.h"
#include "kestrinsysteminventoryns.h"
#include "ulvaandramloadapter.h"

namespace {

// Parses the bytes after the first as XML and passes the record, which can be null, to the reader
// that the first byte modulo four picks. Kinds 0 and 1 share readCombinedReport and differ in its
// verify flag. The two helper functions build a new adapter and inventory on each call, so neither
// object carries anything from one input to the next.
void readCombinedReport(const HSharedPtr &report, bool verify)
{
    CUlvaanDramloAdapter adapter("/opt/fuzz-engine", "/opt/fuzz-engine", nullptr, false, true);
    HIntentList needsInstall;
    bool own = false;
    bool empty = false;
    QString ownFile;
    const int read = adapter.readCombinedReportRecord(report, "report.xml", needsInstall, own, ownFile, empty, verify);
    // A null report must give 1 and any parsed document 0, even one whose elements have nothing to
    // do with a report.
    fuzz::check(read == (report ? 0 : 1), "a document is read, nothing else");
    fuzz::check(!own || !verify, "a verify run does not look for the agent's component");
    fuzz::check(!empty || verify || needsInstall.isEmpty(), "an empty section gives no components");
    CKestrinSystemInventoryNS inventory;
    // No report is passed here: the results come from what the adapter kept of the read above, so
    // both calls need the same adapter in this order.
    const int results = adapter.getInventoryResults(inventory);
    fuzz::check(results == 0 || results == MessageCode::kCompSecurityVerficationFailed, "a known result");
    bool ok = false;
    const int count = inventory.getInt("ComponentCount", ok);
    fuzz::check(ok, "the count is always written");
    // The count either equals the list's size or is 0 with nothing to install, whatever the list
    // then holds. A count of 2 beside three records fails.
    fuzz::check(count == inventory.getListSize("ComponentInventory") || (count == 0 && needsInstall.isEmpty()),
                "the count is the number of records");
}

void readInstallDetails(const HSharedPtr &report)
{
    CUlvaanDramloAdapter adapter("/opt/fuzz-engine", "/opt/fuzz-engine", nullptr, false, true);
    CKestrinSystemInventoryNS inventory;
    const int result = adapter.updateDeployResultsRecord(report, "details.xml", inventory);
    fuzz::check(result >= 1 && result <= CUlvaanDramloAdapter::RunComponentFailed, "a run result");
    // A fresh inventory supplies the member names that exist right after construction; a member
    // added for a null report would show up as a difference.
    const QStringList untouched = CKestrinSystemInventoryNS().getMemberNames();
    fuzz::check(report || (result == 1 && inventory.getMemberNames() == untouched),
                "an unreadable report changes nothing");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const int kind = input.byte() % 4;
    const HSharedPtr document = getHIntentFromXML(fuzz::text(input.rest(), input.left()));
    // The returned code is not checked, and a null document is passed on as for the other kinds.
    if (kind == 2)
        CUlvaanDramloAdapter::getExecutionErrorCode(document, "details.xml");
    else if (kind == 3)
        readInstallDetails(document);
    else
        readCombinedReport(document, kind == 1);
    return 0;
}
