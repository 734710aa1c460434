// Reading combined reports of 1,000 and 10,000 needs-install components: the reader and the
// inventory made from it, timed from the file. The time should grow with the component count
// (the larger report within 12 times the smaller). Run inside a simulated host:
// sim/host test -- build/tests/bench/combinedreport_bench
#include "kestrinsysteminventoryns.h"
#include "ulvaandramloadapter.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

const char kEngineDirectory[] = "/tmp/bench-engine";
const int kRounds = 3;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

void writeReport(int components)
{
    QByteArray xml = "<combinedreport><updatetobeappliedreport><system><has_failed_dependencies>false"
                     "</has_failed_dependencies><has_omitted_components>false</has_omitted_components>"
                     "<needs_install>";
    QByteArray inventory = "<inventoryreport>";
    for (int i = 0; i < components; ++i) {
        const QByteArray file = "fw-" + QByteArray::number(i) + ".zip";
        xml += "<component><filename>" + file + "</filename><name>Fw " + QByteArray::number(i) +
               "</name><typeofcomponent>Driver</typeofcomponent><version>2.0</version><installedversion>1.0"
               "</installedversion><reboot_required>" + (i % 2 ? "Yes" : "No") + "</reboot_required></component>";
        inventory += "<component><filename>" + file + "</filename><typeofcomponent>Firmware</typeofcomponent>"
                     "</component>";
    }
    xml += "</needs_install></system></updatetobeappliedreport>" + inventory + "</inventoryreport></combinedreport>";
    QFile out(QString(kEngineDirectory) + "/Dramlo_Combined_Report_1.xml");
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(xml) != xml.size())
        fail("cannot write the report");
}

// The best of a few rounds, in seconds.
double readSeconds(int components)
{
    writeReport(components);
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        CUlvaanDramloAdapter adapter(kEngineDirectory, kEngineDirectory, nullptr, false, true);
        HIntentList needsInstall;
        bool own = false;
        bool empty = false;
        QString ownFile;
        if (adapter.readCombinedReport(needsInstall, own, ownFile, empty, false) != 0 ||
            needsInstall.size() != components)
            fail("the report was not read");
        CKestrinSystemInventoryNS inventory;
        adapter.getInventoryResults(inventory);
        bool ok = false;
        if (inventory.getInt("FirmwareComponentCount", ok) != components)
            fail("the inventory is not the report's");
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main()
{
    QDir(kEngineDirectory).removeRecursively();
    if (!QDir().mkpath(kEngineDirectory))
        fail("cannot make the engine directory");
    const double small = readSeconds(1000);
    const double large = readSeconds(10000);
    std::printf("1000 components: %.3f s\n10000 components: %.3f s\nratio: %.1f (linear: 10, at most 12)\n", small,
                large, large / small);
    QDir(kEngineDirectory).removeRecursively();
    return large / small <= 12 ? 0 : 1;
}
