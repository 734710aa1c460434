// A program that prints 1 GiB on its output (and a little on its errors), run through the agent's
// runner for programs fed an input, a few times. Each run pairs the runner's CPU time in reading
// the streams (this process's) with its anchor measured at the same moment, the CPU time of the
// program making the bytes (its processes'): CPU time, as the wall time of a pipe is the time of
// its slowest end, whichever that is. The median of the runs' ratios must stay within a bound;
// and as the runner keeps the streams' tails only, the peak resident memory of this process may
// grow by a few MiB at most. Run by hand:
// build/tests/bench/processoutput_bench
#include "benchpairs.h"
#include "global.h"
#include "streamtail.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <sys/resource.h>

namespace {

const qint64 kOutputBytes = 1024LL * 1024 * 1024;
const int kKeptBytes = 256 * 1024;
const int kTimeoutMs = 600000;
const int kRuns = 7;
// Reading 1 GiB through the runner against making it.
const double kRatioLimit = 0.8;
const long kGrowthLimitKib = 4 * 1024;
const QString kProgram =
    QString("head -c %1 /dev/zero | tr '\\0' x; echo; echo errors >&2").arg(kOutputBytes);

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

long peakResidentKib()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double cpuSeconds(int who)
{
    rusage usage = {};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One run through the runner, its streams' tails and counts checked against what the program
// printed; the runner's CPU seconds and the program's.
std::pair<double, double> runThrough()
{
    CStreamTail output(kKeptBytes);
    CStreamTail errors(kKeptBytes);
    int exitCode = -1;
    const double ownBefore = cpuSeconds(RUSAGE_SELF);
    const double programBefore = cpuSeconds(RUSAGE_CHILDREN);
    if (!CGlobal::runProcessWithInput(QString(), "sh", {"-c", kProgram}, QByteArray(), output, errors, exitCode,
                                      kTimeoutMs, QString(), false) ||
        exitCode != 0)
        fail("the program did not run to its end");
    const std::pair<double, double> seconds{cpuSeconds(RUSAGE_SELF) - ownBefore,
                                            cpuSeconds(RUSAGE_CHILDREN) - programBefore};
    // The tail is trimmed of the closing line break.
    if (output.size() != kOutputBytes + 1 || output.bytes() != QByteArray(kKeptBytes - 1, 'x') ||
        errors.bytes() != "errors")
        fail("the tails or counts are wrong");
    return seconds;
}

} // namespace

int main()
{
    const long before = peakResidentKib();
    bench::Pairs runs;
    for (int run = 0; run < kRuns; ++run) {
        const auto [reading, making] = runThrough();
        runs.subject.push_back(reading);
        runs.anchor.push_back(making);
        runs.ratios.push_back(reading / making);
    }
    const long growth = peakResidentKib() - before;
    std::printf("%lld bytes of output: CPU of the runner reading them %.2f s, of the program making them %.2f s "
                "(medians of %d runs); ratios %s; peak resident memory %ld KiB before, %ld KiB after\n",
                static_cast<long long>(kOutputBytes), runs.medianSubject(), runs.medianAnchor(), kRuns,
                bench::ratiosText(runs.ratios).c_str(), before, before + growth);
    bool held = bench::judge("median CPU ratio of reading to making", runs.medianRatio(), kRatioLimit);
    held = bench::judge("peak resident memory growth, KiB", growth, kGrowthLimitKib) && held;
    return bench::verdict(held);
}
