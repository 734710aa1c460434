#include "hintent.h"

// Placeholder until the SQLite layer lands: the virtual slots must link.
int CHIntent::insert(int, const QString &)
{
    return 0;
}

int CHIntent::sync(bool)
{
    return 0;
}

bool CHIntent::remove()
{
    return false;
}
