/*
 * Checks how command line text becomes a command: a CCommand takes an index, a keyword and the
 * parameter text, validateParameters() accepts or refuses it, and the accepted parameters are read
 * back from the command object. Further tests cover the rules for single option values, the tables
 * of option names and the masking of credentials in text and log. Most are tables of inputs and
 * expected results run through one loop. Some rows depend on files under /tmp, and one test
 * switches a process-wide flag that it must put back.
 */
#include "command.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "global.h"
#include "logrecords.h"

namespace {

struct Record {
    QString name;
    QString value;
    qlonglong index;
    // EXPECT_EQ on two lists of records compares them element by element through this operator, so
    // order and length count as well.
    bool operator==(const Record &o) const { return name == o.name && value == o.value && index == o.index; }
};

// Lets a failed comparison print readable records. It sits in the same namespace as Record, where
// argument-dependent lookup finds it.
std::ostream &operator<<(std::ostream &os, const Record &r)
{
    return os << "(" << r.name.toStdString() << ", " << r.value.toStdString() << ", " << r.index << ")";
}

// The parameter records a caller of an accepted command sees.
QList<Record> records(const HSharedPtr &command)
{
    bool ok = false;
    QList<Record> result;
    // Call this on an accepted command, since the result is dereferenced unchecked. A command
    // accepted without arguments has no "parameter" member, and the list then comes out empty, as
    // the rows with index 1 and 16 expect.
    const HSharedPtr parameters = command->getHIntent("parameters", ok);
    for (const HSharedPtr &p : parameters->getHIntentList("parameter", ok))
        result.append({p->getString("parameter_name", ok), p->getString("parameter_value", ok),
                       p->getLongLong("parameter_index", ok)});
    return result;
}

// The expected records are compared for accepted rows alone, so refused rows leave them empty.
struct ValidationCase {
    int index;
    const char *parameters;
    bool accepted;
    QList<Record> expected;
};

} // namespace

TEST(CommandValidation, AcceptsAndRefusesByCommandRules)
{
    // The rows that name /tmp/keys and /tmp/config.txt are accepted because both exist;
    // /tmp/missing.txt must stay absent.
    QDir().mkpath("/tmp/keys");
    // Opening for writing creates the file, and the temporary QFile closes it at the end of this
    // statement.
    QFile("/tmp/config.txt").open(QIODevice::WriteOnly);
    // For index 6 a record carries the option's number, such as 2 for mode or 23 for
    // rebootallowed; for the other commands it is -1. Values may be rewritten on the way:
    // "firmware,all" becomes "ALL" and "yes" for rebootallowed becomes "True". A double blank is
    // refused for index 4 although a single one separates two arguments. For index 16 "foo" is
    // tolerated before tamselreturncode=3 but not after it.
    const ValidationCase cases[] = {
        {1, "", true, {}},
        {1, "x", false, {}},
        {18, "", false, {}},
        {24, "", false, {}},
        {29, "", false, {}},
        {0, "", false, {}},
        {2, "serversettings", true, {{"SERVERSETTINGS", "", -1}}},
        {2, "serversettings foo", false, {}},
        {4, "simulate=yes noautoverify", true, {{"SIMULATE", "yes", -1}, {"NOAUTOVERIFY", "", -1}}},
        {4, "simulate  noautoverify", false, {}},
        {6, "mode=autostage", true, {{"MODE", "autostage", 2}}},
        {6, "force=firmware,all", true, {{"FORCE", "ALL", 4}}},
        {6, "rebootallowed=yes", true, {{"REBOOTALLOWED", "True", 23}}},
        {6, "", false, {}},
        {6, "REQUESTSTATUS=Idle", false, {}},
        {6, "mode", false, {}},
        {6, "rebootmessage=Hello world", false, {}},
        {6, "baselineuri=http://h/a=b.iso", false, {}},
        {6, "mode=autostage=x", false, {}},
        {6, "rebootmessage=", false, {}},
        {6, "optionalcomponents=snmp,NONE", false, {}},
        {6, "force=None,rewrite", false, {}},
        {6, "optionalcomponents=None", true, {{"OPTIONALCOMPONENTS", "None", 6}}},
        {7, "/tmp/config.txt", true, {{"FILENAME", "/tmp/config.txt", -1}}},
        {7, "/tmp/missing.txt", false, {}},
        {27, " /tmp/config.txt ", true, {{"FILENAME", "/tmp/config.txt", -1}}},
        {8, "", true, {{"FILENAME", "", -1}}},
        {15, "Short", true, {{"Short", "", -1}}},
        {15, "long", false, {}},
        {20, "options=bios_settings", true, {{"OPTIONS", "bios_settings", -1}}},
        {20, "options=x", false, {}},
        {20, "stage=now", true, {{"STAGE", "", -1}}},
        {20, "", false, {}},
        {22, "dir=/tmp/keys", true, {{"IMPORTKEYS", "/tmp/keys", -1}}},
        {22, "/tmp/keys", false, {}},
        {16, "tamselreturncode=3", true, {{"TAMSELRETURNCODE", "3", -1}}},
        {16, "tamselreturncode=3 foo", false, {}},
        {16, "foo tamselreturncode=3", true, {{"TAMSELRETURNCODE", "3", -1}}},
        {16, "", true, {}},
        {25, "tamselreturncode=0", true, {{"TAMSELRETURNCODE", "0", -1}}},
    };
    for (const ValidationCase &c : cases) {
        // IMPORTKEYS names its records after the keyword.
        CCommand command(c.index, "IMPORTKEYS", c.parameters, nullptr);
        EXPECT_EQ(command.validateParameters(), c.accepted) << c.index << " '" << c.parameters << "'";
        // The name member doubles as the sign of acceptance: a refused command must leave it out.
        EXPECT_EQ(command.commandObject()->hasMember("command_name"), c.accepted) << c.parameters;
        if (c.accepted) {
            EXPECT_EQ(records(command.commandObject()), c.expected) << c.index << " '" << c.parameters << "'";
            bool ok = false;
            EXPECT_EQ(command.commandObject()->getClassName(), "command");
            EXPECT_EQ(command.commandObject()->getLongLong("command_index", ok), c.index);
        }
    }
}

