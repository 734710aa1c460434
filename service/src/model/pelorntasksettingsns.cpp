/*
 * Validates the task-settings page from the top down. validate() reads the list of entries,
 * validateEntry() opens each entry's Properties and the BaselineSettings inside, and two helpers
 * then judge the baseline settings and the task results. A missing level ends the check of that
 * entry, since nothing below it can be read, but the other entries are still checked. Only the
 * final result is returned; the details go to the log.
 */
#include "pelorntasksettingsns.h"

#include "global.h"
#include "logger.h"
#include "namespaceconstants.h"

CPelornTaskSettingsNS::CPelornTaskSettingsNS()
{
    setClassName("CPelornTaskSettingsNS");
}

CPelornTaskSettingsNS::CPelornTaskSettingsNS(const CPelornTaskSettingsNS &other) : CHIntentInheritor(other) {}

CPelornTaskSettingsNS::~CPelornTaskSettingsNS() = default;

CHIntent *CPelornTaskSettingsNS::clone() const
{
    return new CPelornTaskSettingsNS(*this);
}

CHIntent *CPelornTaskSettingsNS::create() const
{
    return new CPelornTaskSettingsNS;
}

namespace {

// The entry's BaselineSettings: a program name and an order are required for bios and
// storage tasks only.
bool validateBaselineSettings(const CHIntent &baseline)
{
    bool ok = false;
    const QString type = baseline.getString(KEY_TYPE, ok);
    if (!ok)
        return false;
    // Letter case is ignored, so "BIOS" is held to the rules below. Any other type passes at once,
    // even without a program name or an order.
    if (type.compare(QLatin1String("bios"), Qt::CaseInsensitive) != 0
        && type.compare(QLatin1String("storage"), Qt::CaseInsensitive) != 0)
        return true;

    bool valid = true;
    // An empty name is rejected like a missing one, and the check goes on so that a bad order is
    // logged in the same pass.
    const QString programName = baseline.getString("ProgramName", ok);
    if (!ok || programName.isEmpty()) {
        TLOG(LOG_ERROR, QString("Error in ProgramName value %1 read from ulvaanserversettings/tasksettings namespace "
                                "is invalid")
                            .arg(programName));
        valid = false;
    }
    // Only readability as an integer is tested; there is no range, so zero and negative orders
    // pass.
    const int order = baseline.getInt("Order", ok);
    if (!ok) {
        TLOG(LOG_ERROR,
             QString("Error in Order value %1 read from ulvaanserversettings/tasksettings namespace is invalid")
                 .arg(order));
        valid = false;
    }
    return valid;
}

bool validateTaskResults(const CHIntent &properties)
{
    // This list is matched with regard to case, unlike the RecordCheck word rules: "Pending"
    // passes and "pending" does not.
    static const QStringList taskStates = {"Pending", "Running", "Failed", "Activated", "Idle"};
    bool ok = false;
    // TaskResults sits beside BaselineSettings in Properties, which is why this function takes the
    // parent record.
    const HSharedPtr results = properties.getHIntent("TaskResults", ok);
    if (!results) {
        TLOG(LOG_WARN, "Unable to read TaskResults from ulvaanserversettings/tasksettings namespace");
        return false;
    }
    const QString state = results->getString("TaskState", ok);
    if (!ok) {
        TLOG(LOG_WARN, "Unable to read TaskSate from ulvaanserversettings/tasksettings namespace");
        return false;
    }
    if (!taskStates.contains(state)) {
        TLOG(LOG_ERROR,
             QString("TaskSate value %1 read from ulvaanserversettings/tasksettings namespace is invalid").arg(state));
        return false;
    }
    return true;
}

// Checks one entry and stops at its first missing record.
bool validateEntry(const CHIntent &entry)
{
    bool ok = false;
    const HSharedPtr properties = entry.getHIntent("Properties", ok);
    if (!properties) {
        TLOG(LOG_WARN, "Unable to read Properties from ulvaanserversettings/tasksettings namespace");
        return false;
    }
    const HSharedPtr baseline = properties->getHIntent("BaselineSettings", ok);
    if (!baseline) {
        TLOG(LOG_WARN, "Unable to read BaselineSettings from ulvaanserversettings/tasksettings namespace");
        return false;
    }
    // The && stops at the first failure: when the baseline settings are rejected, the task results
    // of this entry are neither checked nor logged.
    return validateBaselineSettings(*baseline) && validateTaskResults(*properties);
}

} // namespace

bool CPelornTaskSettingsNS::validate() const
{
    bool ok = false;
    // With an empty list the loop below does not run and the page counts as valid.
    const HIntentList entries = getHIntentList("TaskSettings", ok);
    // An empty JSON array reads back as an empty string list: no entries either.
    if (!ok && getListSize("TaskSettings") != 0) {
        TLOG(LOG_WARN, "Unable to read TaskSettings from ulvaanserversettings/tasksettings namespace");
        return false;
    }
    // Every entry is checked and logged; the page is valid only when all entries are.
    bool valid = true;
    // The &= keeps the loop going after a bad entry: with three entries of which the first fails,
    // the other two are still checked and logged.
    for (const HSharedPtr &entry : entries)
        valid &= validateEntry(*entry);
    return valid;
}
