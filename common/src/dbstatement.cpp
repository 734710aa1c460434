/*
 * Wraps one SQLite statement from preparation through binding and stepping to reading columns.
 * m_lastResult drives the sequence: binding and execute need SQLITE_OK, and column reads need
 * SQLITE_ROW. The order is therefore prepare, bind, execute, read the current row, then next for
 * each further row. Nothing here resets the statement, so one object serves a single run.
 */
#include "dbstatement.h"

#include "dbconnection.h"

#include <QRandomGenerator>
#include <QThread>

#include <cstdio>
#include <sqlite3.h>

CDBStatement::CDBStatement() = default;

CDBStatement::CDBStatement(const QString &sql, CDBConnection *connection)
    : m_sql(sql.toUtf8()), m_connection(connection)
{
}

CDBStatement::~CDBStatement()
{
    // This has to happen before the connection's handle is closed, since sqlite3_close refuses
    // while a statement is still unfinalised.
    if (m_handle)
        sqlite3_finalize(m_handle);
}

QString CDBStatement::quoteLiteral(const QString &value)
{
    // For example, it's becomes 'it''s', and an empty value becomes ''.
    QString doubled = value;
    doubled.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

QString CDBStatement::quoteIdentifier(const QString &name)
{
    QString doubled = name;
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

bool CDBStatement::prepare()
{
    sqlite3 *db = m_connection ? m_connection->getHandle() : nullptr;
    // The length includes the terminating zero. m_tail points into the buffer of m_sql, so that
    // array must stay unchanged while the tail is in use.
    m_lastResult = sqlite3_prepare_v2(db, m_sql.constData(), m_sql.size() + 1, &m_handle, &m_tail);
    return m_lastResult == SQLITE_OK;
}

bool CDBStatement::execute()
{
    // The handle is checked as well because SQLite reports SQLITE_OK with a null statement for
    // text that is empty or holds just a comment. An earlier failed bind also ends up here as a
    // refusal, through m_lastResult.
    if (m_lastResult == SQLITE_OK && m_handle) {
        m_lastResult = sqlite3_step(m_handle);
        // The connection's busy time-out waits for other connections' locks; a lock that cannot be
        // waited for inside a transaction comes back at once and is tried again.
        while (m_lastResult == SQLITE_BUSY || m_lastResult == SQLITE_LOCKED) {
            // The pause is 0 to 249 ms, and its randomness keeps competing connections from
            // retrying in step.
            QThread::msleep(QRandomGenerator::global()->bounded(250));
            m_lastResult = sqlite3_step(m_handle);
        }
        // The first row is already current when this returns. With two rows, execute lands on the
        // first, next moves to the second, and another next returns false with the column count at
        // 0.
        if (m_lastResult == SQLITE_ROW) {
            m_columnCount = sqlite3_data_count(m_handle);
            return true;
        }
        if (m_lastResult == SQLITE_DONE || m_lastResult == SQLITE_OK) {
            m_columnCount = 0;
            return true;
        }
    }
    std::printf("Error while executing the statement  %d :: %s\n", m_lastResult, errorText());
    return false;
}

bool CDBStatement::next()
{
    // After SQLITE_DONE this returns false without stepping, because another sqlite3_step could
    // start the query over.
    if ((m_lastResult != SQLITE_OK && m_lastResult != SQLITE_ROW) || !m_handle)
        return false;
    m_lastResult = sqlite3_step(m_handle);
    if (m_lastResult == SQLITE_ROW) {
        m_columnCount = sqlite3_data_count(m_handle);
        return true;
    }
    m_columnCount = 0;
    if (m_lastResult != SQLITE_DONE)
        std::printf("Failed getting the next row %d :: %s\n", m_lastResult, errorText());
    return false;
}

int CDBStatement::getColumnCount() const
{
    return m_columnCount;
}

bool CDBStatement::onColumn(int index, bool *ok) const
{
    const bool valid = m_lastResult == SQLITE_ROW && index >= 0 && index < m_columnCount;
    // ok reports whether the column could be read, not whether it holds a value: an SQL NULL in a
    // valid column still gives true.
    if (ok)
        *ok = valid;
    return valid;
}

QString CDBStatement::getColumnName(int index) const
{
    if (!onColumn(index, nullptr))
        return QString();
    return QString::fromUtf8(sqlite3_column_name(m_handle, index));
}

int CDBStatement::getColumnInt(int index, bool *ok) const
{
    return onColumn(index, ok) ? sqlite3_column_int(m_handle, index) : 0;
}

qlonglong CDBStatement::getColumnLongLong(int index, bool *ok) const
{
    return onColumn(index, ok) ? sqlite3_column_int64(m_handle, index) : 0;
}

double CDBStatement::getColumnDouble(int index, bool *ok) const
{
    return onColumn(index, ok) ? sqlite3_column_double(m_handle, index) : 0.0;
}

QString CDBStatement::getColumnText(int index, bool *ok) const
{
    if (!onColumn(index, ok))
        return QString();
    // The text is fetched before its length because the fetch may convert the value to UTF-8, and
    // sqlite3_column_bytes must count the converted bytes. A null pointer means SQL NULL and gives
    // a null string.
    const unsigned char *text = sqlite3_column_text(m_handle, index);
    if (!text)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char *>(text), sqlite3_column_bytes(m_handle, index));
}

QByteArray CDBStatement::getColumnBlob(int index, bool *ok) const
{
    if (!onColumn(index, ok))
        return QByteArray();
    const void *blob = sqlite3_column_blob(m_handle, index);
    // SQLite returns a null pointer for a zero-length blob too, so the length is then taken as 0.
    return QByteArray(static_cast<const char *>(blob), blob ? sqlite3_column_bytes(m_handle, index) : 0);
}

int CDBStatement::getColumnType(int index) const
{
    // SQLite's type codes run from 1 to 5, so 0 clearly means there is no such column or no
    // current row.
    return onColumn(index, nullptr) ? sqlite3_column_type(m_handle, index) : 0;
}

int CDBStatement::getParameterIndex(const QString &name) const
{
    if (m_lastResult != SQLITE_OK || !m_handle)
        return 0;
    // The name includes its prefix, as in :id. Parameters count from 1, and 0 means none was
    // found.
    return sqlite3_bind_parameter_index(m_handle, name.toUtf8().constData());
}

bool CDBStatement::mayBind() const
{
    return m_lastResult == SQLITE_OK && m_handle;
}

bool CDBStatement::storeBindResult(int code)
{
    // Once a bind fails, mayBind turns down later binds, so the first error code is kept and
    // execute will not run with values lacking.
    m_lastResult = code;
    return code == SQLITE_OK;
}

bool CDBStatement::bindInt(int index, int value)
{
    return mayBind() && storeBindResult(sqlite3_bind_int(m_handle, index, value));
}

bool CDBStatement::bindLongLong(int index, qlonglong value)
{
    return mayBind() && storeBindResult(sqlite3_bind_int64(m_handle, index, value));
}

bool CDBStatement::bindDouble(int index, double value)
{
    return mayBind() && storeBindResult(sqlite3_bind_double(m_handle, index, value));
}

bool CDBStatement::bindText(int index, const char *bytes, int length)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller may free them on return. The
    // length is in bytes, not characters.
    return mayBind() && storeBindResult(sqlite3_bind_text(m_handle, index, bytes, length, SQLITE_TRANSIENT));
}

bool CDBStatement::bindBlob(int index, const void *bytes, int length)
{
    return mayBind() && storeBindResult(sqlite3_bind_blob(m_handle, index, bytes, length, SQLITE_TRANSIENT));
}

int CDBStatement::getLastResult() const
{
    return m_lastResult;
}

const char *CDBStatement::errorText() const
{
    // The text belongs to the connection and describes its latest call, so another statement on
    // the same connection can replace it.
    return sqlite3_errmsg(m_connection ? m_connection->getHandle() : nullptr);
}

QString CDBStatement::getErrorMessage() const
{
    return QString::fromUtf8(errorText());
}

void CDBStatement::printError(const QString &prefix) const
{
    std::printf("%s Error %d :: %s\n", prefix.toLocal8Bit().constData(), m_lastResult, errorText());
}
