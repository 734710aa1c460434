// Settings files, as the imports read them: whatever is accepted is written again and reads back
// the same.
#include "configfile.h"
#include "fuzzsupport.h"

namespace {
// Uses each input twice: as one value written by CConfigFile::entry and parsed back, and as a
// whole settings text. Records from the text are checked even when its parse failed; an accepted
// text is then rendered, parsed again and rendered once more, and both renderings must match. The
// whole-text parses run values through validateSetOptionValue, while the single-value pass accepts
// them all.
bool validValue(int index, QString &value)
{
    return validateSetOptionValue(index, value, true);
}

QString rendered(const HIntentList &parameters)
{
    QString text;
    bool ok = false;
    for (const HSharedPtr &parameter : parameters)
        text += CConfigFile::entry(parameter->getString("parameter_name", ok), parameter->getString("parameter_value", ok));
    return text;
}
} // namespace

// The input as one value: what the writer lets through reads back as itself, line ends as blanks.
void checkWrittenValue(const QByteArray &input)
{
    const QString value = QString::fromUtf8(input);
    if (value.isEmpty() || !CConfigFile::isWritableValue(value))
        return;
    HIntentList read;
    // As the callback accepts every value, a failure here comes from writing or parsing the entry
    // and not from the rules for MODE.
    const bool parsed = CConfigFile::parseConfigText(CConfigFile::entry("MODE", value).toUtf8(), read,
                                                     [](int, QString &) { return true; });
    bool ok = false;
    QString flat = value;
    // Each line-end character becomes its own blank: "a\r\nb" is expected back with two blanks
    // between a and b. Blanks at the outer ends are trimmed before the comparison.
    flat.replace('\r', ' ').replace('\n', ' ');
    fuzz::check(parsed && read.size() == 1 && read.first()->getString("parameter_value", ok) == flat.trimmed(),
                "a writable value reads back", value);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    checkWrittenValue(input);
    HIntentList parameters;
    const bool read = CConfigFile::parseConfigText(input, parameters, validValue);
    for (const HSharedPtr &parameter : parameters) {
        bool ok = false;
        const QString value = parameter->getString("parameter_value", ok);
        fuzz::check(ok && !value.isEmpty() && value == value.trimmed(), "a value is trimmed and not empty");
        fuzz::check(CConfigFile::isWritableValue(value), "a value read can be written");
        int index = -1;
        fuzz::check(CConfigFile::lookupOptionIndex(parameter->getString("parameter_name", ok), index) &&
                        index == parameter->getInt("parameter_index", ok),
                    "a record carries its name's index");
    }
    if (!read)
        return 0;
    const QString text = rendered(parameters);
    HIntentList again;
    fuzz::check(CConfigFile::parseConfigText(text.toUtf8(), again, validValue), "written entries read back");
    // The validator gets the value by reference and can rewrite it, so this also shows that a
    // second validation changes nothing more. One string comparison covers names, values and their
    // order.
    fuzz::check(rendered(again) == text, "written entries read back the same", text);
    return 0;
}
