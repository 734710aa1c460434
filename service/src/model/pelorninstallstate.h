/*
 * Declares a record type whose values are kept by name in the base class, not in C++ fields.
 */
#pragma once

#include "hintent.h"

// State of the infrastructure manager's request.
class CPelornInstallState : public CHIntentInheritor
{
public:
    CPelornInstallState();
    CPelornInstallState(const CPelornInstallState &other);
    ~CPelornInstallState() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
