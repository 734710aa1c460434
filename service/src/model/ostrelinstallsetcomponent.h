#pragma once

#include "hintent.h"

// One component of an install set as the controller's component repository lists it.
class COstrelInstallSetComponent : public CHIntentInheritor
{
public:
    // Values of the integer member "activates".
    enum Activation { ACTIVATION_UNKNOWN, IMMEDIATELY, AFTER_REBOOT, AFTER_DEVICE_RESET, AFTER_HARD_POWER_CYCLE };
    // Values of the integer member "criticality".
    enum Criticality { CRITICALITY_UNKNOWN, OPTIONAL, RECOMMENDED, CRITICAL };

    COstrelInstallSetComponent();
    COstrelInstallSetComponent(const COstrelInstallSetComponent &other);
    ~COstrelInstallSetComponent() override;

    CHIntent *clone() const override;
    CHIntent *create() const override;

    static QString activationToString(int activation);
    // Matches without regard to case; 0 for any other text.
    static int activationFromString(const QString &text);
    static QString criticalityToString(int criticality);
    static int criticalityFromString(const QString &text);
};
