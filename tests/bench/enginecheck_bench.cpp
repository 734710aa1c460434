// The engine-file check of a staged engine of 10, 100 and 1,000 files (1 MiB in all, a signed
// SHA-512 list) against its floor, in interleaved pairs: the floor takes the same key from the
// store, checks the list's signature with it and runs one `sha512sum` process per file by the
// same runner, so that both sides carry the same fixed and per-file work. The median of the pairs' ratios must stay within
// a bound at every size. Run inside a simulated host with the engine key the build's keystore
// holds:
// sim/host test -- build/tests/bench/enginecheck_bench $PWD/build/keystore/private/NEWOstrel5.key
// (the key by its absolute path: the host runs the program from its own root)
#include "benchpairs.h"
#include "global.h"
#include "securityutilitylinux.h"
#include "securityutilitysupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

namespace {

const char kEngine[] = "/tmp/bench-engine";
const char kList[] = "dramlo_aggr_linux64.hash";
const char kSignature[] = "dramlo_aggr_linux64.compsig";
// The key the check takes from the store, and where the floor puts it.
const char kStoreKey[] = "NEWOstrel5.pem";
const char kFloorKey[] = "/tmp/bench-floor-key.pem";
const QStringList kFixedFiles = {"gatherlogs.sh",           "x64/ulvaanoncfg",          "x64/dramlo_bin_x64",
                                 "x64/dramlo_service_x64", "x64/dramlo_drop_table_x64", "x64/libulvaanoncfg64.so",
                                 "x64/dramlo_migration_x64"};
const int kTotalBytes = 1024 * 1024;
const int kProcessTimeoutMs = 60000;
// More pairs where a pair is short, so that each size takes a few seconds.
const struct {
    int files;
    int pairs;
} kSizes[] = {{10, 31}, {100, 11}, {1000, 7}};
const double kRatioLimit = 1.4;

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

void check()
{
    if (CSecurityUtilityLinux().verifyEngineFiles(kEngine) != 0)
        fail("the check refused the engine");
}

void floorOf(const QStringList &names)
{
    if (!securityutility::copyFromStore(kStoreKey, kFloorKey, true) ||
        !CGlobal::verifyHasSignature(QString(kEngine) + '/' + kList, QString(kEngine) + '/' + kSignature, kFloorKey,
                                     true))
        fail("the signature did not verify");
    for (const QString &name : names) {
        QByteArray output;
        QByteArray errors;
        int exitCode = -1;
        if (!CGlobal::runProcess(QString(), "sha512sum", {QString(kEngine) + '/' + name}, output, errors, exitCode,
                                 kProcessTimeoutMs) ||
            exitCode != 0)
            fail("sha512sum did not run");
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        fail("usage: enginecheck_bench ENGINE_PRIVATE_KEY");
    const QString key = QFile::decodeName(argv[1]);
    if (CGlobal::loadCryptoLibrary() != 0)
        fail("no crypto library");
    bool held = true;
    for (const auto &size : kSizes) {
        const QStringList names = layOut(size.files, key);
        const bench::Pairs timed = bench::timePairs(size.pairs, check, [&names] { floorOf(names); });
        std::printf("%5d files: check %.3f s, floor %.3f s (medians of %d pairs); ratios %s\n", size.files,
                    timed.medianSubject(), timed.medianAnchor(), size.pairs, bench::ratiosText(timed.ratios).c_str());
        held = bench::judge("median ratio to the floor", timed.medianRatio(), kRatioLimit) && held;
    }
    QFile::remove(kFloorKey);
    return bench::verdict(held);
}
