#pragma once

#include <QList>
#include <QString>

// Indices of the SET options.
enum SetOptionIndex {
    SET_OPTION_POLLINGINTERVAL = 1, SET_OPTION_MODE, SET_OPTION_STAGINGDIRECTORY, SET_OPTION_FORCE,
    SET_OPTION_IGNOREWARNINGS, SET_OPTION_OPTIONALCOMPONENTS, SET_OPTION_ACTION, SET_OPTION_REBOOTMESSAGE,
    SET_OPTION_REBOOTDELAY, SET_OPTION_BASELINEURI, SET_OPTION_SAVELOGS, SET_OPTION_STAGERETRYCOUNT,
    SET_OPTION_TPMBYPASSFLAG, SET_OPTION_INSTALLSTAGEOCCURREDMODE = 21, SET_OPTION_VERIFY = 22,
    SET_OPTION_REBOOTALLOWED = 23, SET_OPTION_ENABLEOSTRELQUEUEDUPDATES = 24
};

// Indices of the options only the settings files carry.
enum InternalSetOptionIndex {
    SET_OPTION_OPERATIONREQUESTOR = 14, SET_OPTION_ISSELFUPDATE, SET_OPTION_SELFUPDATESTATUS,
    SET_OPTION_TAMSELCOMPNAME, SET_OPTION_ULVAANDRAMLOPID, SET_OPTION_REQUESTSTATUS, SET_OPTION_BASELINEVERSION,
    SET_OPTION_OSTRELCERTIFICATE = 28, SET_OPTION_DIRECTDEPLOY = 27, SET_OPTION_UPDATESUBOPERATIONALLOWED = 29
};

// A list option's word and the flag it sets in the settings record; the settings files and the
// status list the words in this order.
struct OptionFlagWord {
    const char *word;
    const char *member;
};
inline const QList<OptionFlagWord> FORCE_OPTION_WORDS = {
    {"REWRITE", "Rewrite"}, {"DOWNGRADE", "Downgrade"}, {"FIRMWARE", "FirmwareOnly"}, {"SOFTWARE", "SoftwareOnly"}};
inline const QList<OptionFlagWord> OPTIONAL_COMPONENT_WORDS = {{"ZULVE", "ZULVE"}, {"SNMP", "SNMP"}, {"WBEM", "WBEM"}};

// The ranges SET accepts, which the stored records are held to as well.
const int POLLING_INTERVAL_MINIMUM = 2;
const int POLLING_INTERVAL_MAXIMUM = 1440;
const int REBOOT_DELAY_MINIMUM = 60;
const int REBOOT_DELAY_MAXIMUM = 3600;
const int STAGE_RETRY_MINIMUM = 0;
const int STAGE_RETRY_MAXIMUM = 10;

// The agent's own record, which only a self-update's settings file may set.
inline bool isSelfUpdateOnlyOption(int optionIndex)
{
    return (optionIndex >= SET_OPTION_OPERATIONREQUESTOR && optionIndex <= SET_OPTION_BASELINEVERSION) ||
           optionIndex == SET_OPTION_VERIFY;
}

// The value rules of the SET options, which the stored records obey too. A rejected value's
// message goes to the log and, unless quiet, to the console. FORCE with "ALL" among its words
// becomes "ALL"; REBOOTALLOWED's YES and NO become True and False; a word that matches only
// through the folding of other letters is spelt as the table spells it.
bool validateSetOptionValue(int optionIndex, QString &value, bool quiet);
bool validateForceOption(QString &value);
bool validateOptionalComponents(QString &value);
void displayValidationMessage(const QString &message, bool quiet);
