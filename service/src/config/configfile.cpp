/*
 * Reads and writes settings text as pairs of lines, a name and its value. The parser keeps one
 * pending parameter: a name line creates it after a table lookup, and the next value line is
 * tested by the caller's ValueTest, stored in it and appended to the list. The writing side uses
 * the same name marks, and isWritableValue reuses the parser's line tests, so both sides agree on
 * what counts as a value.
 */
#include "configfile.h"

#include "global.h"
#include "logger.h"

#include <QFile>

namespace {
const QString kNameStart = QStringLiteral("[<");
const QString kNameEnd = QStringLiteral(">]");
const QByteArray kByteOrderMark("\xEF\xBB\xBF");

bool isIgnored(const QString &line)
{
    return line.isEmpty() || line.startsWith('#') || line.startsWith(QLatin1String("//"));
}

// Both ends must match: "[<A>] x" is a value line, while "[<>]" is a name line with nothing
// between the marks.
bool isNameLine(const QString &line)
{
    return line.startsWith(kNameStart) && line.endsWith(kNameEnd);
}

HSharedPtr newParameter(const QString &name, int optionIndex)
{
    HSharedPtr parameter(new CCommandParameter());
    parameter->setString("parameter_name", name);
    parameter->setInt("parameter_index", optionIndex);
    return parameter;
}

bool fail(const QString &message)
{
    TLOG(LOG_INFO, message);
    return false;
}
} // namespace

bool CConfigFile::lookupOptionIndex(const QString &name, int &optionIndex)
{
    QHash<QString, int> publicTable;
    QHash<QString, int> internalTable;
    CCommand::initSetOptionTables(publicTable, internalTable);
    for (const QHash<QString, int> *table : {&publicTable, &internalTable}) {
        const auto found = table->constFind(name);
        if (found != table->constEnd()) {
            optionIndex = found.value();
            return true;
        }
    }
    return false;
}

bool CConfigFile::parseConfigText(const QByteArray &text, HIntentList &parameters, const ValueTest &valueTest)
{
    parameters.clear();
    const QByteArray body = text.startsWith(kByteOrderMark) ? text.mid(kByteOrderMark.size()) : text;
    // Read whole: a NUL would end the text early and leave the rest unread, and bytes that are
    // no UTF-8 would become other characters.
    const QString decoded = QString::fromUtf8(body);
    if (body.contains('\0') || decoded.toUtf8() != body)
        return fail("The file is not UTF-8 text");
    // The name still waiting for its value, null between pairs. A second name line replaces it, so
    // the lines A, B, value yield an entry for B alone.
    HSharedPtr current;
    for (QString line : decoded.split('\n')) {
        // Trimming also takes off the carriage return of a CRLF line end.
        line = line.trimmed();
        if (isIgnored(line))
            continue;
        if (isNameLine(line)) {
            QString name = CGlobal::extractEnclosedText(line, kNameStart, kNameEnd).toUpper();
            if (name.isEmpty())
                return fail("Parameter name is an empty string; config file incorrect");
            int optionIndex = -1;
            if (!lookupOptionIndex(name, optionIndex))
                return fail(QString("Parameter name %1 is invalid").arg(CGlobal::escapeForLog(name)));
            current = newParameter(name, optionIndex);
            continue;
        }
        // With the lines "[<SAVELOGS>]", "a", "b", the value "a" completes the pair and resets
        // current, so "b" arrives here and ends the parse.
        if (!current)
            return fail("Parameter followed by multiple values");
        bool ok = false;
        const QString name = current->getString("parameter_name", ok);
        // The test receives line by reference, so the value stored below is the one it left there.
        if (!valueTest(current->getInt("parameter_index", ok), line))
            return fail(QString("Parameter value %1 for parameter %2 is invalid")
                            .arg(CGlobal::escapeForLog(line), CGlobal::escapeForLog(name)));
        current->setString("parameter_value", line);
        parameters << current;
        current.reset();
    }
    return true;
}

bool CConfigFile::parseConfigFile(const QString &path, HIntentList &parameters, const ValueTest &valueTest)
{
    parameters.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail("File read operation failed");
    return parseConfigText(file.readAll(), parameters, valueTest);
}

bool CConfigFile::isWritableValue(const QString &value)
{
    // An empty value only drops its name, as a missing one does.
    return value.isEmpty() || (value == value.trimmed() && !isIgnored(value) && !isNameLine(value));
}

bool CConfigFile::holdsEverySetting(const HIntentList &parameters)
{
    // Names are struck off a copy of the list, so repeated or extra entries do no harm and the
    // remainder names the gaps in the log.
    QStringList missing = ALWAYS_EXPORTED_SETTINGS;
    for (const HSharedPtr &parameter : parameters)
        missing.removeAll(parameterName(parameter));
    if (missing.isEmpty())
        return true;
    return fail(QString("The settings file lacks %1").arg(missing.join(',')));
}

QString CConfigFile::entry(const QString &key, const QString &value)
{
    QString flat = value;
    // Characters are replaced one for one: "a\r\nb" is written as "a", two blanks and "b".
    flat.replace('\r', ' ').replace('\n', ' ');
    return kNameStart + key + kNameEnd + '\n' + flat + '\n';
}
