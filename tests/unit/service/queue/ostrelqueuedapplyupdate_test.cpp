#include "ostrelqueuedupdateexecutor.h"

#include <gtest/gtest.h>

namespace {

TEST(QueuedApplyUpdate, OnlyTheExceptionResultEndsAnItemInException)
{
    for (int result : {96, 0, 1, 34, 95, 97, -1})
        EXPECT_EQ(COstrelQueuedUpdateExecutor::getStateForResult(result).toStdString(),
                  result == 96 ? "Exception" : "Complete")
            << result;
}

TEST(QueuedApplyUpdate, ResultLogKeepsTheLastCharactersInEightBits)
{
    QString longOutput;
    for (int i = 0; i < 5000; ++i)
        longOutput.append(QChar('a' + i % 26));
    const QString astral = QString::fromUcs4(U"\U0001F600");
    struct Case {
        QString text;
        QString log;
    };
    const Case cases[] = {{longOutput, longOutput.right(2048)},
                          {"short", "short"},
                          {QString(), QString()},
                          {QString::fromUtf8("caf\u00e9 \u20ac"), QString::fromUtf8("caf\u00e9 ?")},
                          {"x" + astral + "y", "x?y"},
                          // 2,049 UTF-16 units, 2,048 characters
                          {astral + longOutput.left(2047), "?" + longOutput.left(2047)}};
    for (const Case &c : cases)
        EXPECT_EQ(COstrelQueuedUpdateExecutor::trimResultLog(c.text), c.log) << c.text.left(20).toStdString();
}

} // namespace
