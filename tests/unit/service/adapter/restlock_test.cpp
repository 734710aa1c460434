#include "adaptertest.h"

#include "childprocess.h"
#include "jexadapter.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

#include <sys/wait.h>

namespace {

class RestLock : public AdapterTest
{
protected:
    static bool childHasStarted(const QString &path)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000) {
            for (const QJsonObject &request : SimController::redfishRequests())
                if (request.value("path").toString() == path)
                    return true;
            QThread::msleep(20);
        }
        return false;
    }
};

// Two processes, each with its own adapter: one's requests never fall inside the other's request
// (a delayed answer), but they do in the pauses between its attempts and between a write and its read-back.
TEST_F(RestLock, ARequestOfOneProcessFallsOnlyBetweenTheOthersAttempts)
{
    const int start = SimController::redfishRequests().size();
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", "/redfish/v1/Managers/1/"}, {"delay", 3}}));
    const pid_t child = startInChild([] {
        CJexAdapter adapter("", false, true);
        QByteArray body;
        QString etag;
        const bool slow = adapter.executeWithRetry("rawget", "/redfish/v1/Managers/1/", body, "", etag) == 0;
        const bool failed = adapter.executeWithRetry("rawget", "/redfish/v1/Nothing", body, "", etag) == 72;
        // Refused, whatever its read-back finds.
        const bool refused = adapter.executeWithRetry("rawput", "/redfish/v1/", body, "{}", etag) != 0;
        return slow && failed && refused ? 0 : 1;
    });
    ASSERT_GT(child, 0);
    ASSERT_TRUE(childHasStarted("/redfish/v1/Managers/1/"));

    CJexAdapter adapter("", false, true);
    int status = -1;
    for (;;) {
        QByteArray body;
        QString etag;
        EXPECT_EQ(adapter.executeWithRetry("rawget", "/redfish/v1/SessionService/", body, "", etag), 0);
        int waitStatus = 0;
        if (waitpid(child, &waitStatus, WNOHANG) == child) {
            status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
            break;
        }
        // Room for the other process to take the lock.
        QThread::msleep(100);
    }
    ASSERT_EQ(status, 0);

    const QList<QJsonObject> requests = SimController::redfishRequests().mid(start);
    int ours = -1;
    for (const QJsonObject &request : requests)
        if (request.value("path").toString() == "/redfish/v1/SessionService/")
            ours = request.value("conn").toInt();
    ASSERT_NE(ours, -1);
    // Positions of the other process's locked runs: the failing read, the refused write; then its read-back.
    QList<int> failing, writes, ourRequests;
    int readBack = -1, slow = -1;
    for (int i = 0; i < requests.size(); ++i) {
        const QJsonObject &request = requests[i];
        const QString method = request.value("method").toString(), path = request.value("path").toString();
        if (request.value("conn").toInt() == ours)
            ourRequests << i;
        else if (path == "/redfish/v1/Managers/1/")
            slow = i;
        else if (path == "/redfish/v1/Nothing")
            failing << i;
        else if (method == "PUT")
            writes << i;
        else if (method == "GET" && path == "/redfish/v1/")
            readBack = i;
    }
    ASSERT_EQ(failing.size(), 3);
    ASSERT_EQ(writes.size(), 3);
    ASSERT_GT(readBack, writes.last());
    ASSERT_FALSE(ourRequests.isEmpty());
    const auto between = [&](const QList<int> &attempts) {
        return std::any_of(ourRequests.begin(), ourRequests.end(),
                           [&](int i) { return i > attempts.first() && i < attempts.last(); });
    };
    EXPECT_TRUE(between(failing)) << "the lock is let go through the pauses";
    EXPECT_TRUE(between(writes));
    // The lock was held across the delayed answer and the pauses: we were kept waiting.
    ASSERT_NE(slow, -1);
    EXPECT_GE(requests[ourRequests.first()].value("time").toDouble(), requests[slow].value("time").toDouble() + 2.9);
}

} // namespace
