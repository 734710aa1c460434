#pragma once

#include "hintent.h"

// Registers a default object of T as the prototype of a class name during static
// initialisation. Units whose registrations must follow a fixed sequence give their
// registrar object an init_priority rank: the order of units is otherwise unspecified.
template <class T> class CPrototypeRegistrar
{
public:
    explicit CPrototypeRegistrar(const char *className)
    {
        CHIntent::registerClass(QString::fromLatin1(className), HSharedPtr(new T));
    }
};

// Ranks of the data-model units, in their registration sequence.
enum PrototypeRank {
    RANK_TAMSEL_DATA = 1001,
    RANK_TAMSEL_SETTINGS_DATA,
    RANK_PELORN_DATA,
    RANK_SYSTEM_INVENTORY,
    RANK_FAILED_DEPENDENCY_COMPONENTS,
    RANK_COMPONENT_INVENTORY,
    RANK_PELORN_INSTALL_STATE,
    RANK_TAMSEL_SCHEDULE,
    RANK_PELORN_INSTALL_SCHEDULE
};
