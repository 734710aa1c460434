/*
 * Runs command lines through the parser and checks three things: whether a line is taken, which
 * command object comes back, and how a refusal is worded. Most cases build a new parser, while one
 * test keeps a single parser to show what survives a refusal. The last two tests read the shipped
 * help text and hold it against the parser, so a change to the commands or to that wording has to
 * be made on both sides.
 */
#include "commandlineparser.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

// A taken line must give a command object with the right index and name, and a refused line must
// leave a new parser without any object. Both "-" and "/" open a command, and "help" without
// either is refused.
TEST(CommandLineParser, KeywordsAndParameterText)
{
    struct Case {
        const char *line;
        int index; // 0: refused
        const char *keyword;
    };
    const Case cases[] = {
        {"-help", 1, "HELP"}, {"/HELP", 1, "HELP"}, {"-HeLp", 1, "HELP"}, {"-?", 1, "?"},
        {"-version", 15, "VERSION"}, {"help", 0, nullptr}, {"-", 0, nullptr}, {"-help\tx", 0, nullptr},
        {"", 0, nullptr}, {"-help x", 0, nullptr}, {"-clearcertificate", 28, "CLEARCERTIFICATE"},
    };
    for (const Case &c : cases) {
        CCommandLineParser parser(nullptr);
        EXPECT_EQ(parser.parse(c.line), c.index != 0) << c.line;
        const HSharedPtr command = parser.getCommand();
        // Checked fatally with the parser still new, so a refused line that created an object
        // anyway is caught here.
        ASSERT_EQ(bool(command), c.index != 0) << c.line;
        if (command) {
            bool ok = false;
            EXPECT_EQ(command->getLongLong("command_index", ok), c.index);
            // The stored name is in capitals whatever was typed: "-HeLp" gives "HELP".
            EXPECT_EQ(command->getString("command_name", ok), QString(c.keyword));
        }
    }
}

TEST(CommandLineParser, ParameterSpacingAndReuse)
{
    CCommandLineParser parser(nullptr);
    // Two blanks straight after the keyword are tolerated, unlike the two blanks between
    // parameters further down.
    ASSERT_TRUE(parser.parse("-set  mode=ondemand"));
    bool ok = false;
    HSharedPtr first = parser.getCommand();
    EXPECT_EQ(first->getString("command_name", ok), "SET");

    // Two blanks between parameters make an empty word, which SET refuses.
    EXPECT_FALSE(parser.parse("-set mode=ondemand  savelogs=true"));

    ASSERT_TRUE(parser.parse("-version"));
    EXPECT_EQ(parser.getCommand()->getString("command_name", ok), "VERSION");
    // A line refused before its keyword is found keeps the last command object.
    EXPECT_FALSE(parser.parse("version"));
    EXPECT_FALSE(parser.parse("-nosuchcommand"));
    // Fatal on purpose, because the next line reads through the pointer.
    ASSERT_TRUE(parser.getCommand());
    EXPECT_EQ(parser.getCommand()->getString("command_name", ok), "VERSION");
}

TEST(CommandLineParser, ARefusalSaysWhatWasWrong)
{
    struct Case {
        const char *line;
        const char *why;
    };
    const Case cases[] = {
        {"", "No command was given"},
        {"help", "A command begins with \"-\" or \"/\": \"help\""},
        {"-nosuchcommand x", "Unknown command \"-nosuchcommand\""},
        {"-help x", "-help takes no parameters"},
        {"-stage simulate bogus", "-stage does not take \"bogus\""},
        {"-version ostrelpassword=Secret", "-version does not take \"ostrelpassword=<********>\""},
        // The words after a credential are its value, whatever they hold.
        {"-status ostrelpassword=my secretword", "-status does not take \"<********>\""},
        {"-set ostrelpassword=my nosuch=secretword", "-set has no option \"<********>\""},
        {"-set baselineuri", "baselineuri needs \"=\" and a value: baselineuri=<value>"},
        {"-set mode=ondemand nosuch=1", "-set has no option \"nosuch\""},
        {"-deployfinish tamselreturncode", "tamselreturncode needs \"=\" and a value: tamselreturncode=<value>"},
        {"-deployfinish other=1", "-deployfinish does not take \"other=1\""},
        {"-importconfig", "-importconfig needs a file name"},
        {"-importconfig /nonexistent/settings.cfg", "The file /nonexistent/settings.cfg does not exist"},
        {"-addcertificate filename=/nonexistent/ca.pem", "The file /nonexistent/ca.pem does not exist"},
        {"-importkeys dir=/nonexistent", "The folder /nonexistent does not exist"},
        {"-importkeys folder=/tmp", "-importkeys does not take \"folder=/tmp\""},
        {"-configure options=none", "options= names bios or localstorage"},
        // A refused value has printed its own message.
        {"-set pollingintervalinminutes=1", ""},
    };
    for (const Case &c : cases) {
        CCommandLineParser parser(nullptr);
        EXPECT_FALSE(parser.parse(c.line)) << c.line;
        // The whole text is compared, so a credential word showing up anywhere in a message fails
        // the case as well as a wrong reason would.
        EXPECT_EQ(parser.rejection(), QString(c.why)) << c.line;
    }
}

