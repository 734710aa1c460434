#pragma once

#include "hintent.h"

// The request that the infrastructure manager placed for this server.
class CPelornData : public CHIntentInheritor
{
public:
    CPelornData();
    CPelornData(const CPelornData &other);
    ~CPelornData() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
