/*
 * Supplies the class name and the copying for the task queue page; it adds no default members and
 * no checks.
 */
#include "ostreltaskqueuens.h"

COstrelTaskQueueNS::COstrelTaskQueueNS()
{
    setClassName("COstrelTaskQueueNS");
}

COstrelTaskQueueNS::COstrelTaskQueueNS(const COstrelTaskQueueNS &other) : CHIntentInheritor(other) {}

COstrelTaskQueueNS::~COstrelTaskQueueNS() = default;

CHIntent *COstrelTaskQueueNS::clone() const
{
    return new COstrelTaskQueueNS(*this);
}

CHIntent *COstrelTaskQueueNS::create() const
{
    return new COstrelTaskQueueNS;
}
