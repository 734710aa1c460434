/*
 * Prepares a simulated controller, host and set of agent settings in which tests run the
 * queued-update executor. SetUp() builds the metadata interface, writes default settings and
 * serves an empty queue; a test then varies these with configure() and serve(), and obtains its
 * executor from executor(). Both of those helpers end by forgetting earlier requests, so patches()
 * reports what came afterwards. Pauses advance m_clock and may call m_onPause, which lets a test
 * change the surroundings in the middle of a run.
 */
#pragma once

#include "namespaces/namespacetest.h"
#include "staging/simhost.h"

#include "clearstagingdirectorycommandexecutor.h"
#include "jsoninterface.h"
#include "ostrelqueuedupdateexecutor.h"
#include "rebootcommandexecutor.h"
#include "tamselmetadatainterface.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>

#include <functional>
#include <memory>

#include <unistd.h>

// The queued-update executor over the simulated controller and host: an administrator's
// on-demand request, a host booted at kBootTime, pauses that only advance a fake clock.
class QueueWalkTest : public NamespaceTest
{
protected:
    // Seconds since the epoch, whereas m_clock counts milliseconds from 0; the two are unrelated.
    static constexpr qint64 kBootTime = 1767000000;
    static constexpr const char *kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
    static constexpr const char *kStaging = "/tmp/stagingdirectory";
    static constexpr const char *kMarker = "!Tamsel!";
    // A take's own mark as patches() shows it: the agent's mark, then this process and the take's number.
    static constexpr const char *kTakeMark = "!Tamsel!<this take>";

    void SetUp() override
    {
        NamespaceTest::SetUp();
        emptyStore();
        registerAgent();
        simhost::describeHost({{"boot_time", kBootTime}, {"maintenance_mode", true}});
        m_jex = jex();
        m_metadata = std::make_unique<CTamselMetadataInterface>(m_jex.get(), &m_json, false);
        // Has to come before configure(), which writes its settings through m_metadata.
        ASSERT_EQ(m_metadata->initializeJexNamespaces(false), 0);
        configure({});
        serve({});
    }

    void TearDown() override
    {
        // Done before the base class tears down, so a reboot requested by one test does not stay
        // pending for the next.
        simhost::cancelPendingReboots();
        NamespaceTest::TearDown();
    }

    // Agent settings written to the controller and the local store; these over the defaults.
    void configure(const QJsonObject &changes)
    {
        // Every call starts again from these defaults, so a change made by an earlier call is lost
        // unless it is passed again.
        QJsonObject values{{"OperationRequestor", "OS Administrator"},
                           {"Mode", "ondemand"},
                           {"StagingDirectory", kStaging},
                           {"LastBootUptime", "None"},
                           {"IsSelfUpdate", false},
                           {"OperationMode", "Online"},
                           {"RequestStatus", "Idle"},
                           {"MessageID", "None"},
                           {"RebootAllowed", false},
                           {"EnableOstrelQueuedUpdates", true},
                           {"Action", "IfNeeded"}};
        // Replaces defaults of the same name. A key that none of the writes below mentions is
        // accepted here but never reaches the controller or the store.
        for (auto it = changes.begin(); it != changes.end(); ++it)
            values.insert(it.key(), it.value());
        for (const char *key : {"OperationRequestor", "Mode", "StagingDirectory", "LastBootUptime"})
            ASSERT_EQ(m_metadata->setString(NS_TAMSEL, key, values.value(key).toString()), 0);
        ASSERT_EQ(m_metadata->setBool(NS_TAMSEL, "IsSelfUpdate", values.value("IsSelfUpdate").toBool()), 0);
        for (const char *key : {"OperationMode", "RequestStatus", "MessageID"})
            ASSERT_EQ(m_metadata->setString(NS_SETTINGS, key, values.value(key).toString()), 0);
        for (const char *key : {"RebootAllowed", "EnableOstrelQueuedUpdates"})
            ASSERT_EQ(m_metadata->setBool(NS_SETTINGS, key, values.value(key).toBool()), 0);
        // The reboot options are stored as one nested record; only Action can be varied, the
        // message is fixed.
        HSharedPtr options(new CHIntent());
        options->setString("Action", values.value("Action").toString());
        options->setString("RebootMessage", "Queued update");
        ASSERT_EQ(m_metadata->setHIntent(NS_SETTINGS, "RebootOptions", options), 0);
        // Drops the requests caused by these writes, so that a test sees those of the executor.
        forgetRequests();
    }

    using Items = QList<QPair<QString, QJsonObject>>;

    // The queue, items in this order.
    static QJsonObject queue(const Items &items)
    {
        QJsonObject tasks;
        // An id given twice keeps only its last item, since insert replaces.
        for (const auto &entry : items)
            tasks.insert(entry.first, entry.second);
        return tasks;
    }

    void serve(const Items &items)
    {
        ASSERT_TRUE(s_sim->set("update_tasks", queue(items)));
        forgetRequests();
    }

