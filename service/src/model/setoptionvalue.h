#pragma once

#include <QString>

// Indices of the SET options.
enum SetOptionIndex {
    SET_OPTION_POLLINGINTERVAL = 1, SET_OPTION_MODE, SET_OPTION_STAGINGDIRECTORY, SET_OPTION_FORCE,
    SET_OPTION_IGNOREWARNINGS, SET_OPTION_OPTIONALCOMPONENTS, SET_OPTION_ACTION, SET_OPTION_REBOOTMESSAGE,
    SET_OPTION_REBOOTDELAY, SET_OPTION_BASELINEURI, SET_OPTION_SAVELOGS, SET_OPTION_STAGERETRYCOUNT,
    SET_OPTION_TPMBYPASSFLAG, SET_OPTION_INSTALLSTAGEOCCURREDMODE = 21, SET_OPTION_VERIFY = 22,
    SET_OPTION_REBOOTALLOWED = 23, SET_OPTION_ENABLEOSTRELQUEUEDUPDATES = 24
};

// The value rules of the SET options, which the stored records obey too. A rejected value's
// message goes to the log and, unless quiet, to the console. FORCE with "ALL" among its words
// becomes "ALL"; REBOOTALLOWED's YES and NO become True and False.
bool validateSetOptionValue(int optionIndex, QString &value, bool quiet);
bool validateForceOption(QString &value);
bool validateOptionalComponents(const QString &value);
void displayValidationMessage(const QString &message, bool quiet);
