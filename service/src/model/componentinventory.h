#pragma once

#include "hintent.h"

// One component of the inventory with its deployment result.
class CComponentInventory : public CHIntentInheritor
{
public:
    CComponentInventory();
    CComponentInventory(const CComponentInventory &other);
    ~CComponentInventory() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
