#pragma once

#include "hintent.h"

// The agent's deploy-results page. Holds whatever the page or the store put into it.
class CKestrinDeployResultNS : public CHIntentInheritor
{
public:
    CKestrinDeployResultNS();
    CKestrinDeployResultNS(const CKestrinDeployResultNS &other);
    ~CKestrinDeployResultNS() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
