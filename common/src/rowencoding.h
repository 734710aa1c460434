#pragma once

#include "hintent.h"

class CDBStatement;

#include <QString>
#include <QVariant>

// How member values are written into table columns and read back, and which children
// a member holds; shared by saving, reloading, removal and the join finder.
namespace RowEncoding {

extern const QString kListSeparator;

// The type tag of a value type id ("LONGLONG", ..., "HINTENTLIST"); empty for other types.
QString tagForType(int typeId);

// Column "member_h_TAG" split at its first "_h_"; false when it has none.
bool splitColumnName(const QString &column, QString &member, QString &tag);

// Link names pair a child's class with the member that holds it.
QString linkName(const QString &childClass, const QString &memberName);
bool splitLinkName(const QString &link, QString &childClass, QString &memberName);

// The text stored for a bool, string, list or child member; ok false for integers,
// doubles and types outside the ten.
QString encodeText(const QVariant &value, bool &ok);

// Stores a column of an integer, bool, double, string or scalar-list type into the member
// (the setters refuse a member of another type); false for child types and others.
bool storeColumn(CHIntent &object, const QString &member, int type, const CDBStatement &statement, int index);

QStringList decodeStringList(const QString &text);
IntList decodeIntList(const QString &text);
DoubleList decodeDoubleList(const QString &text);
BoolList decodeBoolList(const QString &text);

// The children a member holds: its one child, or its list's elements; none for other types.
HIntentList heldChildren(const CHIntent &object, const QString &name);

// Local time in the bookkeeping form "MMM-dd-yyyy hh:mm:ss:zzz ap".
QString timestamp();

} // namespace RowEncoding
