/*
 * Declares a record type that adds no data fields of its own; its members live in the base class
 * by name.
 */
#pragma once

#include "hintent.h"

// Schedule of the infrastructure manager's request.
class CPelornInstallSchedule : public CHIntentInheritor
{
public:
    CPelornInstallSchedule();
    CPelornInstallSchedule(const CPelornInstallSchedule &other);
    ~CPelornInstallSchedule() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
