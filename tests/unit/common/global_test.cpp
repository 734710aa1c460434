#include "global.h"

#include <gtest/gtest.h>

TEST(GlobalDirectories, TmpPathsAndLogDirectory)
{
    QString tmp, engineTmp;
    EXPECT_TRUE(CGlobal::getTmpPath(tmp));
    EXPECT_TRUE(CGlobal::getEngineTmpPath(engineTmp));
    EXPECT_EQ(tmp, "/tmp");
    EXPECT_EQ(engineTmp, "/tmp");

    EXPECT_EQ(CGlobal::operationElapsedMs(), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(CGlobal::initLogDirectory());
        EXPECT_EQ(CGlobal::g_logDir.path(), "/opt/tamsel/tmp");
        EXPECT_EQ(CGlobal::g_tempDir.path(), "/opt/tamsel/tmp");
    }
    EXPECT_TRUE(CGlobal::g_useEsxiComponentBundle);
}

TEST(GlobalShellQuote, ValuesStayOneArgument)
{
    struct Case { const char *value; const char *quoted; };
    const Case cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"with blank", "'with blank'"},
        {"it's", "'it'\\''s'"},
        {"a;rm -rf /", "'a;rm -rf /'"},
        {"$(id)`id`", "'$(id)`id`'"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CGlobal::shellQuote(c.value), QString(c.quoted)) << c.value;
}

TEST(GlobalEscapeForLog, ControlCharactersOtherThanTabAreEscaped)
{
    struct Case { QString text; const char *escaped; };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\nb", "a\\nb"},
        {"a\r\n[ERROR] :: forged", "a\\r\\n[ERROR] :: forged"},
        {"tab\tstays", "tab\tstays"},
        {QString::fromUtf8("bell\x07 esc\x1b del\x7f"), "bell\\x07 esc\\x1b del\\x7f"},
        {QString("nul") + QChar(0) + "x", "nul\\x00x"},
        {QString("next") + QChar(0x85) + "line", "next\\x85line"},
        {QString::fromUtf8("caf\xc3\xa9"), "caf\xc3\xa9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CGlobal::escapeForLog(c.text), QString::fromUtf8(c.escaped)) << c.escaped;
    // What the console and the record writer apply: only the line break stays.
    EXPECT_EQ(CGlobal::escapeForLog(QString::fromUtf8("row\nnext\r\x1b]0;t\x07" "\tend"), CGlobal::LineBreaks::Keep),
              QString::fromUtf8("row\nnext\\r\\x1b]0;t\\x07\tend"));
}
