// Reading combined reports of 1,000, 10,000 and 100,000 needs-install components: the reader and
// the inventory made from it, timed from the file, in interleaved pairs against an anchor, the
// same file read and walked token by token by the XML library the reader is built on. The median
// of the pairs' ratios must stay within a bound at every size (a slower reader, or one whose cost
// grows faster than the file, leaves it). Each size runs in a process of its own, so that the
// peak memory the first read adds is its own; it must stay within a bound a component. The exit
// status says whether every bound held. Run inside a simulated host:
// sim/host test -- build/tests/bench/combinedreport_bench
#include "benchpairs.h"
#include "kestrinsysteminventoryns.h"
#include "ulvaandramloadapter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QXmlStreamReader>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kEngineDirectory[] = "/tmp/bench-engine";
const char kReport[] = "/tmp/bench-engine/Dramlo_Combined_Report_1.xml";
const char kReadOption[] = "--read";

struct Size {
    int components;
    // More pairs where a pair is short, so that each size takes a few seconds.
    int pairs;
    // The reader and its inventory against the bare token walk of the same bytes; the reader's
    // share grows a little with the size.
    double ratioLimit;
};
const Size kSizes[] = {{1000, 21, 3.6}, {10000, 11, 4.0}, {100000, 7, 4.3}};
// What the first read adds to the peak, a component; the smallest report's peak is mostly the
// reader's fixed share, so it is shown only.
const double kBytesPerComponentLimit = 2600;
const int kSmallestBoundedMemory = 10000;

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
    QFile out(kReport);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(xml) != xml.size())
        fail("cannot write the report");
}

long peakKiB()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One read of the report and the inventory made from it.
void readOnce(int components)
{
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
}

// The anchor: the same bytes read from the file and walked to the end, every name and text taken.
void walkOnce()
{
    QFile file(kReport);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        fail("cannot read the report");
    QXmlStreamReader reader(&file);
    qint64 characters = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        characters += reader.name().size() + reader.text().size();
    }
    if (reader.hasError() || characters == 0)
        fail("the report is not XML");
}

// In the child: the peak memory the first read adds, then the pairs; prints the figures of the
// size and exits 0 when its bounds held.
int measure(const Size &size)
{
    const int components = size.components;
    const long before = peakKiB();
    readOnce(components);
    const double bytesPerComponent = double(peakKiB() - before) * 1024 / components;
    const bench::Pairs timed = bench::timePairs(
        size.pairs, [components] { readOnce(components); }, walkOnce);
    std::printf("%6d components: read %.3f s, token walk %.3f s (medians of %d pairs); ratios %s\n", components,
                timed.medianSubject(), timed.medianAnchor(), size.pairs, bench::ratiosText(timed.ratios).c_str());
    bool held = bench::judge("median ratio to the token walk", timed.medianRatio(), size.ratioLimit);
    if (components >= kSmallestBoundedMemory)
        held = bench::judge("peak bytes a component", bytesPerComponent, kBytesPerComponentLimit) && held;
    else
        std::printf("  peak bytes a component: %.0f (shown only)\n", bytesPerComponent);
    std::fflush(stdout);
    return held ? 0 : 1;
}

bool runChild(const char *self, const Size &size)
{
    writeReport(size.components);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(self, {kReadOption, QString::number(size.components)});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit) {
        std::printf("the reading process of %d components did not end by itself\n", size.components);
        return false;
    }
    return child.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], kReadOption) == 0) {
        for (const Size &size : kSizes)
            if (size.components == std::atoi(argv[2]))
                return measure(size);
        fail("no such size");
    }
    QDir(kEngineDirectory).removeRecursively();
    if (!QDir().mkpath(kEngineDirectory))
        fail("cannot make the engine directory");
    bool held = true;
    for (const Size &size : kSizes)
        held = runChild(argv[0], size) && held;
    QDir(kEngineDirectory).removeRecursively();
    return bench::verdict(held);
}
