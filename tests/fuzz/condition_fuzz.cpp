// Finder conditions: the parser accepts or throws, and every accepted condition becomes
// SQL that compiles as exactly one statement over the record's table.
#include "fuzzsupport.h"
#include "hintent.h"
#include "parserexception.h"

#include <sqlite3.h>

namespace {

// Turns the input into SQL through getSelectByConditionQuery on a sample record and has SQLite
// compile it, without running it, against an in-memory table whose columns come from the same
// record. The record offers conditions a string, an integer, a double, a bool and a list member.
// Record and database are static, so they are made once and reused for later inputs.
class CFuzzRecord : public CHIntentInheritor
{
public:
    CFuzzRecord()
    {
        setClassName("CFuzzRecord");
        setString("Name", "");
        setLongLong("Count", 0);
        setDouble("Ratio", 0);
        setBool("Flag", false);
        setStringList("Tags", {});
        enableActiveRecord();
    }
    CFuzzRecord(const CFuzzRecord &other) : CHIntentInheritor(other) {}
    CHIntent *clone() const override { return new CFuzzRecord(*this); }
    CHIntent *create() const override { return new CFuzzRecord; }
};

// The lambda runs on the first call only, so the table keeps the columns of the record passed
// then. This holds because the callers pass one and the same static record.
sqlite3 *database(CHIntent &record)
{
    static sqlite3 *db = [&] {
        sqlite3 *handle = nullptr;
        sqlite3_open(":memory:", &handle);
        QStringList columns;
        for (const QString &name : record.getMemberNames())
            columns << record.getColumnName(name, nullptr);
        const QByteArray create = "CREATE TABLE CFuzzRecord (" + columns.join(',').toUtf8() + ")";
        fuzz::check(sqlite3_exec(handle, create.constData(), nullptr, nullptr, nullptr) == SQLITE_OK,
                    "the table is made", create);
        return handle;
    }();
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CFuzzRecord record;
    QString sql;
    try {
        sql = record.getSelectByConditionQuery(fuzz::text(data, size), 0, 1, "Name", true);
    } catch (const CParserException &) {
        // A rejected condition is a valid outcome; an exception of an unrelated type would leave
        // this function.
        return 0;
    }
    if (sql.isEmpty())
        return 0;
    // As the statement layer prepares it: the text with its terminating NUL.
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(database(record), text.constData(), text.size() + 1, &statement, &tail);
    // SQLite sets tail just past the first statement. For "SELECT 1; SELECT 2" it stops at offset
    // 9 of 18, so whole is false.
    const bool whole = tail == text.constData() + text.size();
    // After a failed prepare the statement is null and finalizing it does nothing, so
    // sqlite3_errmsg below still describes the prepare.
    sqlite3_finalize(statement);
    fuzz::check(rc == SQLITE_OK, "the SQL compiles", sql + "\n" + sqlite3_errmsg(database(record)));
    fuzz::check(whole, "the SQL is one statement", sql);
    return 0;
}