namespace {
// The command keywords the pattern's first group finds in the text, in capitals.
QStringList keywords(const QRegularExpression &pattern, const QString &text)
{
    QStringList found;
    // Matches are kept in text order and repeats stay in, so the size of the result counts
    // occurrences rather than different keywords.
    for (QRegularExpressionMatchIterator it = pattern.globalMatch(text); it.hasNext();)
        found << it.next().captured(1).toUpper();
    return found;
}
} // namespace

// Offers ostrelusername=admin to each command the help lists. A command counts as taking
// credentials only if that parameter reaches its parameter list, and the answer must agree with
// the sentence in the help.
TEST(CommandLineParser, TheHelpNamesEveryCommandThatTakesCredentialsAndNoOther)
{
    QFile file(TAMSEL_SOURCE_DIR "/data/OnDemandHelp.txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString help = QString::fromUtf8(file.readAll());
    // This sentence divides the text: the command list is searched before it, the credential
    // keywords from it onwards.
    const int sentence = help.indexOf("Controller credentials may be given with");
    ASSERT_GE(sentence, 0);
    const QString credentialText = help.mid(sentence, help.indexOf(" as ostrelusername=", sentence) - sentence);
    const QStringList named = keywords(QRegularExpression("-(\\w+)"), credentialText);
    ASSERT_FALSE(named.isEmpty());

    // A keyword counts when it opens a line after two blanks or follows a comma and a blank, so "
    // -help, -version" gives HELP and VERSION. MultilineOption lets ^ match at each line start
    // instead of only at the start of the text.
    const QStringList listed = keywords(
        QRegularExpression("(?:^  |, )-(\\w+)", QRegularExpression::MultilineOption), help.left(sentence));
    // A pattern that stopped matching the help would leave the loop below with nothing to check,
    // and the test would pass without proving anything.
    ASSERT_GE(listed.size(), 20);
    for (const QString &keyword : listed) {
        CCommandLineParser parser(nullptr);
        bool takes = parser.parse("-" + keyword + " ostrelusername=admin");
        bool ok = false;
        const HSharedPtr parameters = takes ? parser.getCommand()->getHIntent("parameters", ok) : HSharedPtr();
        // Being parsed is not enough, since a command could take the word as something else. The
        // flag starts again at false and is set only by finding the parameter.
        takes = false;
        for (const HSharedPtr &parameter : parameters ? parameters->getHIntentList("parameter", ok) : HIntentList())
            takes = takes || parameter->getString("parameter_name", ok) == "OSTRELUSERNAME";
        EXPECT_EQ(takes, named.contains(keyword)) << keyword.toStdString();
    }
}

TEST(CommandLineParser, TheHelpTellsANewcomerWhatHappensAndHowToLeaveAFailure)
{
    QFile file(TAMSEL_SOURCE_DIR "/data/OnDemandHelp.txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString help = QString::fromUtf8(file.readAll());
    for (const char *said : {"Exit status: 0 when", "Logs: the agent's in /opt/tamsel/tmp/", "Some commands pause on purpose",
                             "After a failure (-status shows StageFailed or InstallFailed)"})
        EXPECT_TRUE(help.contains(said)) << said;
    // The way out it names is a command line the parser takes.
    const QRegularExpressionMatch retry = QRegularExpression("(-set baselineuri=)<URI>").match(help);
    ASSERT_TRUE(retry.hasMatch());
    CCommandLineParser parser(nullptr);
    // The capture leaves out the "<URI>" placeholder, so the line tried is "-set baselineuri="
    // with a real address behind it.
    EXPECT_TRUE(parser.parse(retry.captured(1) + "http://127.0.0.1/bundle.iso"));
}
