/*
 * Translates between typed object members and the columns and texts they are stored as. A column
 * name joins member and type tag with "_h_", so a row can be decoded from its column names:
 * splitColumnName yields the tag, and storeColumn picks the decoder for the type. encodeText goes
 * the other way and joins lists with the separator the decode functions split at. Link names
 * follow the same pattern, with the child's class in front.
 */
#include "rowencoding.h"

#include "dbstatement.h"

#include <QDateTime>
#include <QLocale>

namespace RowEncoding {

// Part of the stored format: with another value, a stored "1|$|2" would no longer split into two
// elements.
const QString kListSeparator = QStringLiteral("|$|");

namespace {

const QString kTagSeparator = QStringLiteral("_h_");

template <typename List, typename Format> QString joinList(const List &list, Format format)
{
    QStringList parts;
    for (const auto &element : list)
        parts.append(format(element));
    return parts.join(kListSeparator);
}

template <typename List, typename Parse> List decodeList(const QString &text, Parse parse)
{
    List list;
    // Split returns one empty part for an empty text, which would turn an empty number list into a
    // list holding a single 0.
    if (text.isEmpty())
        return list;
    for (const QString &part : text.split(kListSeparator))
        list.append(parse(part));
    return list;
}

} // namespace

QString tagForType(int typeId)
{
    switch (typeId) {
    case QMetaType::LongLong: return QStringLiteral("LONGLONG");
    case QMetaType::Bool: return QStringLiteral("BOOL");
    case QMetaType::Double: return QStringLiteral("DOUBLE");
    case QMetaType::QString: return QStringLiteral("STRING");
    case QMetaType::QStringList: return QStringLiteral("STRINGLIST");
    default: break;
    }
    // Type 0 is Qt's unknown type; it gets no tag, whatever values the CHIntent ids have.
    if (typeId == 0)
        return QString();
    if (typeId == CHIntent::s_hSharedPtrType)
        return QStringLiteral("HINTENT");
    if (typeId == CHIntent::s_intListType)
        return QStringLiteral("INTLIST");
    if (typeId == CHIntent::s_doubleListType)
        return QStringLiteral("DOUBLELIST");
    if (typeId == CHIntent::s_boolListType)
        return QStringLiteral("BOOLLIST");
    if (typeId == CHIntent::s_hIntentListType)
        return QStringLiteral("HINTENTLIST");
    return QString();
}

bool splitColumnName(const QString &column, QString &member, QString &tag)
{
    // Splits at the first separator: "h_id_h_LONGLONG" gives member "h_id" and tag "LONGLONG".
    // Without a separator both outputs keep their old values.
    const int at = column.indexOf(kTagSeparator);
    if (at < 0)
        return false;
    member = column.left(at);
    tag = column.mid(at + kTagSeparator.size());
    return true;
}

QString linkName(const QString &childClass, const QString &memberName)
{
    return (childClass + kTagSeparator + memberName).trimmed();
}

bool splitLinkName(const QString &link, QString &childClass, QString &memberName)
{
    return splitColumnName(link, childClass, memberName);
}

// The list {1, 2, 3} becomes "1|$|2|$|3". Child members yield just a class name, that of the first
// child for a list, or empty text without one. Integers and doubles are not encoded here: ok turns
// false for them, as for unknown types.
QString encodeText(const QVariant &value, bool &ok)
{
    ok = true;
    const int type = value.userType();
    if (type == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    if (type == QMetaType::QString)
        return value.toString();
    if (type == QMetaType::QStringList)
        return value.toStringList().join(kListSeparator);
    if (type == CHIntent::s_intListType)
        return joinList(value.value<IntList>(), [](qlonglong v) { return QString::number(v); });
    if (type == CHIntent::s_doubleListType)
        return joinList(value.value<DoubleList>(), doubleToText);
    if (type == CHIntent::s_boolListType)
        return joinList(value.value<BoolList>(), [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); });
    if (type == CHIntent::s_hSharedPtrType) {
        const HSharedPtr child = value.value<HSharedPtr>();
        return child ? child->getClassName() : QString();
    }
    if (type == CHIntent::s_hIntentListType) {
        const HIntentList children = value.value<HIntentList>();
        return !children.isEmpty() && children.first() ? children.first()->getClassName() : QString();
    }
    ok = false;
    return QString();
}

// Returns false and stores nothing for child types and unknown ones; children are read through
// link rows instead. A bool is true only for the exact text "TRUE", and a NULL text column becomes
// an empty, non-null string.
bool storeColumn(CHIntent &object, const QString &member, int type, const CDBStatement &statement, int index)
{
    const QString text = statement.getColumnText(index);
    if (type == QMetaType::LongLong)
        object.setLongLong(member, statement.getColumnLongLong(index));
    else if (type == QMetaType::Double)
        object.setDouble(member, statement.getColumnDouble(index));
    else if (type == QMetaType::Bool)
        object.setBool(member, text == QLatin1String("TRUE"));
    else if (type == QMetaType::QString)
        object.setString(member, text.isNull() ? QStringLiteral("") : text);
    else if (type == QMetaType::QStringList)
        object.setStringList(member, decodeStringList(text));
    else if (type == CHIntent::s_intListType)
        object.setIntList(member, decodeIntList(text));
    else if (type == CHIntent::s_doubleListType)
        object.setDoubleList(member, decodeDoubleList(text));
    else if (type == CHIntent::s_boolListType)
        object.setBoolList(member, decodeBoolList(text));
    else
        return false;
    return true;
}

QStringList decodeStringList(const QString &text)
{
    return text.isEmpty() ? QStringList() : text.split(kListSeparator);
}

IntList decodeIntList(const QString &text)
{
    return decodeList<IntList>(text, [](const QString &part) { return part.toLongLong(); });
}

DoubleList decodeDoubleList(const QString &text)
{
    return decodeList<DoubleList>(text, [](const QString &part) { return part.toDouble(); });
}

BoolList decodeBoolList(const QString &text)
{
    // List elements are stored as 1 and 0, unlike the TRUE and FALSE of a single bool; a part that
    // is not a number counts as false.
    return decodeList<BoolList>(text, [](const QString &part) { return part.toLongLong() != 0; });
}

// Gives single-child and list members the same form, so callers need just one loop. Null children
// are left out, so positions can differ from those in the member's list; other types give an empty
// list.
HIntentList heldChildren(const CHIntent &object, const QString &name)
{
    bool ok = false;
    const int type = object.getMemberType(name);
    if (type == CHIntent::s_hSharedPtrType) {
        const HSharedPtr child = object.getHIntent(name, ok);
        return ok && child ? HIntentList{child} : HIntentList();
    }
    HIntentList children;
    if (type == CHIntent::s_hIntentListType)
        for (int index = 0; index < object.getListSize(name); ++index) {
            const HSharedPtr child = object.getHIntentListAt(name, index, ok);
            if (ok && child)
                children.append(child);
        }
    return children;
}

QString timestamp()
{
    // The C locale keeps month names in English on every system. Because of "ap", hh counts in 12
    // hours, so these texts do not sort by time.
    return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

} // namespace RowEncoding
