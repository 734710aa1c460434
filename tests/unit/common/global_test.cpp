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
