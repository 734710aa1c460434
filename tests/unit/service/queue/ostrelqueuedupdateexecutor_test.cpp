/*
 * Pins down how a queue record is judged before anything runs: which number a command name gives,
 * which party may update it, and whether its times admit it now. The first two are static calls on
 * a bare record. The schedule check needs an executor, which the fixture builds over a metadata
 * object, and it measures the item's times against the clock set in the simulated controller.
 */
#include "namespaces/namespacetest.h"

#include "jsoninterface.h"
#include "ostrelqueuedupdateexecutor.h"
#include "tamselmetadatainterface.h"

namespace {

const char kNow[] = "2026-01-02T03:04:05Z";

// execute() is overridden so that no walk can start, and nullptr goes where the walk tests pass
// their adapter.
class Executor : public COstrelQueuedUpdateExecutor
{
public:
    explicit Executor(CTamselMetadataInterface *metadata)
        : COstrelQueuedUpdateExecutor(false, true, metadata, nullptr, {}, {}, {}, false, false, QString())
    {
    }
    int execute() override { return 0; }
};

HSharedPtr record(const QJsonObject &members)
{
    return fromJson(members);
}

TEST(QueuedUpdateItem, CommandCodesIgnoreCase)
{
    // A name outside the first five gives 5, and so does the empty string.
    const std::pair<const char *, int> cases[] = {{"applyupdate", 0}, {"ResetServer", 1}, {"RESETBMC", 2},
                                                  {"HardPowerCycle", 3}, {"WAIT", 4}, {"Reboot", 5}, {"", 5}};
    for (const auto &[text, code] : cases)
        EXPECT_EQ(COstrelQueuedUpdateExecutor::getCommandCode(text), code) << text;
}

TEST(QueuedUpdateItem, UpdatingPartyComesFromTheUpdatableByList)
{
    struct Case {
        QJsonArray parties;
        bool agent;
        bool uefi;
    };
    // "Uefi" is found in second place, so the match is not limited to the first party listed.
    const Case cases[] = {{{"Dramlo/Tamsel"}, true, false},
                          {{"runtimeagent"}, true, false},
                          {{"Ostrel", "Uefi"}, false, true},
                          {{}, false, false}};
    for (const Case &c : cases) {
        const HSharedPtr item = record({{"updatableby", c.parties}});
        EXPECT_EQ(COstrelQueuedUpdateExecutor::isUpdatableByAgent(item), c.agent) << c.parties.size();
        EXPECT_EQ(COstrelQueuedUpdateExecutor::isUpdatableByUefi(item), c.uefi) << c.parties.size();
    }
    EXPECT_FALSE(COstrelQueuedUpdateExecutor::isUpdatableByAgent(HSharedPtr()));
    EXPECT_FALSE(COstrelQueuedUpdateExecutor::isUpdatableByUefi(HSharedPtr()));
}

class ScheduleWindow : public NamespaceTest
{
protected:
    void SetUp() override
    {
        NamespaceTest::SetUp();
        m_jex = jex();
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), &m_json, false);
        m_executor = std::make_unique<Executor>(m_metadata.get());
    }

    int window(QJsonObject item)
    {
        item.insert("Command", "ApplyUpdate");
        return m_executor->checkScheduleWindow(record(item));
    }

    // Members are destroyed in reverse order, so the executor goes before the metadata it points
    // to, and the metadata before the two interfaces.
    CJsonInterface m_json;
    std::unique_ptr<CJexInterface> m_jex;
    std::unique_ptr<CTamselMetadataInterface> m_metadata;
    std::unique_ptr<Executor> m_executor;
};

TEST_F(ScheduleWindow, ItemTimesAreComparedWithTheControllersClock)
{
    ASSERT_TRUE(s_sim->set("clock", kNow));
    const char past[] = "2026-01-02T03:04:04Z";
    // With its offset this is 03:04:06Z, one second after kNow.
    const char future[] = "2026-01-02T04:04:06+01:00";
    struct Case {
        QJsonObject item;
        int window;
    };
    // 94 lets the item run, 95 keeps it waiting, 93 means expired. Both limits are inclusive:
    // times equal to kNow still give 94. In the last case expiry wins over a start not yet
    // reached.
    const Case cases[] = {{{}, 94},
                          {{{"StartAfter", past}, {"Expire", future}}, 94},
                          {{{"StartAfter", kNow}, {"Expire", kNow}}, 94},
                          {{{"StartAfter", future}}, 95},
                          {{{"Expire", past}}, 93},
                          {{{"StartAfter", future}, {"Expire", past}}, 93}};
    for (const Case &c : cases)
        EXPECT_EQ(window(c.item), c.window) << QJsonDocument(c.item).toJson().constData();
}

TEST_F(ScheduleWindow, AnUnreadableClockKeepsTheItemWaiting)
{
    // An item without times gave 94 above; with no readable clock even that one has to wait.
    for (const char *clock : {"", "yesterday"}) {
        ASSERT_TRUE(s_sim->set("clock", clock));
        EXPECT_EQ(window({}), 95) << clock;
    }
}

} // namespace
