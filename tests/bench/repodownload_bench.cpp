// Repository download throughput over the simulated channel against the simulator's raw
// packet rate for the same chunk requests, in interleaved pairs against the anchor, the
// download's chunk requests exchanged as they are: the download on the held channel, and the
// component carried through the queued road, from its item's "InProgress" to "Complete" (a
// download on a channel of its own into the staging directory, install, the Complete PATCH).
// The medians of the pairs' rate ratios must reach their targets; the queued road's figure
// leaves out the fixed cost of opening and closing its channel, which does not depend on the
// component. Run inside a simulated host:
// sim/host test -- build/tests/bench/repodownload_bench [MiB]
#include "benchpairs.h"
#include "simcontroller.h"

#include "global.h"
#include "hintent.h"
#include "jexadapter.h"
#include "ostrel.h"
#include "ostrelqueuedupdateexecutor.h"
#include "ostrelupdatetask.h"
#include "packetbytes.h"
#include "tolkcommand.h"
#include "veskchannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kComponent[] = "nic.zip";
const char kSource[] = "/tmp/bench-repository/nic.zip";
const char kTarget[] = "/tmp/bench-target.bin";
// The download on the held channel as a share of the raw rate.
const double kDirectRatioTarget = 0.95;
// The queued road, its channel's fixed cost left out, as a share of the raw rate: the install
// and the two PATCHes come on top of the download.
const double kQueuedRatioTarget = 0.6;
// A channel of its own is opened (1 ms), prepared (100 ms) and closed (1 s) around the download.
const double kChannelFixedSeconds = 1.101;
// Odd counts, so that a median is one pair's. The exchanges' own rate wanders by a tenth from one
// second to the next: it takes this many pairs for the median to tell the download's few
// per cent from the raw rate.
const int kDirectPairs = 41;
const int kQueuedPairs = 5;
const char kStaging[] = "/tmp/stagingdirectory";
const char kItem[] = "/redfish/v1/UpdateService/UpdateTaskQueue/U1/";
const int kChunk = 2048;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// The download's chunk requests, offset after offset from the start, exchanged as they are,
// without the command layer or a file.
void exchangeRaw(VeskChannel &holder, int packets)
{
    uint8_t request[152] = {};
    uint8_t response[2088];
    talrix::PutU16(request, sizeof request);
    talrix::PutU16(request + 4, 0x0129);
    talrix::PutU32(request + 8, 7);
    std::memcpy(request + 24, kComponent, std::strlen(kComponent));
    for (int i = 0; i < packets; ++i) {
        talrix::PutU16(request + 2, TOLK::COMMAND::NextSequence());
        talrix::PutU32(request + 16, uint32_t(i * kChunk));
        if (VeskPacketExchange(holder.handle, request, response, sizeof response) != 0)
            fail("raw exchange failed");
    }
}

// A software bundle padded to the size asked for, as the repository serves it.
QByteArray makeComponent(int mebibytes)
{
    QByteArray out;
    QByteArray err;
    int code = -1;
    const QStringList arguments{TAMSEL_SOURCE_DIR "/sim/makebundle.py", kSource, "--installable", "nic_2.1.0.zip",
                                "--padding", QString::number(mebibytes * 1024 * 1024)};
    if (!CGlobal::runProcess(QString(), "/usr/bin/python3", arguments, out, err, code, 60000) || code != 0)
        fail("the component could not be built");
    QFile file(kSource);
    if (!file.open(QIODevice::ReadOnly))
        fail("the component could not be read");
    return file.readAll();
}

QJsonObject queue()
{
    return {{"U1", QJsonObject{{"Name", "NIC update"},
                               {"Filename", kComponent},
                               {"State", "Pending"},
                               {"UpdatableBy", QJsonArray{"RuntimeAgent"}},
                               {"Command", "ApplyUpdate"},
                               {"Component", "/redfish/v1/UpdateService/ComponentRepository/C1/"}}}};
}

QJsonObject repository(qint64 size)
{
    return {{"C1", QJsonObject{{"Name", "NIC driver"},
                               {"Filename", kComponent},
                               {"Version", "2.1.0"},
                               {"UpdatableBy", QJsonArray{"RuntimeAgent"}},
                               {"SizeBytes", size}}}};
}

// The walk's part around one ApplyUpdate item: take it, apply it, write its outcome back.
class QueuedRoad : public COstrelQueuedUpdateExecutor
{
public:
    explicit QueuedRoad(CJexAdapter *adapter)
        : COstrelQueuedUpdateExecutor(true, true, nullptr, adapter, {}, {}, {}, false, false, QString())
    {
        m_stagingDirectory = kStaging;
    }
    int execute() override { return 0; }
    bool isCommandAllowed() override { return true; }
    bool isActivationRebootNeeded() override { return false; }

