// The engine-file check of a staged engine of 10, 100 and 1,000 files (1 MiB in all, a signed
// SHA-512 list) against its floor: one `sha512sum` process per file, run by the same runner. The
// check should take at most 1.2 times the floor. Run inside a simulated host with the engine key
// the build's keystore holds:
// sim/host test -- build/tests/bench/enginecheck_bench $PWD/build/keystore/private/NEWOstrel5.key
// (the key by its absolute path: the host runs the program from its own root)
#include "global.h"
#include "securityutilitylinux.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const char kEngine[] = "/tmp/bench-engine";
const char kList[] = "dramlo_aggr_linux64.hash";
const char kSignature[] = "dramlo_aggr_linux64.compsig";
const QStringList kFixedFiles = {"gatherlogs.sh",           "x64/ulvaanoncfg",          "x64/dramlo_bin_x64",
                                 "x64/dramlo_service_x64", "x64/dramlo_drop_table_x64", "x64/libulvaanoncfg64.so",
                                 "x64/dramlo_migration_x64"};
const int kTotalBytes = 1024 * 1024;
const int kRounds = 3;
const int kProcessTimeoutMs = 60000;
const double kAllowedRatio = 1.2;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        fail("cannot write the engine");
}

// The engine's files, the list of their digests and its signature; the names checked.
QStringList layOut(int count, const QString &key)
{
    QDir(kEngine).removeRecursively();
    QStringList names = kFixedFiles;
    for (int i = names.size(); i < count; ++i)
        names << QString("x64/rest/part%1.so").arg(i, 4, 10, QChar('0'));
    QByteArray list;
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray bytes(kTotalBytes / count, char('a' + i % 26));
        writeBytes(QString(kEngine) + '/' + names[i], bytes);
        list += QCryptographicHash::hash(bytes, QCryptographicHash::Sha512).toHex() + "  " + names[i].toUtf8() + '\n';
    }
    writeBytes(QString(kEngine) + '/' + kList, list);
    QProcess openssl;
    openssl.start("openssl", {"dgst", "-sha512", "-sign", key, QString(kEngine) + '/' + kList});
    if (!openssl.waitForFinished(kProcessTimeoutMs) || openssl.exitCode() != 0)
        fail("cannot sign the list");
    writeBytes(QString(kEngine) + '/' + kSignature,
               "Signature: " + openssl.readAllStandardOutput().toBase64() + "\nFingerprint Length: 64\n");
    return names;
}

template <typename Step> double medianSeconds(Step step)
{
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        step();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        fail("usage: enginecheck_bench ENGINE_PRIVATE_KEY");
    const QString key = QFile::decodeName(argv[1]);
    if (CGlobal::loadCryptoLibrary() != 0)
        fail("no crypto library");
    bool withinBound = true;
    std::printf("%6s %10s %10s %6s\n", "files", "check s", "floor s", "ratio");
    for (const int count : {10, 100, 1000}) {
        const QStringList names = layOut(count, key);
        const double check = medianSeconds([] {
            if (CSecurityUtilityLinux().verifyEngineFiles(kEngine) != 0)
                fail("the check refused the engine");
        });
        const double floor = medianSeconds([&names] {
            for (const QString &name : names) {
                QByteArray output;
                if (!CGlobal::runProcessForOutput(QString(), "sha512sum", {QString(kEngine) + '/' + name}, output,
                                                  kProcessTimeoutMs))
                    fail("sha512sum did not run");
            }
        });
        std::printf("%6d %10.3f %10.3f %6.2f\n", count, check, floor, check / floor);
        withinBound = withinBound && check <= kAllowedRatio * floor;
    }
    return withinBound ? 0 : 1;
}
