#pragma once

#include "command.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

// Settings the export writes into every file, whatever the store holds, the last one last.
inline const QStringList ALWAYS_EXPORTED_SETTINGS = {"SAVELOGS", "TPMBYPASSFLAG", "IGNOREWARNINGS",
                                                     "ENABLEOSTRELQUEUEDUPDATES", "REBOOTALLOWED"};

// The settings file the export writes and the imports read: a "[<NAME>]" line, then one value
// line, per setting. Names are the SET option keywords, public or internal.
class CConfigFile
{
public:
    // Whether a value may be given to the option; may rewrite the value as SET would.
    using ValueTest = std::function<bool(int optionIndex, QString &value)>;

    // The option index of an upper-case name: the public table first, then the internal one.
    static bool lookupOptionIndex(const QString &name, int &optionIndex);

    // The whole text or nothing: false at the first wrong line (logged at INFO), and parameters
    // then holds the entries before it. A name without a value line is dropped.
    static bool parseConfigText(const QByteArray &text, HIntentList &parameters, const ValueTest &valueTest);
    static bool parseConfigFile(const QString &path, HIntentList &parameters, const ValueTest &valueTest);

    // Whether the file the entries came from is whole: every setting the export always writes is
    // there (logged at INFO when not). A settings backup cut short lacks its last entries.
    static bool holdsEverySetting(const HIntentList &parameters);

    // Whether a value reads back as written or, when empty, not at all: no blanks at its ends,
    // and neither a comment nor a name line.
    static bool isWritableValue(const QString &value);

    // One entry as written. A line end inside the value would end the value early and make the
    // next line a second value, so line ends become blanks.
    static QString entry(const QString &key, const QString &value);
};
