/*
 * Describes one component of an install set with typed default members, and translates two of its
 * integer members to and from text. Both translations share textOf() and valueOf(), which use a
 * text's position in its table as the numeric value. Position 0 stands for unknown in both
 * directions. A static registrar makes a default object available as the prototype of the class
 * name.
 */
#include "ostrelinstallsetcomponent.h"

#include "prototyperegistrar.h"

#include <QStringList>

namespace {

// Texts indexed by value; index 0 is the text of every unknown value.
const QStringList &activationTexts()
{
    // The order must follow the Activation enum, as the index is the value: AFTER_REBOOT is 2 and
    // gives "AfterReboot". A new enumerator needs its text at the same position.
    static const QStringList texts = {"unknown", "Immediately", "AfterReboot", "AfterDeviceReset",
                                      "AfterHardPowerCycle"};
    return texts;
}

const QStringList &criticalityTexts()
{
    // Follows the Criticality enum in the same way: CRITICAL is 3 and gives "Critical".
    static const QStringList texts = {"unknown", "Optional", "Recommended", "Critical"};
    return texts;
}

QString textOf(const QStringList &texts, int value)
{
    // The range test keeps at() inside the list. For the five activation texts, -1, 0 and 5 all
    // give "unknown", while 4 gives "AfterHardPowerCycle".
    return value > 0 && value < texts.size() ? texts.at(value) : texts.at(0);
}

int valueOf(const QStringList &texts, const QString &text)
{
    // The search starts at 1 because index 0 is also the result for no match, so "unknown" and any
    // unlisted text both end as 0.
    for (int value = 1; value < texts.size(); ++value) {
        if (texts.at(value).compare(text, Qt::CaseInsensitive) == 0)
            return value;
    }
    return 0;
}

} // namespace

COstrelInstallSetComponent::COstrelInstallSetComponent()
{
    setClassName("COstrelInstallSetComponent");
    // Each member gets a default of its own type, so a reader finds text, number, flag or list
    // even before a value has been filled in.
    setCString("id", "");
    setCString("name", "");
    setCString("filename", "");
    setCString("sequence_name", "");
    setInt("waittime", 0);
    setInt("action", 0);
    setCString("version", "");
    setCString("installed_version", "");
    setBool("locked", false);
    setCString("type", "");
    setInt("criticality", CRITICALITY_UNKNOWN);
    setStringList("updatableby", QStringList());
    setInt("size", 0);
    // Stored as a plain integer; use activationToString() and activationFromString() to get to and
    // from the text.
    setInt("activates", ACTIVATION_UNKNOWN);
    setCString("deviceGUID", "");
    setStringList("targetGUIDs", QStringList());
    setCString("uri", "");
}

COstrelInstallSetComponent::COstrelInstallSetComponent(const COstrelInstallSetComponent &other)
    : CHIntentInheritor(other)
{
}

COstrelInstallSetComponent::~COstrelInstallSetComponent() = default;

CHIntent *COstrelInstallSetComponent::clone() const
{
    return new COstrelInstallSetComponent(*this);
}

CHIntent *COstrelInstallSetComponent::create() const
{
    return new COstrelInstallSetComponent;
}

QString COstrelInstallSetComponent::activationToString(int activation)
{
    return textOf(activationTexts(), activation);
}

int COstrelInstallSetComponent::activationFromString(const QString &text)
{
    return valueOf(activationTexts(), text);
}

QString COstrelInstallSetComponent::criticalityToString(int criticality)
{
    return textOf(criticalityTexts(), criticality);
}

int COstrelInstallSetComponent::criticalityFromString(const QString &text)
{
    return valueOf(criticalityTexts(), text);
}

// Runs during static initialisation and has no init_priority rank, so its order relative to the
// registrations in other units is not fixed.
static const CPrototypeRegistrar<COstrelInstallSetComponent> s_registrar("COstrelInstallSetComponent");
