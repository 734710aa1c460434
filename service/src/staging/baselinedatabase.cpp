#include "baselinedatabase.h"

#include "global.h"
#include "logger.h"

#include <QUrl>

#include <sqlite3.h>

namespace {
// The self-discovery packages: those with a software key on an SD path or on the firmware of
// one of the device kinds below.
const char kSelfDiscoveryQuery[] =
    "select DISTINCT [CComponent].component_file_name_h_STRING FROM CComponent,CSWKey"
    " where [CComponent].h_id_h_LONGLONG=[CSWKey].attachable_id_h_LONGLONG"
    " AND ([CComponent].component_file_name_h_STRING like \"%.rpm\""
    " OR [CComponent].component_file_name_h_STRING like \"%.kvex\")"
    " AND ([CSWKey].sw_key_expected_path_h_STRING like \"%:sd:%\""
    " OR ([CSWKey].sw_key_expected_path_h_STRING like \"%firmware%\" AND ("
    "[CSWKey].sw_key_expected_path_h_STRING like \"%:KORVEL%\""
    " OR [CSWKey].sw_key_expected_path_h_STRING like \"%:ESTRAN%\""
    " OR [CSWKey].sw_key_expected_path_h_STRING like \"%:BRANTIS%\""
    " OR [CSWKey].sw_key_expected_path_h_STRING like \"%:NIC%\""
    " OR [CSWKey].sw_key_expected_path_h_STRING like \"%:ISKAR_NIC%\""
    " OR [CSWKey].sw_key_expected_path_h_STRING like \"%:NEXTARO_NIC%\""
    " OR [CSWKey].sw_key_expected_path_h_STRING like \"%:TAPE%\""
    " OR [CSWKey].sw_key_expected_path_h_STRING like \"%:SEP%\""
    " OR [CSWKey].sw_key_expected_path_h_STRING like \"%:BPM%\""
    " OR [CSWKey].sw_key_expected_path_h_STRING like \"%:bramwell%\""
    " OR [CSWKey].sw_key_expected_path_h_STRING like \"%:sashba%\""
    " OR [CSWKey].sw_key_expected_path_h_STRING like \"%:lom%\""
    " OR [CSWKey].sw_key_expected_path_h_STRING like \"%:legacy%\""
    " OR [CSWKey].sw_key_expected_path_h_STRING like \"%:sactrl%\")))";
const char kAllPackagesQuery[] =
    "select DISTINCT component_file_name_h_STRING FROM CComponent where component_file_name_h_STRING like "
    "\"%.rpm\" OR component_file_name_h_STRING like \"%.kvex\"";

// Appends column 0 of every row that is not empty; false, with names untouched, when the query
// did not run to its end (a damaged file can fail after some rows).
bool runNameQuery(sqlite3 *db, const char *sql, QStringList &names)
{
    QStringList found;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        TLOG(LOG_ERROR, "Unable to create query statement.");
        sqlite3_finalize(statement);
        return false;
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(statement, 0);
        const QString name = text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
        if (!name.isEmpty())
            found << name;
    }
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE) {
        TLOG(LOG_ERROR, QString("Unable to execute the statement: %1").arg(sql));
        return false;
    }
    names << found;
    return true;
}
} // namespace

int CBaselineDatabase::readPackageNames(const QString &path, QStringList &selfDiscovery, QStringList &allPackages)
{
    sqlite3 *db = nullptr;
    // Immutable: the bundle's file is only read, and no journal, WAL or lock file is made beside it.
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        TLOG(LOG_ERROR, "Unable to connect to Database.");
        sqlite3_close(db);
        return 1;
    }
    const bool selfDiscoveryRead = runNameQuery(db, kSelfDiscoveryQuery, selfDiscovery);
    runNameQuery(db, kAllPackagesQuery, allPackages);
    sqlite3_close(db);
    return selfDiscoveryRead ? 0 : 1;
}
