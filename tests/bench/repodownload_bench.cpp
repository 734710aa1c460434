// Repository download throughput over the simulated channel against the simulator's raw
// packet rate for the same chunk requests: the channel's own download of a component, and the
// same component carried through the queued road, from its item's "InProgress" to "Complete"
// (download into the staging directory, install, the Complete PATCH). Run inside a simulated
// host: sim/host test -- build/tests/bench/repodownload_bench [MiB]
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kComponent[] = "nic.zip";
const char kSource[] = "/tmp/bench-repository/nic.zip";
const char kTarget[] = "/tmp/bench-target.bin";
// The queued road's download rate as a share of the channel's raw rate that the road must reach.
const double kQueuedRatioTarget = 0.85;
const char kStaging[] = "/tmp/stagingdirectory";
const char kItem[] = "/redfish/v1/UpdateService/UpdateTaskQueue/U1/";
const int kChunk = 2048;

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// One chunk request exchanged as it is, without the command layer or a file.
double rawPacketsPerSecond(VeskChannel &holder, int packets)
{
    uint8_t request[152] = {};
    uint8_t response[2088];
    talrix::PutU16(request, sizeof request);
    talrix::PutU16(request + 4, 0x0129);
    talrix::PutU32(request + 8, 7);
    std::memcpy(request + 24, kComponent, std::strlen(kComponent));
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < packets; ++i) {
        talrix::PutU16(request + 2, TOLK::COMMAND::NextSequence());
        if (VeskPacketExchange(holder.handle, request, response, sizeof response) != 0)
            fail("raw exchange failed");
    }
    return packets / seconds(start);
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
        auto start = std::chrono::steady_clock::now();
        applyUpdate(task);
        if (m_updateTask->patchTask(kItem, m_itemUpdate) != 0)
            fail("the outcome PATCH failed");
        const double elapsed = seconds(start);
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
    bool identical = false;
    bool onTarget = false;
    QString state;
    {
        VeskChannel holder(0);
        const int packets = content.size() / kChunk + 1;
        // The first exchange opens the channel; keep it out of the timings, but show
        // it: the agent's download opens a channel of its own.
        auto opening = std::chrono::steady_clock::now();
        rawPacketsPerSecond(holder, 1);
        std::printf("channel opened in %.3f s\n", seconds(opening));
        rawPacketsPerSecond(holder, 10);
        // The raw rate before and after both downloads, so a change of the machine's load shows.
        const double before = rawPacketsPerSecond(holder, packets);
        auto start = std::chrono::steady_clock::now();
        const int download = Ostrel::GetFileFromRepo(&holder, kComponent, kTarget);
        const double direct = seconds(start);
        QFile target(kTarget);
        identical = download == 0 && target.open(QIODevice::ReadOnly) && target.readAll() == content;
        // As the agent downloads: on a channel of its own, opened and closed around the file.
        start = std::chrono::steady_clock::now();
        identical = Ostrel::GetFileFromRepo(nullptr, kComponent, kTarget) == 0 && identical;
        const double ownChannel = seconds(start);
        QueuedRoad road(&adapter);
        const double queued = road.run(task, &state);
        const double after = rawPacketsPerSecond(holder, packets);
        holder.Close();

        const double rawBytes = (before + after) / 2 * kChunk;
        const double mebibyte = 1 << 20;
        std::printf("raw packets: %.0f/s before, %.0f/s after (%.2f MiB/s of chunk data)\n", before, after,
                    rawBytes / mebibyte);
        std::printf("download on the channel: %.2f MiB in %.3f s, %.2f MiB/s, %s; ratio to raw %.3f\n",
                    content.size() / mebibyte, direct, content.size() / direct / mebibyte,
                    identical ? "byte-identical" : "DIFFERENT", content.size() / direct / rawBytes);
        std::printf("download on a channel of its own: %.3f s; ratio to raw %.3f\n", ownChannel,
                    content.size() / ownChannel / rawBytes);
        const double queuedRatio = content.size() / queued / rawBytes;
        onTarget = queuedRatio >= kQueuedRatioTarget;
        std::printf("queued road, InProgress to Complete: %.3f s, %.2f MiB/s, %s; ratio to raw %.3f (target %.2f%s)\n",
                    queued, content.size() / queued / mebibyte, state.toUtf8().constData(), queuedRatio,
                    kQueuedRatioTarget, onTarget ? "" : ", MISSED");
    }
    VeskTerminate();
    return identical && onTarget && state == "Complete/Success" ? 0 : 1;
}