TEST(CommandValidation, EsxiSevenRefusesServiceControl)
{
    // This static flag outlives the test. The checks below do not leave the function early, so the
    // reset at the end is reached.
    CGlobal::m_isEsxi700 = true;
    for (int index : {9, 13, 14}) {
        CCommand command(index, "KEYWORD", "", nullptr);
        EXPECT_FALSE(command.validateParameters()) << index;
    }
    // The flag blocks particular commands, not the whole group: index 10 still passes while it is
    // set.
    CCommand deregister(10, "DEREGISTER", "", nullptr);
    EXPECT_TRUE(deregister.validateParameters());
    CGlobal::m_isEsxi700 = false;
}

TEST(CommandValidation, ExportCreatesMissingDirectory)
{
    // The file may be named bare or as filename=<path>; either names the same file.
    for (const char *argument : {"/tmp/export/deep/config.txt", "FileName=/tmp/export/deep/config.txt"}) {
        // Without this the second round would find the directory made by the first and prove
        // nothing.
        QDir("/tmp/export").removeRecursively();
        CCommand command(8, "EXPORTCONFIG", argument, nullptr);
        EXPECT_TRUE(command.validateParameters());
        EXPECT_TRUE(QDir("/tmp/export/deep").exists()) << argument;
        ASSERT_EQ(records(command.commandObject()).size(), 1);
        // The value is the path alone in both rounds, so a leading "FileName=" is stripped,
        // whatever its case.
        EXPECT_EQ(records(command.commandObject()).first().value, "/tmp/export/deep/config.txt");
    }
}

