/*
 * Turns an object tree into one line of text, so that a test can compare a whole tree with a
 * single string. describe() visits the members in name order and calls itself for children and
 * child lists. Parent pointers, unique members and the active record flag do not appear in the
 * text, so trees that differ just in those look the same.
 */
#pragma once

#include "hintent.h"

#include <QSequentialIterable>

#include <algorithm>
#include <ostream>

// GoogleTest finds this overload by argument type and uses it in failure messages, where a QString
// would otherwise not appear as readable text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// A canonical text of an object tree, members sorted by name, for comparing trees in
// tables: L integer, D double, B bool, S string, SL/IL/DL/BL lists, H child, HL children.
inline QString describe(const HSharedPtr &object)
{
    if (!object)
        return QStringLiteral("null");
    // Sorting makes the text independent of the order in which members were set.
    QStringList names = object->getMemberNames();
    std::sort(names.begin(), names.end());
    QStringList parts;
    bool ok = false;
    for (const QString &name : names) {
        const int type = object->getMemberType(name);
        QString text;
        if (type == QMetaType::LongLong)
            text = "L" + QString::number(object->getLongLong(name, ok));
        else if (type == QMetaType::Double)
            text = "D" + doubleToText(object->getDouble(name, ok));
        else if (type == QMetaType::Bool)
            text = object->getBool(name, ok) ? "Btrue" : "Bfalse";
        else if (type == QMetaType::QString)
            text = "S'" + object->getString(name, ok) + "'";
        else if (type == QMetaType::QStringList)
            text = "SL[" + object->getStringList(name, ok).join(',') + "]";
        else if (type == CHIntent::s_intListType || type == CHIntent::s_doubleListType ||
                 type == CHIntent::s_boolListType) {
            QStringList items;
            // One loop serves the three list types through their registered converters, with no
            // need for their C++ types.
            for (const QVariant &item : object->findMember(name)->value<QSequentialIterable>())
                items << item.toString();
            text = (type == CHIntent::s_intListType ? "IL[" : type == CHIntent::s_doubleListType ? "DL[" : "BL[") +
                   items.join(',') + "]";
        } else if (type == CHIntent::s_hSharedPtrType)
            text = "H" + describe(object->getHIntent(name, ok));
        else if (type == CHIntent::s_hIntentListType) {
            QStringList items;
            for (const HSharedPtr &child : object->getHIntentList(name, ok))
                items << describe(child);
            text = "HL[" + items.join(',') + "]";
        }
        parts << name + ":" + text;
    }
    return object->getClassName() + "{" + parts.join(' ') + "}";
}
