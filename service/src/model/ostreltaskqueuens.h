#pragma once

#include "hintent.h"

// The controller's update task queue collection. Holds whatever the page or the store put into it.
class COstrelTaskQueueNS : public CHIntentInheritor
{
public:
    COstrelTaskQueueNS();
    COstrelTaskQueueNS(const COstrelTaskQueueNS &other);
    ~COstrelTaskQueueNS() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