TEST(CommandRecord, ReinitialisingKeepsATakenCommandObject)
{
    CCommand command(6, "SET", "mode=autostage", nullptr);
    ASSERT_TRUE(command.validateParameters());
    // A second reference to the command object, as held by a caller that goes on using it after
    // the command is reused.
    const HSharedPtr taken = command.commandObject();
    EXPECT_EQ(command.publicSetOptions().size(), 19);
    EXPECT_EQ(command.internalSetOptions().size(), 10);

    // Starting over must give the command a new object instead of emptying the shared one;
    // otherwise the parameters in taken would vanish under its holder.
    command.initCommand(1, "HELP", "x");
    EXPECT_FALSE(command.commandObject()->hasMember("command_name"));
    EXPECT_TRUE(taken->hasMember("command_name"));
    EXPECT_EQ(records(taken), (QList<Record>{{"MODE", "autostage", 2}}));
    // Still 19 entries after a second initialisation, so the table is not filled twice.
    EXPECT_EQ(command.publicSetOptions().size(), 19);

    CCommand help(1, "HELP", "", nullptr);
    ASSERT_TRUE(help.validateParameters());
    bool ok = false;
    // A command without arguments still has the "parameters" object, but no list inside it.
    EXPECT_FALSE(help.commandObject()->getHIntent("parameters", ok)->hasMember("parameter"));
}

namespace {
// A null after means that the value left behind is not checked for that row.
struct ValueCase {
    int option;
    const char *value;
    bool accepted;
    const char *after; // the value after the check, when it changes it
};
} // namespace

TEST(SetOptionValues, RulesAndNormalisation)
{
    // 256 characters is the longest message accepted for option 8; the end of the test adds one
    // more and expects a refusal.
    const QString longText(256, QLatin1Char('m'));
    const ValueCase cases[] = {
        {1, "1", false, nullptr},     {1, "2", true, nullptr},       {1, "1440", true, nullptr},
        {1, "1441", false, nullptr},  {1, "abc", false, nullptr},    {9, "59", false, nullptr},
        {9, "60", true, nullptr},     {9, "3600", true, nullptr},    {9, "3601", false, nullptr},
        {12, "0", true, nullptr},     {12, "10", true, nullptr},     {12, "11", false, nullptr},
        {12, "-1", false, nullptr},   {12, "abc", false, nullptr},   {2, "autostage", true, "autostage"},
        {2, "OnDemand", true, nullptr}, {2, "auto", false, nullptr}, {3, "", false, nullptr},
        {3, " ", true, nullptr},
        {4, "firmware,all", true, "ALL"}, {4, "downgrade,rewrite", true, "downgrade,rewrite"},
        {4, "firmware,", false, "firmware,"}, {4, "update", false, nullptr},
        {6, "snmp,wbem", true, "snmp,wbem"}, {6, "SNMP,,WBEM", false, nullptr},
        {7, "yes", true, nullptr},    {7, "ifneeded", true, nullptr}, {7, "maybe", false, nullptr},
        {10, "none", true, nullptr},  {10, "http://h/b.iso", true, nullptr},
        {10, "HTTPS://H/B.ISO", true, nullptr}, {10, "ftp://h/b.iso", false, nullptr},
        {10, "http://h/b.zip", false, nullptr},
        {23, "yes", true, "True"},    {23, "No", true, "False"},     {23, "false", true, "false"},
        {23, "maybe", false, nullptr}, {5, "TRUE", true, nullptr},    {5, "1", false, nullptr},
        {21, "", true, nullptr},      {21, "none", true, nullptr},   {21, "Other", false, nullptr},
        {26, "anything", true, nullptr}, {22, "x", true, nullptr},   {30, "x", true, nullptr},
        {0, "x", true, nullptr},      {-5, "x", true, nullptr},
        // Numbers: decimal whole numbers in range only.
        {12, "3.0", false, nullptr},  {12, "0x3", false, nullptr},   {12, "99999999999", false, nullptr},
        {12, "\u0663", false, nullptr}, {1, "10.5", false, nullptr}, {12, "", false, nullptr},
        // Words that match only through the folding of other letters are spelt as listed.
        {2, "auto\u017ftage", true, "AutoStage"}, {7, "Alway\u017f", true, "Always"},
        {10, "http\u017f://h/b.i\u017fo", true, "https://h/b.iso"}, {4, "downgrade,\u017foftware", true, "downgrade,SOFTWARE"},
        {5, "fal\u017fe", true, "False"},
    };
    for (const ValueCase &c : cases) {
        // The check may rewrite its argument in place, so it gets a modifiable copy of the table's
        // text.
        QString value = c.value;
        EXPECT_EQ(validateSetOptionValue(c.option, value, true), c.accepted) << c.option << " " << c.value;
        if (c.after) {
            EXPECT_EQ(value, QString(c.after)) << c.option << " " << c.value;
        }
    }
    QString message = longText;
    EXPECT_TRUE(validateSetOptionValue(8, message, true));
    message += "m";
    EXPECT_FALSE(validateSetOptionValue(8, message, true));
}

