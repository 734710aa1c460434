#pragma once

#include "fuzzsupport.h"
#include "hintent.h"

#include <cmath>
#include <functional>

namespace fuzz {

inline bool sameObject(const HSharedPtr &a, const HSharedPtr &b);

inline bool sameDouble(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

template <typename List, typename Same>
bool sameEach(const List &left, const List &right, Same same)
{
    if (left.size() != right.size())
        return false;
    for (int i = 0; i < left.size(); ++i)
        if (!same(left.at(i), right.at(i)))
            return false;
    return true;
}

inline bool sameMember(const CHIntent &a, const CHIntent &b, const QString &name)
{
    const int type = a.getMemberType(name);
    if (type != b.getMemberType(name))
        return false;
    bool ok = false;
    if (type == CHIntent::s_hSharedPtrType)
        return sameObject(a.getHIntent(name, ok), b.getHIntent(name, ok));
    if (type == CHIntent::s_hIntentListType)
        return sameEach(a.getHIntentList(name, ok), b.getHIntentList(name, ok), sameObject);
    if (type == CHIntent::s_intListType)
        return a.getIntList(name, ok) == b.getIntList(name, ok);
    if (type == CHIntent::s_boolListType)
        return a.getBoolList(name, ok) == b.getBoolList(name, ok);
    if (type == CHIntent::s_doubleListType)
        return sameEach(a.getDoubleList(name, ok), b.getDoubleList(name, ok), sameDouble);
    if (type == QMetaType::Double)
        return sameDouble(a.getDouble(name, ok), b.getDouble(name, ok));
    return *a.findMember(name) == *b.findMember(name);
}

// The same member names, each with the same type and value, child objects alike.
inline bool sameObject(const HSharedPtr &a, const HSharedPtr &b)
{
    if (!a || !b)
        return !a && !b;
    QStringList names = a->getMemberNames();
    QStringList others = b->getMemberNames();
    names.sort();
    others.sort();
    if (names != others)
        return false;
    for (const QString &name : names)
        if (!sameMember(*a, *b, name))
            return false;
    return true;
}

// A reader and its writer agree: what the reader makes of the writer's text is the object
// written. Objects are compared, not texts: members are written in the hash table's order,
// which differs between processes and between equal objects.
inline void checkRoundTrip(const HSharedPtr &object, const std::function<QString(const HSharedPtr &)> &write,
                           const std::function<HSharedPtr(const QString &)> &read)
{
    const QString written = write(object);
    const HSharedPtr reread = read(written);
    check(bool(reread), "the writer's text reads back", written);
    const HSharedPtr again = read(write(reread));
    check(sameObject(reread, again), "a read-back object writes the same object again",
          written + "\n----\n" + write(reread));
}

} // namespace fuzz
