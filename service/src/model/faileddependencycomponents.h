#pragma once

#include "hintent.h"

// A component whose dependency was not met.
class CFailedDependencyComponents : public CHIntentInheritor
{
public:
    CFailedDependencyComponents();
    CFailedDependencyComponents(const CFailedDependencyComponents &other);
    ~CFailedDependencyComponents() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
