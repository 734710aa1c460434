#pragma once

#include "hintent.h"

// The agent's system-inventory page. Holds whatever the page or the store put into it.
class CKestrinSystemInventoryNS : public CHIntentInheritor
{
public:
    CKestrinSystemInventoryNS();
    CKestrinSystemInventoryNS(const CKestrinSystemInventoryNS &other);
    ~CKestrinSystemInventoryNS() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
