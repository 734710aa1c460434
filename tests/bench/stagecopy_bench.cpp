// The whole-set copy of a stage: 200 components of 256 MiB in all, copied into the staging
// directory's "swpackages" folder, against `cp -r` of the same files in the same run. The copy
// step's rate should be at least 0.9 of cp's; the whole operation, whose space test runs the
// simulated host's df, is shown beside it. Run inside a simulated host:
// sim/host test -- build/tests/bench/stagecopy_bench
#include "global.h"
#include "stagecommandexecutor.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

const char kBundle[] = "/tmp/bench-bundle";
const char kStaging[] = "/tmp/bench-staging/swpackages";
const char kCpTarget[] = "/tmp/bench-cp";
const char kHostDescription[] = "/run/simhost/host.json";
const int kComponents = 200;
const qint64 kTotalBytes = 256LL * 1024 * 1024;
const double kRequiredRatio = 0.9;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// The simulated host's df reports this much free space, enough for the space test.
void describeFreeSpace()
{
    QFile file(kHostDescription);
    if (!file.open(QIODevice::ReadOnly))
        fail("no simulated host");
    QJsonObject description = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    description.insert("free_kib", double(4 * kTotalBytes / 1024));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("cannot describe the host");
    file.write(QJsonDocument(description).toJson());
}

void writeBundle()
{
    QDir(kBundle).removeRecursively();
    QDir().mkpath(kBundle);
    const QByteArray block(int(kTotalBytes / kComponents), 'c');
    for (int i = 0; i < kComponents; ++i) {
        QFile out(QString("%1/fw-%2.rpm").arg(kBundle).arg(i));
        if (!out.open(QIODevice::WriteOnly) || out.write(block) != block.size())
            fail("cannot write a component");
    }
    QFile xml(QString(kBundle) + "/bp001.xml");
    if (!xml.open(QIODevice::WriteOnly) || xml.write("<bundle/>") <= 0)
        fail("cannot write the bundle XML");
}

template <typename Copy> double seconds(Copy copy)
{
    const auto start = std::chrono::steady_clock::now();
    copy();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    describeFreeSpace();
    writeBundle();
    QDir("/tmp/bench-staging").removeRecursively();
    QDir(kCpTarget).removeRecursively();
    QDir(QString(kCpTarget) + "-step").removeRecursively();
    CGlobal::g_operationTimer = QTime::currentTime();

    const double cpSeconds = seconds([] {
        if (QProcess::execute("cp", {"-r", kBundle, kCpTarget}) != 0)
            fail("cp failed");
    });
    const double copySeconds = seconds([] {
        if (!CGlobal::copyDirectory(kBundle, QString(kCpTarget) + "-step", {"*.rpm", "bp*.xml"}, false, false, false,
                                    {}, CStageCommandExecutor::kStageBudgetMs))
            fail("the copy step failed");
    });
    CStageCommandExecutor stage(true, true, nullptr, nullptr, nullptr, nullptr, false, false);
    HIntentList installSet;
    bool activated = false;
    const double stageSeconds = seconds([&] {
        if (stage.copyComponentsToSwpackages(kBundle, kStaging, installSet, {}, false, true, activated) != 34)
            fail("the stage copy failed");
    });
    if (QDir(kStaging).entryList(QDir::Files).size() != kComponents + 1)
        fail("not every component was copied");

    const double mib = double(kTotalBytes) / (1024 * 1024);
    const double ratio = cpSeconds / copySeconds;
    std::printf("cp -r: %.3f s (%.0f MiB/s); copy step: %.3f s (%.0f MiB/s), ratio %.2f (at least %.1f); "
                "whole-set copy with its space test: %.3f s (%.0f MiB/s)\n",
                cpSeconds, mib / cpSeconds, copySeconds, mib / copySeconds, ratio, kRequiredRatio, stageSeconds,
                mib / stageSeconds);
    QDir(kBundle).removeRecursively();
    QDir("/tmp/bench-staging").removeRecursively();
    QDir(kCpTarget).removeRecursively();
    QDir(QString(kCpTarget) + "-step").removeRecursively();
    return ratio >= kRequiredRatio ? 0 : 1;
}