    // Seconds from the accepted "InProgress" PATCH to the accepted outcome PATCH.
    double run(const HSharedPtr &task, QString *state)
    {
        m_itemUpdate->setString("State", "InProgress");
        m_itemUpdate->setString("ResultLog", kTakenMarker);
        if (m_updateTask->patchTask(kItem, m_itemUpdate) != 0)
            fail("the InProgress PATCH failed");
        const double elapsed = bench::secondsOf([&] {
            applyUpdate(task);
            if (m_updateTask->patchTask(kItem, m_itemUpdate) != 0)
                fail("the outcome PATCH failed");
        });
        bool ok = false;
        const HSharedPtr result = m_itemUpdate->getHIntent("Result", ok);
        *state = m_itemUpdate->getString("State", ok) + "/" + (result ? result->getString("MessageId", ok) : "");
        return elapsed;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int mebibytes = argc > 1 ? std::atoi(argv[1]) : 16;
    CGlobal::initLogging("tamsel");
    CGlobal::initLogDirectory();
    CGlobal::g_useEsxiComponentBundle = true;
    QDir().mkpath(QFileInfo(kSource).path());
    QDir().mkpath(kStaging);
    const QByteArray content = makeComponent(mebibytes);

    SimController sim;
    if (!sim.isRunning() || !sim.set("repository", QJsonObject{{kComponent, QJsonObject{{"file", QString(kSource)}}}}) ||
        !sim.set("components", repository(content.size())) || !sim.set("update_tasks", queue()))
        fail("the simulated controller did not start");
    CJexAdapter adapter(QString(), false, true);
    COstrelUpdateTask reader(&adapter);
    HSharedPtr task;
    if (reader.readTask(kItem, task) != 0)
        fail("the item could not be read");
    VeskInitialize(nullptr);
    bool held = true;
    {
        VeskChannel holder(0);
        const int packets = content.size() / kChunk + 1;
        // The first exchange opens the channel; keep it out of the timings, but show it: the
        // queued road's download opens a channel of its own.
        std::printf("channel opened in %.3f s\n", bench::secondsOf([&holder] { exchangeRaw(holder, 1); }));
        exchangeRaw(holder, 10);
        const auto timeRaw = [&] { return bench::secondsOf([&] { exchangeRaw(holder, packets); }); };
        const auto timeDirect = [&] {
            QFile::remove(kTarget);
            return bench::secondsOf([&] {
                if (Ostrel::GetFileFromRepo(&holder, kComponent, kTarget) != 0)
                    fail("the download on the channel failed");
            });
        };
        // Without its channel's fixed cost.
        const auto timeQueued = [&] {
            if (!sim.set("update_tasks", queue()))
                fail("the item could not be set back to Pending");
            QueuedRoad road(&adapter);
            QString state;
            const double elapsed = road.run(task, &state);
            if (state != "Complete/Success")
                fail(("the queued road ended " + state).toUtf8().constData());
            return elapsed - kChannelFixedSeconds;
        };
        const bench::Pairs direct = bench::pairsOf(kDirectPairs, timeDirect, timeRaw);
        QFile target(kTarget);
        if (!target.open(QIODevice::ReadOnly) || target.readAll() != content)
            fail("the download on the channel is not the component");
        const bench::Pairs queued = bench::pairsOf(kQueuedPairs, timeQueued, timeRaw);
        holder.Close();

        const double mebibytes = content.size() / double(1 << 20);
        std::printf("%.2f MiB; download on the channel %.3f s against raw exchanges %.3f s (%.2f MiB/s of chunk "
                    "data), medians of %d pairs; time ratios %s\n",
                    mebibytes, direct.medianSubject(), direct.medianAnchor(), mebibytes / direct.medianAnchor(),
                    kDirectPairs, bench::ratiosText(direct.ratios).c_str());
        // Rates are the inverse of times: the median rate ratio is the inverse of the median time ratio.
        held = bench::judge("median rate ratio of the download on the channel to raw", 1 / direct.medianRatio(),
                            kDirectRatioTarget, true);
        std::printf("queued road, InProgress to Complete, without its channel's fixed %.3f s: %.3f s against raw "
                    "exchanges %.3f s, medians of %d pairs; time ratios %s\n",
                    kChannelFixedSeconds, queued.medianSubject(), queued.medianAnchor(), kQueuedPairs,
                    bench::ratiosText(queued.ratios).c_str());
        held = bench::judge("median rate ratio of the queued road to raw", 1 / queued.medianRatio(), kQueuedRatioTarget,
                            true) &&
               held;
    }
    VeskTerminate();
    return bench::verdict(held);
}
