#pragma once

#include "hintent.h"

// The agent's root namespace page. Holds whatever the page or the store put into it.
class CKestrinNS : public CHIntentInheritor
{
public:
    CKestrinNS();
    CKestrinNS(const CKestrinNS &other);
    ~CKestrinNS() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;

    // True when every rule holds; every rejected or missing value is logged.
    bool validate() const;
};
