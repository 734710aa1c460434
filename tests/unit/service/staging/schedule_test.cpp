#include "schedulecommandexecutor.h"

#include <gtest/gtest.h>

TEST(ScheduleWindow, MinutesAreTruncatedTowardZero)
{
    const QString now = "2026-12-27T10:00:00Z";
    const struct {
        const char *scheduled;
        int minutes;
    } cases[] = {
        {"2026-12-27T10:00:59Z", 0},   // arrived
        {"2026-12-27T10:01:00Z", 1},   // one minute to wait
        {"2026-12-27T09:44:01Z", -15}, // 959 s past: still in the window
        {"2026-12-27T09:44:00Z", -16}, // 960 s past: missed
        {"2026-12-27T11:00:00+01:00", 0},
        {"not a time", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scheduled);
        int minutes = 99;
        EXPECT_TRUE(CScheduleCommandExecutor::minutesToSchedule(now, c.scheduled, minutes));
        EXPECT_EQ(minutes, c.minutes);
    }
    int minutes = 99;
    EXPECT_FALSE(CScheduleCommandExecutor::minutesToSchedule("", "2026-12-27T10:00:00Z", minutes));
    EXPECT_EQ(minutes, 99);
}
