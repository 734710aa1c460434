/*
 * Checks the reader and the writer of the configuration text, in which a "[<NAME>]" line is
 * followed by a line with its value. Text goes straight into the reader, and the parameters
 * collected, the result and the log are compared. The last test writes entries and reads them
 * back, which ties the two sides to one format.
 */
#include "configfile.h"

#include "logrecords.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

LogRecords &log()
{
    static LogRecords records;
    return records;
}

// The reader leaves the check of a value to its caller. This one hands it to
// validateSetOptionValue, which is what refuses the REBOOTDELAY of 30 below.
bool readQuietly(const QByteArray &text, HIntentList &parameters)
{
    return CConfigFile::parseConfigText(text, parameters,
                                        [](int index, QString &value) { return validateSetOptionValue(index, value, true); });
}

// "NAME#index=value" per record.
QStringList describe(const HIntentList &parameters)
{
    QStringList lines;
    bool ok = false;
    for (const HSharedPtr &parameter : parameters)
        lines << QString("%1#%2=%3")
                     .arg(parameter->getString("parameter_name", ok))
                     .arg(parameter->getInt("parameter_index", ok))
                     .arg(parameter->getString("parameter_value", ok));
    return lines;
}

// A wrong line ends the reading with false, but entries completed before it stay in the list: in
// the "empty name" case MODE#2=ondemand is still there. A name without a value is no error and
// leaves no record.
TEST(ConfigFile, ReadsEntriesAndStopsAtTheFirstWrongLine)
{
    struct Case {
        const char *what;
        QByteArray text;
        bool ok;
        QStringList records;
        const char *logLine;
    } cases[] = {
        {"empty", "", true, {}, nullptr},
        {"comments and blanks only", "# a\n// b\n\n   \n", true, {}, nullptr},
        {"name in any case", "[<mode>]\nAutoStage\n", true, {"MODE#2=AutoStage"}, nullptr},
        {"the exporter's mixed-case key", "[<DirectDeploy>]\ntrue", true, {"DIRECTDEPLOY#27=true"}, nullptr},
        {"blanks around markers and value, CRLF and a BOM",
         "\xEF\xBB\xBF  [<  POLLINGINTERVALINMINUTES >]  \r\n  30 \r\n", true, {"POLLINGINTERVALINMINUTES#1=30"},
         nullptr},
        {"comment between name and value", "[<SAVELOGS>]\n# note\n\ntrue\n", true, {"SAVELOGS#11=true"}, nullptr},
        {"a name without value is dropped", "[<MODE>]\n[<STAGERETRYCOUNT>]\n3\n[<SAVELOGS>]", true,
         {"STAGERETRYCOUNT#12=3"}, nullptr},
        {"a name twice", "[<MODE>]\nondemand\n[<MODE>]\nAutoDeploy\n", true, {"MODE#2=ondemand", "MODE#2=AutoDeploy"},
         nullptr},
        {"a message that looks like a comment has no value", "[<REBOOTMESSAGE>]\n# later\n", true, {}, nullptr},
        {"internal names unchecked", "[<REQUESTSTATUS>]\nanything at all\n", true,
         {"REQUESTSTATUS#19=anything at all"}, nullptr},
        {"empty name", "[<MODE>]\nondemand\n[<>]\n", false, {"MODE#2=ondemand"},
         "Parameter name is an empty string; config file incorrect"},
        {"blank inside a name", "[<Polling Interval>]\n5\n", false, {}, "Parameter name POLLING INTERVAL is invalid"},
        {"value first", "ondemand\n", false, {}, "Parameter followed by multiple values"},
        {"second value", "[<MODE>]\nondemand\nAutoStage\n", false, {"MODE#2=ondemand"},
         "Parameter followed by multiple values"},
        {"name and value on one line", "[<MODE>] AutoStage\n", false, {}, "Parameter followed by multiple values"},
        {"out of range", "[<REBOOTDELAY>]\n30\n", false, {}, "Parameter value 30 for parameter REBOOTDELAY is invalid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The list goes in with one empty record that no case expects back, so the reader has to
        // clear what it is given.
        HIntentList parameters{HSharedPtr(new CHIntent())};
        EXPECT_EQ(readQuietly(c.text, parameters), c.ok);
        EXPECT_EQ(describe(parameters), c.records);
        const QStringList records = log().take();
        if (c.logLine) {
            EXPECT_EQ(LogRecords::count(records, "INFO", c.logLine), 1);
        }
    }
}

TEST(ConfigFile, AMissingFileFailsAndCredentialValuesAreNeverLogged)
{
    HIntentList parameters;
    EXPECT_FALSE(CConfigFile::parseConfigFile("/tmp/no-such-settings.dat", parameters,
                                              [](int, QString &) { return true; }));
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "File read operation failed"), 1);

    // The text is refused while it holds a password, so messages written on the failing path are
    // searched too. Joining the records lets one search cover them all.
    EXPECT_FALSE(readQuietly("[<OSTRELPASSWORD>]\nsecret-word\n[<BOGUS>]\nx\n", parameters));
    EXPECT_FALSE(log().take().join('\n').contains("secret-word"));
}

TEST(ConfigFile, EntriesAreWrittenAsTheReaderReadsThem)
{
    // A value has to stay on one line, or its second line would be read as a second value and
    // refused. The CR and the LF each become a blank, hence the two blanks in "two  lines".
    const QString text = CConfigFile::entry("MODE", "ondemand") + CConfigFile::entry("REBOOTMESSAGE", "two\r\nlines") +
                         CConfigFile::entry("ACTION", "");
    EXPECT_EQ(text, "[<MODE>]\nondemand\n[<REBOOTMESSAGE>]\ntwo  lines\n[<ACTION>]\n\n");
    HIntentList parameters;
    EXPECT_TRUE(readQuietly(text.toUtf8(), parameters));
    // ACTION was written with an empty line for its value, which the reader skips as blank, so the
    // name does not come back.
    EXPECT_EQ(describe(parameters), QStringList({"MODE#2=ondemand", "REBOOTMESSAGE#8=two  lines"}));
}

} // namespace
