/*
 * Covers the way from the manager to the agent: syncPelornToKestrin copies the manager's request
 * into the agent's Settings page, and buildScheduleFromPelorn derives a schedule state from the
 * manager's state and InstallSchedule. Tables of cases drive both. The copy test makes a new
 * interface for each case, which must read the manager's page before it syncs. The schedule test
 * keeps one interface throughout, because the state can carry over from one case to the next.
 */
#include "namespacetest.h"

#include <QDateTime>

namespace {

class PelornRequest : public NamespaceTest
{
protected:
    static QJsonObject settingsPage() { return controllerPage(kSettingsPage); }
};

// One text serves as the simulator's clock and as the schedules' DateTime, so the age of a
// schedule is exact and independent of the host's time.
const char kClock[] = "2026-01-02T03:04:05Z";

TEST_F(PelornRequest, TheManagersRequestIsCopiedOnlyThroughItsGates)
{
    // A copy needs queued updates to be present and true, and an offline install type passes only
    // in TARNEL mode. Without tracking, only Pending is taken. With tracking a differing state is
    // taken too, except Idle and Uninitialized; the comparison ignores case, so "Installing"
    // against "installing" is no news.
    struct Case {
        const char *what;
        const char *state;
        bool trackState;
        bool tarnel;
        QJsonValue queued; // the manager's EnableOstrelQueuedUpdates; undefined: absent
        const char *installType;
        const char *request; // the agent's RequestStatus before
        bool copied;
    } cases[] = {
        {"a new pending request", "Pending", false, false, true, "FirmwareOnly", "Idle", true},
        {"an offline request outside TARNEL", "Pending", false, false, true, "FirmwareOnlyOffline", "Idle", false},
        {"an offline request in TARNEL", "Pending", false, true, true, "FirmwareOnlyOffline", "Idle", true},
        {"followed, the same state", "Installing", true, false, true, "FirmwareOnly", "installing", false},
        {"followed, a new state", "Installing", true, false, true, "FirmwareOnly", "Staged", true},
        {"not followed: only a pending request", "Installing", false, false, true, "FirmwareOnly", "Idle", false},
        {"queued updates off", "Pending", false, false, false, "FirmwareOnly", "Idle", false},
        {"no queued-updates switch", "Pending", false, false, QJsonValue::Undefined, "FirmwareOnly", "Idle", false},
        {"followed, idle", "Idle", true, false, true, "FirmwareOnly", "Staged", false},
        {"never requested", "Uninitialized", true, false, true, "FirmwareOnly", "Staged", false},
    };
    registerAgent();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The two message lists carry different ids, R.top and R.inner, so that the result shows
        // which one was used. BaselineUri "NULL" stands for no baseline and has to arrive as
        // "None".
        QJsonObject page{{"InstallType", c.installType},
                         {"BaselineUri", "NULL"},
                         {"WaitTimeInSeconds", 30},
                         {"AdditionalMessageIDs", QJsonArray{QJsonObject{{"MessageID", "R.top"}}}},
                         {"InstallState", QJsonObject{{"State", c.state},
                                                      {"MessageID", "R.state"},
                                                      {"AdditionalMessageIDs",
                                                       QJsonArray{QJsonObject{{"MessageID", "R.inner"}}}}}}};
        if (!c.queued.isUndefined())
            page.insert("EnableOstrelQueuedUpdates", c.queued);
        ASSERT_TRUE(s_sim->set("server_settings", QJsonObject{{"firmwaredriverbaselinesettings", page}}));
        // The PUT of the defaults removes what an earlier copied case left behind; the check that
        // IgnoreWarnings is absent relies on that. Queued updates start as false, so a true found
        // afterwards must have come from the copy.
        writeSettings({{"RequestStatus", c.request}, {"EnableOstrelQueuedUpdates", false}});
        auto cache = jex(false, c.tarnel);
        QString etag;
        // The sync works on the cached manager page and does not fetch it, so it has to be read
        // first.
        ASSERT_EQ(cache->readNamespace(NS_SERVER_SETTINGS, etag), 0);
        EXPECT_EQ(cache->syncPelornToKestrin(etag, c.trackState), 0);
        const QJsonObject settings = settingsPage();
        EXPECT_EQ(settings.value("RequestStatus").toString(), c.copied ? c.state : c.request);
        EXPECT_EQ(settings.value("Schedule").toObject().value("ScheduleStatus"), "Idle") << "the schedule always";
        if (!c.copied) {
            // IgnoreWarnings is written only as part of a copy, which makes it the sign that none
            // took place.
            EXPECT_FALSE(settings.contains("IgnoreWarnings"));
            continue;
        }
        EXPECT_EQ(settings.value("IgnoreWarnings"), true);
        EXPECT_EQ(settings.value("EnableOstrelQueuedUpdates"), true);
        EXPECT_EQ(settings.value("UriBaseline"), "None");
        // A request taken up as new starts with an empty MessageID, while a followed one keeps the
        // manager's message.
        EXPECT_EQ(settings.value("MessageID"), c.trackState ? "R.state" : "");
        EXPECT_EQ(settings.value("AdditionalMessageIDs").toArray().at(0).toObject().value("MessageID"),
                  c.trackState ? "R.top" : "R.inner");
        EXPECT_EQ(settings.value("OperationMode"), c.tarnel ? "Offline" : "Online");
        // The manager's wait is taken in TARNEL mode only; otherwise the agent's own default stays.
        EXPECT_EQ(settings.value("WaitTimeInSeconds"), c.tarnel ? 30 : 0);
        // FirmwareOnlyOffline sets the same option as FirmwareOnly.
        EXPECT_EQ(settings.value("InstallationOptions").toObject().value("FirmwareOnly"), true);
    }
}

