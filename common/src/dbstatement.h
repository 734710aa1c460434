#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3_stmt;
class CDBConnection;

// One prepared statement. Created, numbered and finalised only by its connection.
class CDBStatement
{
public:
    CDBStatement();
    CDBStatement(const QString &sql, CDBConnection *connection);
    ~CDBStatement();

    // The one way a value is written into SQL text: as a single-quoted literal with
    // every single quote doubled.
    static QString quoteLiteral(const QString &value);
    // The same for a name that does not come from a registered class: a double-quoted
    // identifier with every double quote doubled.
    static QString quoteIdentifier(const QString &name);

    bool prepare();
    bool execute();
    bool next();

    int getColumnCount() const;
    QString getColumnName(int index) const;
    int getColumnInt(int index, bool *ok = nullptr) const;
    qlonglong getColumnLongLong(int index, bool *ok = nullptr) const;
    double getColumnDouble(int index, bool *ok = nullptr) const;
    QString getColumnText(int index, bool *ok = nullptr) const;
    QByteArray getColumnBlob(int index, bool *ok = nullptr) const;
    int getColumnType(int index) const;

    int getParameterIndex(const QString &name) const;
    bool bindInt(int index, int value);
    bool bindLongLong(int index, qlonglong value);
    bool bindDouble(int index, double value);
    bool bindText(int index, const char *bytes, int length);
    bool bindBlob(int index, const void *bytes, int length);

    int getLastResult() const;
    QString getErrorMessage() const;
    void printError(const QString &prefix) const;

private:
    friend class CDBConnection;

    CDBStatement(const CDBStatement &) = delete;
    CDBStatement &operator=(const CDBStatement &) = delete;

    bool onColumn(int index, bool *ok) const;
    bool mayBind() const;
    bool storeBindResult(int code);
    const char *errorText() const;

    QByteArray m_sql;
    sqlite3_stmt *m_handle = nullptr;
    CDBConnection *m_connection = nullptr;
    int m_number = 0;
    int m_lastResult = 0;
    int m_columnCount = 0;
    const char *m_tail = nullptr;
};
