// A bundle's baseline database, as staging reads it: any file gives 0 or 1, is never written,
// and only packages of the bundle's folder come back.
#include "fuzzsupport.h"
#include "stagecommandexecutor.h"

#include <QDir>
#include <QFile>

namespace {
// Writes the input to a fixed database path, has readSelfDiscoveryComponents read it against a
// folder into which nothing is put here, then checks the result, the list and the file. Both paths
// are shared by all inputs, so each run truncates the file of the one before.
const char kDatabase[] = "/tmp/baselinedb_fuzz/BaselineDB.pdb";
const char kFolder[] = "/tmp/baselinedb_fuzz/packages";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QDir().mkpath(kFolder);
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QFile file(kDatabase);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return 0;
    // Closing flushes QFile's buffer, so the reader finds the whole input on disk.
    file.close();
    // The preset entry tells the outcomes apart: a result of 0 must have removed it, a result of 1
    // must have kept it.
    QStringList components{"before.rpm"};
    const int result = CStageCommandExecutor::readSelfDiscoveryComponents(components, kDatabase, kFolder);
    fuzz::check(result == 0 || result == 1, "the result is 0 or 1");
    if (result == 0)
        fuzz::check(components.isEmpty(), "an empty bundle folder leaves no package", components.join(","));
    else
        fuzz::check(components == QStringList{"before.rpm"}, "a failed read leaves the list alone");
    QFile again(kDatabase);
    fuzz::check(again.open(QIODevice::ReadOnly) && again.readAll() == bytes, "the database is only read");
    fuzz::check(!QFile::exists(QString(kDatabase) + "-wal") && !QFile::exists(QString(kDatabase) + "-journal"),
                "no journal is made");
    return 0;
}
