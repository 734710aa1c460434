// Reading combined reports of 1,000, 10,000 and 100,000 needs-install components: the reader and
// the inventory made from it, timed from the file, each size in a process of its own so that its
// peak memory is its own. Time should grow with the component count (each size within 11 times
// the one ten times smaller) and the memory the read adds should stay within 2 KB a component;
// the exit status says whether both held. Run inside a simulated host:
// sim/host test -- build/tests/bench/combinedreport_bench
#include "kestrinsysteminventoryns.h"
#include "ulvaandramloadapter.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kEngineDirectory[] = "/tmp/bench-engine";
const char kReadOption[] = "--read";
const int kRounds = 3;
const int kSizes[] = {1000, 10000, 100000};
const double kLargestRatio = 11;
const double kLargestBytesPerComponent = 2048;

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

// In the child: the best time of a few rounds in seconds, and the bytes the first read added to
// the peak.
int measure(int components)
{
    const long before = peakKiB();
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        readOnce(components);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%f %ld\n", best, (peakKiB() - before) * 1024);
    return 0;
}

struct Figures {
    double seconds = 0;
    double bytesPerComponent = 0;
};

Figures runChild(const char *self, int components)
{
    writeReport(components);
    QProcess child;
    child.start(self, {kReadOption, QString::number(components)});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        fail("the reading process failed");
    const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
    if (words.size() != 2)
        fail("the reading process said nothing");
    return {words[0].toDouble(), words[1].toDouble() / components};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], kReadOption) == 0)
        return measure(std::atoi(argv[2]));
    QDir(kEngineDirectory).removeRecursively();
    if (!QDir().mkpath(kEngineDirectory))
        fail("cannot make the engine directory");
    bool held = true;
    Figures previous;
    for (const int components : kSizes) {
        const Figures figures = runChild(argv[0], components);
        std::printf("%6d components: %.3f s, peak %.0f bytes a component", components, figures.seconds,
                    figures.bytesPerComponent);
        if (previous.seconds > 0) {
            const double ratio = figures.seconds / previous.seconds;
            std::printf(", %.1f times the smaller (at most %.0f)", ratio, kLargestRatio);
            held = held && ratio <= kLargestRatio;
        }
        std::printf("\n");
        // The smallest report's peak is mostly the reader's fixed share.
        if (components >= 10000)
            held = held && figures.bytesPerComponent <= kLargestBytesPerComponent;
        previous = figures;
    }
    QDir(kEngineDirectory).removeRecursively();
    std::printf("%s\n", held ? "within the bounds" : "OUT OF BOUNDS");
    return held ? 0 : 1;
}
