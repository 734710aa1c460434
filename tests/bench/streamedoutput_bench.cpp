// The streamed runner writing a program's output to its log as it comes (128 MiB of lines), against
// an anchor measured in the same run: the same output copied to the log by a plain reader, `cat`
// behind a pipe, as "> LOG 2>&1" under a shell pipeline costs. Eleven interleaved pairs, the order
// alternating; the median of the pairs' ratios (runner / anchor) must stay within the limit. Run:
// build/tests/bench/streamedoutput_bench
#include "global.h"
#include "streamtail.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const qint64 kOutputBytes = 128LL * 1024 * 1024;
const int kLineBytes = 4096;
const int kKeptBytes = 64 * 1024;
const int kPairs = 11;
const int kTimeoutMs = 120000;
const double kLimit = 3.4;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

void writeSource(const QString &path)
{
    QFile file(path);
    const QByteArray line = QByteArray(kLineBytes - 1, 'x') + '\n';
    QByteArray block;
    for (int i = 0; i < 256; ++i)
        block += line;
    if (!file.open(QIODevice::WriteOnly))
        fail("cannot write the program's output");
    for (qint64 written = 0; written < kOutputBytes; written += block.size()) {
        if (file.write(block) != block.size())
            fail("cannot write the program's output");
    }
}

template <typename Run> double seconds(const Run &run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The log must hold the whole output, whichever way it was written.
void checkLog(const QString &log)
{
    if (QFileInfo(log).size() != kOutputBytes)
        fail("the log does not hold the whole output");
    QFile::remove(log);
}

double runStreamed(const QString &source, const QString &log)
{
    CStreamTail tail(kKeptBytes);
    CGlobal::OutputStreams streams(tail);
    streams.logPath = log;
    int exitCode = -1;
    const double taken = seconds([&] {
        if (!CGlobal::runProcessStreamed(QString(), "cat", {source}, streams, exitCode, kTimeoutMs) || exitCode != 0 ||
            !streams.logWritten)
            fail("the streamed run failed");
    });
    if (tail.size() != kOutputBytes)
        fail("the tail did not count the whole output");
    checkLog(log);
    return taken;
}

double runAnchor(const QString &source, const QString &log)
{
    int exitCode = -1;
    const double taken = seconds([&] {
        if (!CGlobal::runProcessToFile(QString(), "sh", {"-c", "cat \"$0\" | cat", source}, log, exitCode, kTimeoutMs,
                                       true) ||
            exitCode != 0)
            fail("the anchor failed");
    });
    checkLog(log);
    return taken;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary directory");
    const QString source = dir.filePath("output"), log = dir.filePath("log");
    writeSource(source);
    // Warm the page cache and the program's first start.
    runAnchor(source, log);
    runStreamed(source, log);
    std::vector<double> ratios;
    for (int pair = 0; pair < kPairs; ++pair) {
        double anchor = 0, streamed = 0;
        if (pair % 2 == 0) {
            anchor = runAnchor(source, log);
            streamed = runStreamed(source, log);
        } else {
            streamed = runStreamed(source, log);
            anchor = runAnchor(source, log);
        }
        ratios.push_back(streamed / anchor);
        std::printf("pair %d: streamed %.3f s, anchor %.3f s, ratio %.2f\n", pair + 1, streamed, anchor,
                    ratios.back());
    }
    std::nth_element(ratios.begin(), ratios.begin() + kPairs / 2, ratios.end());
    const double median = ratios[kPairs / 2];
    std::printf("median ratio %.2f (limit %.2f): %s\n", median, kLimit, median <= kLimit ? "passed" : "FAILED");
    return median <= kLimit ? 0 : 1;
}