TEST(SetOptionValues, InternalOptionsOnlyDuringSelfUpdate)
{
    for (int option : {14, 20, 22}) {
        EXPECT_TRUE(CCommand::isInternalOptionAllowed(option, "x", true));
        EXPECT_FALSE(CCommand::isInternalOptionAllowed(option, "x", false));
    }
    // These options are refused even with the flag set, so the flag alone does not open the
    // internal options.
    for (int option : {13, 21, 23, 27})
        EXPECT_FALSE(CCommand::isInternalOptionAllowed(option, "x", true));

    QHash<QString, int> pub, internal;
    CCommand::initSetOptionTables(pub, internal);
    // The second call on the same tables must add nothing: 19 and 10 entries remain.
    CCommand::initSetOptionTables(pub, internal);
    EXPECT_EQ(pub.size(), 19);
    EXPECT_EQ(internal.size(), 10);
}

TEST(CommandMasking, CredentialValuesNeverInTheClear)
{
    // In a single text a value ends at the next blank, so mode=ondemand stays readable. The name
    // keeps the spelling it was typed in.
    EXPECT_EQ(CCommand::maskCredentials("-set ostrelusername=admin OSTRELPASSWORD=s3cret mode=ondemand"),
              "-set ostrelusername=<********> OSTRELPASSWORD=<********> mode=ondemand");
    // Without an equals sign there is no value to hide, and the text stays as it is.
    EXPECT_EQ(CCommand::maskCredentials("-status ostrelpassword"), "-status ostrelpassword");

    // Arguments are masked one by one: a value runs to the end of its argument.
    struct Case { QStringList arguments; const char *masked; };
    // Blanks, tabs, a quote or a dash before the name do not hide it from the masking. As the
    // value runs to the end of the argument, a closing quote disappears with it. A name that is
    // merely the tail of a longer word, as in "myostrelpassword", is left alone.
    const Case cases[] = {
        {{"-status", "ostrelpassword=my secret"}, "-status ostrelpassword=<********>"},
        {{"-status", "ostrelpassword=a b", "bogus"}, "-status ostrelpassword=<********> bogus"},
        {{"-set", "\tostrelpassword=tabbed"}, "-set \tostrelpassword=<********>"},
        {{"-set", " \t OSTRELUSERNAME=lead blank"}, "-set  \t OSTRELUSERNAME=<********>"},
        {{"-set", "\"ostrelpassword=quoted\""}, "-set \"ostrelpassword=<********>"},
        {{"-set", "'ostrelpassword=it's'"}, "-set 'ostrelpassword=<********>"},
        {{"-status ostrelpassword=one argument"}, "-status ostrelpassword=<********>"},
        {{"-set", "mode=ondemand\tostrelpassword=x"}, "-set mode=ondemand\tostrelpassword=<********>"},
        {{"-ostrelpassword=as keyword"}, "-ostrelpassword=<********>"},
        {{"-set", "myostrelpassword=shown"}, "-set myostrelpassword=shown"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CCommand::maskArguments(c.arguments), QString(c.masked)) << c.masked;
}

TEST(CommandMasking, InstallFinishLogsNoWordOfACredentialValue)
{
    // Created before the commands so that it captures what they log.
    LogRecords log;
    for (int index : {16, 25}) {
        CCommand command(index, "DEPLOYFINISH", "ostrelpassword=my secret words tamselreturncode=3", nullptr);
        // The verdict does not matter here; the log written during validation does.
        command.validateParameters();
        const QString records = log.take().join('\n');
        // Proves that the parameter was logged at all; without it the two checks below would also
        // pass on an empty log.
        EXPECT_TRUE(records.contains("Parameter name OSTRELPASSWORD")) << records.toStdString();
        // "secret" and "words" are the second and third words of the value, so masking that
        // stopped at the first blank would fail here.
        EXPECT_FALSE(records.contains("secret", Qt::CaseInsensitive)) << records.toStdString();
        EXPECT_FALSE(records.contains("words", Qt::CaseInsensitive)) << records.toStdString();
    }
}
