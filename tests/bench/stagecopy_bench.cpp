// The whole-set copy of a stage, with the agent's log on as in a stage: 200 components of 256 MiB
// in all, and 1,000 small components, copied into the staging directory's "swpackages" folder,
// against `cp -r` of the same files, and `cp -r` followed by one `sync`, in the same run (medians
// of five rounds). The copy step's rate should be at least 0.9 of cp's for the large files; the
// whole operation, whose space test runs the simulated host's df, is shown beside it. Run inside a
// simulated host:
// sim/host test -- build/tests/bench/stagecopy_bench
#include "global.h"
#include "stagecommandexecutor.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const char kBundle[] = "/tmp/bench-bundle";
const char kStagingRoot[] = "/tmp/bench-staging";
const char kStaging[] = "/tmp/bench-staging/swpackages";
const char kCpTarget[] = "/tmp/bench-cp";
const char kStepTarget[] = "/tmp/bench-cp-step";
const char kHostDescription[] = "/run/simhost/host.json";
const int kRounds = 5;
const double kRequiredRatio = 0.9;

struct Set {
    const char *name;
    int components;
    qint64 totalBytes;
    // Below it the run fails; 0 for a set that is only shown.
    double requiredRatio;
};

const Set kSets[] = {
    {"200 components, 256 MiB", 200, 256LL * 1024 * 1024, kRequiredRatio},
    {"1,000 components of 4 KiB", 1000, 1000LL * 4096, 0},
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// The simulated host's df reports this much free space, enough for the space test.
void describeFreeSpace(qint64 totalBytes)
{
    QFile file(kHostDescription);
    if (!file.open(QIODevice::ReadOnly))
        fail("no simulated host");
    QJsonObject description = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    description.insert("free_kib", double(4 * totalBytes / 1024));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("cannot describe the host");
    file.write(QJsonDocument(description).toJson());
}

void writeBundle(const Set &set)
{
    QDir(kBundle).removeRecursively();
    QDir().mkpath(kBundle);
    const QByteArray block(int(set.totalBytes / set.components), 'c');
    for (int i = 0; i < set.components; ++i) {
        QFile out(QString("%1/fw-%2.rpm").arg(kBundle).arg(i));
        if (!out.open(QIODevice::WriteOnly) || out.write(block) != block.size())
            fail("cannot write a component");
    }
    QFile xml(QString(kBundle) + "/bp001.xml");
    if (!xml.open(QIODevice::WriteOnly) || xml.write("<bundle/>") <= 0)
        fail("cannot write the bundle XML");
}

void removeTargets()
{
    for (const char *target : {kStagingRoot, kCpTarget, kStepTarget})
        QDir(target).removeRecursively();
}

// Everything written so far reaches the disk, so that no round pays for the one before.
void syncAll()
{
    if (QProcess::execute("sync", {}) != 0)
        fail("sync failed");
}

template <typename Copy> double seconds(Copy copy)
{
    removeTargets();
    syncAll();
    const auto start = std::chrono::steady_clock::now();
    copy();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void cp()
{
    if (QProcess::execute("cp", {"-r", kBundle, kCpTarget}) != 0)
        fail("cp failed");
}

void copyStep()
{
    if (!CGlobal::copyDirectory(kBundle, kStepTarget, {"*.rpm", "bp*.xml"}, false, false, false, {},
                                CStageCommandExecutor::kStageBudgetMs))
        fail("the copy step failed");
}

// The figures of one set: true when its copy step keeps its required rate.
bool measure(const Set &set)
{
    describeFreeSpace(set.totalBytes);
    writeBundle(set);
    CStageCommandExecutor stage(true, true, nullptr, nullptr, nullptr, nullptr, false, false);
    std::vector<double> cpSeconds, cpSyncSeconds, copySeconds, copySyncSeconds, stageSeconds;
    for (int round = 0; round < kRounds; ++round) {
        cpSeconds.push_back(seconds(cp));
        cpSyncSeconds.push_back(seconds([] {
            cp();
            syncAll();
        }));
        copySeconds.push_back(seconds(copyStep));
        copySyncSeconds.push_back(seconds([] {
            copyStep();
            syncAll();
        }));
        HIntentList installSet;
        bool activated = false;
        stageSeconds.push_back(seconds([&] {
            if (stage.copyComponentsToSwpackages(kBundle, kStaging, installSet, {}, false, true, activated) != 34)
                fail("the stage copy failed");
        }));
        if (QDir(kStaging).entryList(QDir::Files).size() != set.components + 1)
            fail("not every component was copied");
    }
    const double mib = double(set.totalBytes) / (1024 * 1024);
    const double cpTime = median(cpSeconds), cpSyncTime = median(cpSyncSeconds), copyTime = median(copySeconds),
                 copySyncTime = median(copySyncSeconds), stageTime = median(stageSeconds);
    const double ratio = cpTime / copyTime;
    const QByteArray required =
        set.requiredRatio > 0 ? QString(" (at least %1)").arg(set.requiredRatio).toUtf8() : QByteArray();
    std::printf("%s: cp -r %.3f s (%.0f MiB/s), with one sync %.3f s; copy step %.3f s (%.0f MiB/s), with one sync "
                "%.3f s; ratio to cp -r %.2f%s, to cp -r and one sync %.2f (each with its sync %.2f); whole-set copy "
                "with its space test %.3f s\n",
                set.name, cpTime, mib / cpTime, cpSyncTime, copyTime, mib / copyTime, copySyncTime, ratio,
                required.constData(), cpSyncTime / copyTime, cpSyncTime / copySyncTime, stageTime);
    return ratio >= set.requiredRatio;
}

} // namespace

int main()
{
    // The stage logs each file it copies; so does the bench.
    CGlobal::initLogging("stagecopybench");
    CGlobal::g_operationTimer = QTime::currentTime();
    bool kept = true;
    for (const Set &set : kSets)
        kept = measure(set) && kept;
    removeTargets();
    QDir(kBundle).removeRecursively();
    return kept ? 0 : 1;
}
