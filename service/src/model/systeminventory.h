#pragma once

#include "hintent.h"

// The outcome of the last inventory or installation run.
class CSystemInventory : public CHIntentInheritor
{
public:
    CSystemInventory();
    CSystemInventory(const CSystemInventory &other);
    ~CSystemInventory() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
