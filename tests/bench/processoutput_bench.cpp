// A program that prints 1 GiB on its output (and a little on its errors), run through the agent's
// runner for programs fed an input: the runner keeps the streams' tails only, so the peak resident
// memory of this process may grow by a few MiB at most. Run by hand:
// build/tests/bench/processoutput_bench
#include "global.h"
#include "streamtail.h"

#include <chrono>
#include <cstdio>

#include <sys/resource.h>

namespace {

const qint64 kOutputBytes = 1024LL * 1024 * 1024;
const int kKeptBytes = 256 * 1024;
const long kGrowthLimitKib = 8 * 1024;
const int kTimeoutMs = 600000;

long peakResidentKib()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main()
{
    const long before = peakResidentKib();
    CStreamTail output(kKeptBytes);
    CStreamTail errors(kKeptBytes);
    int exitCode = -1;
    const QString script = QString("head -c %1 /dev/zero | tr '\\0' x; echo; echo errors >&2").arg(kOutputBytes);
    const auto start = std::chrono::steady_clock::now();
    if (!CGlobal::runProcessWithInput(QString(), "sh", {"-c", script}, QByteArray(), output, errors, exitCode,
                                      kTimeoutMs, QString(), false) ||
        exitCode != 0) {
        std::fprintf(stderr, "the program did not run to its end\n");
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long after = peakResidentKib();
    // The tail is trimmed of the closing line break.
    const bool counted = output.size() == kOutputBytes + 1 && output.bytes() == QByteArray(kKeptBytes - 1, 'x') &&
                         errors.bytes() == "errors";
    std::printf("%lld bytes of output in %.2f s (%.0f MiB/s); peak resident memory %ld KiB before, %ld KiB after "
                "(growth %ld KiB, limit %ld KiB); tails and counts %s\n",
                static_cast<long long>(output.size()), seconds, kOutputBytes / (1024.0 * 1024) / seconds, before,
                after, after - before, kGrowthLimitKib, counted ? "right" : "WRONG");
    return counted && after - before < kGrowthLimitKib ? 0 : 1;
}