    // autoMode: built by the service, which prints nothing.
    std::unique_ptr<COstrelQueuedUpdateExecutor> executor(bool rebootAllowed = false,
                                                          const QString &returnCode = QString(), bool autoMode = false)
    {
        // Passed on as a raw pointer, and the functions set below capture this fixture, so the
        // executor must not outlive the test.
        CTamselMetadataInterface *metadata = m_metadata.get();
        QSharedPointer<CClearStagingDirectoryCommandExecutor> clearStaging(
            new CClearStagingDirectoryCommandExecutor(false, true, metadata, metadata, true, true));
        QSharedPointer<CRebootCommandExecutor> reboot(new CRebootCommandExecutor(false, true, metadata, false, true));
        auto made = std::make_unique<COstrelQueuedUpdateExecutor>(autoMode, true, metadata, m_adapter.get(), clearStaging,
                                                                  reboot, QSharedPointer<CSecurityUtilityLinux>(),
                                                                  rebootAllowed, false, returnCode);
        // Returns at once but moves the clock by the full pause: two pauses of 5000 leave it 10000
        // further on. The hook runs after that and receives the number of pauses so far, starting
        // at 1.
        made->setSleepFunction([this](int ms) {
            m_pauses << ms;
            m_clock += ms;
            if (m_onPause)
                m_onPause(m_pauses.size());
            return 0;
        });
        made->setClockFunction([this] { return m_clock; });
        return made;
    }

    static QString itemUri(const QString &id) { return QString(kQueue) + id + "/"; }

    // The PATCH bodies sent to one item, in order.
    QList<QJsonObject> patches(const QString &id) const
    {
        QList<QJsonObject> bodies;
        // Paths are compared without regard to case, so a differently spelled URI for the same
        // item still counts.
        for (const QJsonObject &request : newRedfish("PATCH"))
            if (request.value("path").toString().compare(itemUri(id), Qt::CaseInsensitive) == 0)
                bodies << QJsonDocument::fromJson(request.value("body").toString().toUtf8()).object();
        // The process id and two further numbers vary between runs, so a mark like
        // "!Tamsel!4242.17.1" from process 4242 is replaced by a fixed text. A bare "!Tamsel!" or
        // a mark with another process id does not match and stays as sent.
        const QRegularExpression takeMark(QString(R"(^!Tamsel!%1\.\d+\.\d+$)").arg(getpid()));
        for (QJsonObject &body : bodies)
            if (takeMark.match(body.value("ResultLog").toString()).hasMatch())
                body.insert("ResultLog", kTakeMark);
        return bodies;
    }

    // A null argument leaves its member out, so the result can be compared with a whole PATCH
    // body. An empty string is not null and gives a member with empty text.
    static QJsonObject body(const char *state, const char *resultLog = nullptr, const char *messageId = nullptr)
    {
        QJsonObject made;
        if (state)
            made.insert("State", state);
        if (resultLog)
            made.insert("ResultLog", resultLog);
        if (messageId)
            made.insert("Result", QJsonObject{{"MessageId", messageId}});
        return made;
    }

    // Members in the last argument are inserted last, so they can replace the defaults, including
    // the file name.
    static QJsonObject item(const char *state, const QJsonArray &parties, const char *command,
                            const QJsonObject &more = QJsonObject())
    {
        QJsonObject made{{"State", state}, {"UpdatableBy", parties}, {"Command", command}, {"Filename", "fw1.zip"}};
        for (auto it = more.begin(); it != more.end(); ++it)
            made.insert(it.key(), it.value());
        return made;
    }

    // Uses local time, as isBootTime() does when parsing; -60 gives the text for one minute before
    // the boot.
    static QString bootTimeOffset(int seconds)
    {
        return QDateTime::fromSecsSinceEpoch(kBootTime + seconds).toString("yyyyMMddhhmmss");
    }

    // The host's boot time as the agent records it: its uptime counts whole seconds.
    static bool isBootTime(const QString &text)
    {
        const qint64 seconds = QDateTime::fromString(text, "yyyyMMddhhmmss").toSecsSinceEpoch();
        // Allows one second more than kBootTime to absorb that rounding.
        return seconds >= kBootTime && seconds <= kBootTime + 1;
    }

    // Going through QVariant turns booleans and numbers into text, so false reads as "false";
    // QJsonValue's own toString() would give an empty string for them.
    QString settings(const char *key) { return controllerPage(kSettingsPage).value(key).toVariant().toString(); }
    QString root(const char *key) { return controllerPage(kRootPage).value(key).toVariant().toString(); }

    // This and m_jex are handed to m_metadata as pointers, so they are declared first and
    // destroyed after it.
    CJsonInterface m_json;
    std::unique_ptr<CJexInterface> m_jex;
    std::unique_ptr<CTamselMetadataInterface> m_metadata;
    QList<int> m_pauses;
    // Fake time in milliseconds, which only the executor's pauses move forward.
    qint64 m_clock = 0;
    std::function<void(int)> m_onPause;
};
