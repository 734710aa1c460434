#pragma once

#include "hintent.h"

// What the agent needs to log in to the local controller; kept as a metadata file
// and, being an active record, as a database table of the same name.
class CTamselOstrelDetails : public CHIntentInheritor
{
public:
    CTamselOstrelDetails();
    CTamselOstrelDetails(const CTamselOstrelDetails &other);
    ~CTamselOstrelDetails() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;
};