// Two ways to have no manager page: with miniIso the read is tried but leaves nothing to sync
// from, and without it no read is made. Both give 1, and the sync neither fetches the page itself
// nor writes the agent's.
TEST_F(PelornRequest, AnUnreadManagerPageGivesOneAndWritesNothing)
{
    ASSERT_TRUE(s_sim->set("server_settings", QJsonObject{{"firmwaredriverbaselinesettings",
                                                          QJsonObject{{"InstallState", QJsonObject{{"State", "Pending"}}}}}}));
    registerAgent();
    writeSettings({});
    for (bool miniIso : {true, false}) {
        SCOPED_TRACE(miniIso);
        auto cache = jex(miniIso);
        QString etag;
        if (miniIso)
            cache->readNamespace(NS_SERVER_SETTINGS, etag);
        forgetRequests();
        EXPECT_EQ(cache->syncPelornToKestrin(etag, true), 1);
        EXPECT_TRUE(requests().isEmpty());
    }
}

TEST_F(PelornRequest, ScheduleStateFromTheManagersStateAndSchedule)
{
    ASSERT_TRUE(s_sim->set("clock", kClock));
    registerAgent();
    const QDateTime now = QDateTime::fromString(kClock, Qt::ISODate);
    // Without a schedule, without a DateTime or with an idle manager the state is 1. An
    // automatically staged request with the retry option is 6 at 30 s past its date and 7 at 61 s,
    // so the change lies between the two. For Scheduled the message ids decide, and for Activated
    // the IsSelfUpdate flag. "Installing" by hand sets nothing: its 5 is left over from the case
    // before it, so the order of these two must stay.
    struct Case {
        const char *what;
        const char *state;
        const char *viaMode;
        QJsonValue schedule; // the manager's InstallSchedule; undefined: absent
        QStringList messages;
        bool selfUpdate;
        int scheduleState;
    } cases[] = {
        {"no schedule", "Pending", "", QJsonValue::Undefined, {}, false, 1},
        {"no date", "Pending", "", QJsonObject{{"ScheduleOptions", "StageAlongWithDeploy"}}, {}, false, 1},
        {"pending", "Pending", "", QJsonObject{{"DateTime", kClock}}, {}, false, 2},
        {"pending, along", "pending", "", QJsonObject{{"DateTime", kClock}, {"ScheduleOptions", "StageAlongWithDeploy"}}, {}, false, 4},
        {"auto-staged 30 s ago", "Staged", "StagedInAutoMode",
         QJsonObject{{"DateTime", now.addSecs(-30).toString(Qt::ISODate)},
                     {"ScheduleOptions", "StageImmediatelyAndRetryAtDeployTime"}},
         {}, false, 6},
        {"auto-staged 61 s ago", "Staging", "stagedinautomode",
         QJsonObject{{"DateTime", now.addSecs(-61).toString(Qt::ISODate)},
                     {"ScheduleOptions", "StageImmediatelyAndRetryAtDeployTime"}},
         {}, false, 7},
        {"staged by hand, along", "Staged", "", QJsonObject{{"DateTime", kClock}, {"ScheduleOptions", "StageAlongWithDeploy"}}, {}, false, 4},
        {"auto stage failed, immediately", "StageFailed", "StagedInAutoMode",
         QJsonObject{{"DateTime", kClock}, {"ScheduleOptions", "StageImmediately"}}, {}, false, 3},
        {"scheduled, missed", "Scheduled", "", QJsonObject{{"DateTime", kClock}}, {"TAMSEL.4.2.0.ScheduleMissed"}, false, 3},
        {"scheduled, retry", "Scheduled", "", QJsonObject{{"DateTime", kClock}}, {"tamsel.4.2.0.retrystageatscheduletime"}, false, 5},
        {"installing by hand keeps the state", "Installing", "", QJsonObject{{"DateTime", kClock}}, {}, false, 5},
        {"installing, auto", "Installing", "DeployedInAutoMode", QJsonObject{{"DateTime", kClock}}, {}, false, 7},
        {"activated, self-update", "Activated", "", QJsonObject{{"DateTime", kClock}}, {}, true, 8},
        {"activated", "Activated", "", QJsonObject{{"DateTime", kClock}}, {}, false, 6},
        {"schedule failed", "ScheduleFailed", "", QJsonObject{{"DateTime", kClock}}, {}, false, 3},
        {"idle", "Idle", "", QJsonObject{{"DateTime", kClock}}, {}, false, 1},
    };
    // Gives the agent's page a Schedule object whose status the calls below can update.
    writeSettings({{"Schedule", QJsonObject{{"ScheduleStatus", "Idle"}}}});
    auto cache = jex();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeRoot({{"IsSelfUpdate", c.selfUpdate}});
        QString etag;
        // writeRoot went past the interface, so the flag is cleared to have the new IsSelfUpdate
        // read from the page.
        cache->resetReadFlag(NS_TAMSEL);
        QJsonArray messages;
        for (const QString &id : c.messages)
            messages << QJsonObject{{"MessageID", id}};
        // The manager's record is handed over directly; the simulator's manager page plays no part
        // here.
        QJsonObject manager{{"InstallState", QJsonObject{{"State", c.state},
                                                         {"InstallOrStageOccurredViaMode", c.viaMode},
                                                         {"AdditionalMessageIDs", messages}}}};
        if (!c.schedule.isUndefined())
            manager.insert("InstallSchedule", c.schedule);
        // The call fills this empty record with the resulting schedule.
        const HSharedPtr schedule(new CHIntent());
        cache->buildScheduleFromPelorn(c.state, *fromJson(manager), schedule, etag);
        EXPECT_EQ(cache->getScheduleState(), c.scheduleState);
        bool ok = false;
        EXPECT_EQ(schedule->getString("ScheduleStatus", ok), cache->getScheduleDisplayState());
        // An absent schedule or date gives an empty DateTime, while Recurrence is 1 in every case.
        EXPECT_EQ(schedule->getString("DateTime", ok), c.schedule.toObject().value("DateTime").toString());
        EXPECT_EQ(schedule->getInt("Recurrence", ok), 1);
        // The agent's page is compared only where the call gives a new state other than 1. The
        // exception is found by the case's text, so renaming that case means changing it here too.
        if (c.scheduleState != 1 && QString(c.what) != "installing by hand keeps the state") {
            EXPECT_EQ(settingsPage().value("Schedule").toObject().value("ScheduleStatus"),
                      cache->getScheduleDisplayState())
                << "the agent's schedule carries the new status";
        }
    }
}

} // namespace
