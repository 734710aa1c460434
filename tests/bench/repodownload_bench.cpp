// Repository download throughput over the simulated channel against the
// simulator's raw packet rate for the same chunk requests. Run inside a
// simulated host: sim/host test -- build/tests/bench/repodownload_bench [MiB]
#include "simcontroller.h"

#include "ostrel.h"
#include "packetbytes.h"
#include "tolkcommand.h"
#include "veskchannel.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kSource[] = "/tmp/bench-source.bin";
const char kTarget[] = "/tmp/bench-target.bin";
const int kChunk = 2048;

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One chunk request exchanged as it is, without the command layer or a file.
double rawPacketsPerSecond(VeskChannel &holder, int packets)
{
    uint8_t request[152] = {};
    uint8_t response[2088];
    talrix::PutU16(request, sizeof request);
    talrix::PutU16(request + 4, 0x0129);
    talrix::PutU32(request + 8, 7);
    std::memcpy(request + 24, "bench.bin", 9);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < packets; ++i) {
        talrix::PutU16(request + 2, TOLK::COMMAND::NextSequence());
        if (VeskPacketExchange(holder.handle, request, response, sizeof response) != 0) {
            std::fprintf(stderr, "raw exchange failed\n");
            std::exit(1);
        }
    }
    return packets / seconds(start);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int mebibytes = argc > 1 ? std::atoi(argv[1]) : 8;
    QByteArray content(mebibytes * 1024 * 1024, 0);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 + i / 4099);
    QFile source(kSource);
    if (!source.open(QIODevice::WriteOnly) || source.write(content) != content.size())
        return 1;
    source.close();

    SimController sim;
    if (!sim.isRunning() ||
        !sim.set("repository", QJsonObject{{"bench.bin", QJsonObject{{"file", QString(kSource)}}}}))
        return 1;
    VeskInitialize(nullptr);
    int result = 1;
    {
        VeskChannel holder(0);
        int packets = content.size() / kChunk + 1;
        // The first exchange opens and secures the channel; keep it out of both timings.
        rawPacketsPerSecond(holder, 10);
        double rate = rawPacketsPerSecond(holder, packets);
        auto start = std::chrono::steady_clock::now();
        int download = Ostrel::GetFileFromRepo(&holder, "bench.bin", kTarget);
        double elapsed = seconds(start);
        QFile target(kTarget);
        bool identical = download == 0 && target.open(QIODevice::ReadOnly) && target.readAll() == content;
        double rawBytes = rate * kChunk;
        double downloadBytes = content.size() / elapsed;
        std::printf("raw packets: %.0f/s (%.2f MiB/s of chunk data)\n", rate, rawBytes / (1 << 20));
        std::printf("download: %d MiB in %.3f s, %.2f MiB/s, %s\n", mebibytes, elapsed, downloadBytes / (1 << 20),
                    identical ? "byte-identical" : "DIFFERENT");
        std::printf("ratio download/raw: %.3f\n", downloadBytes / rawBytes);
        result = identical ? 0 : 1;
        holder.Close();
    }
    VeskTerminate();
    return result;
}
