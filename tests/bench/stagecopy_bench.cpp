// The copy step of a stage, with the agent's log on as in a stage: 200 components of 256 MiB in
// all, and 1,000 small components, against `cp -r` of the same files, in interleaved pairs, each
// side from a clean start (no target, nothing left to write) and timed to its last write. The
// median of the pairs' ratios must stay within a bound for each set. The whole-set copy into the
// staging directory's "swpackages" folder, whose space test runs the simulated host's df, is
// shown beside it. Run inside a simulated host:
// sim/host test -- build/tests/bench/stagecopy_bench
#include "benchpairs.h"
#include "global.h"
#include "stagecommandexecutor.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

namespace {

const char kBundle[] = "/tmp/bench-bundle";
const char kStagingRoot[] = "/tmp/bench-staging";
const char kStaging[] = "/tmp/bench-staging/swpackages";
const char kCpTarget[] = "/tmp/bench-cp";
const char kStepTarget[] = "/tmp/bench-cp-step";
const char kHostDescription[] = "/run/simhost/host.json";
const int kPairs = 9;

struct Set {
    const char *name;
    int components;
    qint64 totalBytes;
    // The copy step against cp -r; the small files' share holds the two log records the step
    // writes for each file.
    double ratioLimit;
};

const Set kSets[] = {
    {"200 components, 256 MiB", 200, 256LL * 1024 * 1024, 1.5},
    {"1,000 components of 4 KiB", 1000, 1000LL * 4096, 2.4},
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

// A copy timed from a clean start: no target, nothing of the round before left to write.
template <typename Copy> auto fromCleanStart(Copy copy)
{
    return [copy] {
        removeTargets();
        syncAll();
        return bench::secondsOf(copy);
    };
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

// The figures of one set: true when its bound held.
bool measure(const Set &set)
{
    describeFreeSpace(set.totalBytes);
    writeBundle(set);
    const bench::Pairs pairs = bench::pairsOf(kPairs, fromCleanStart(copyStep), fromCleanStart(cp));
    CStageCommandExecutor stage(true, true, nullptr, nullptr, nullptr, nullptr, false, false);
    HIntentList installSet;
    bool activated = false;
    removeTargets();
    const double stageTime = bench::secondsOf([&] {
        if (stage.copyComponentsToSwpackages(kBundle, kStaging, installSet, {}, false, true, activated) != 34)
            fail("the stage copy failed");
    });
    if (QDir(kStaging).entryList(QDir::Files).size() != set.components + 1)
        fail("not every component was copied");
    const double mib = double(set.totalBytes) / (1024 * 1024);
    const double copyTime = pairs.medianSubject(), cpTime = pairs.medianAnchor();
    std::printf("%s: copy step %.3f s (%.0f MiB/s), cp -r %.3f s (%.0f MiB/s), medians of %d "
                "pairs; ratios %s; whole-set copy with its space test %.3f s\n",
                set.name, copyTime, mib / copyTime, cpTime, mib / cpTime, kPairs, bench::ratiosText(pairs.ratios).c_str(),
                stageTime);
    return bench::judge("median ratio to cp -r", pairs.medianRatio(), set.ratioLimit);
}

} // namespace

int main()
{
    // The stage logs each file it copies; so does the bench.
    CGlobal::initLogging("stagecopybench");
    CGlobal::g_operationTimer = QTime::currentTime();
    bool held = true;
    for (const Set &set : kSets)
        held = measure(set) && held;
    removeTargets();
    QDir(kBundle).removeRecursively();
    return bench::verdict(held);
}
