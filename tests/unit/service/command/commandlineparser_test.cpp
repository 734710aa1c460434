#include "commandlineparser.h"

#include <gtest/gtest.h>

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
        ASSERT_EQ(bool(command), c.index != 0) << c.line;
        if (command) {
            bool ok = false;
            EXPECT_EQ(command->getLongLong("command_index", ok), c.index);
            EXPECT_EQ(command->getString("command_name", ok), QString(c.keyword));
        }
    }
}

TEST(CommandLineParser, ParameterSpacingAndReuse)
{
    CCommandLineParser parser(nullptr);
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
    ASSERT_TRUE(parser.getCommand());
    EXPECT_EQ(parser.getCommand()->getString("command_name", ok), "VERSION");
}
