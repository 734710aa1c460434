#pragma once

#include <QString>

// Indices of the SET option table that the namespace record validators use.
enum SetOptionIndex {
    SET_OPTION_MODE = 2,
    SET_OPTION_STAGINGDIRECTORY = 3,
    SET_OPTION_REBOOTMESSAGE = 8,
    SET_OPTION_BASELINEURI = 10
};

// The SET command's value check for the options above; every other index passes. A
// refused value's message is printed unless quiet and always logged at INFO.
// Stands in until the command record brings CCommand::validateSetOptionValue.
bool validateSetOptionValue(int optionIndex, QString &value, bool quiet);
