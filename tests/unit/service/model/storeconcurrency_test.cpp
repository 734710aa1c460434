#include "jsoninterface.h"
#include "storetestsupport.h"

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const int kWrites = 40;

void writeMembers(CJsonInterface &store, const QString &prefix)
{
    for (int i = 0; i < kWrites; ++i)
        store.setInteger(kSettings, prefix + QString::number(i), i, QString(), false);
}

} // namespace

class StoreConcurrency : public StoreTest
{
};

// Each writer adds members of its own; an interleaved read-change-write would drop some.
TEST_F(StoreConcurrency, WritersInTwoProcessesAndTwoThreadsLoseNothing)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CJsonInterface store;
        writeMembers(store, "process");
        ::_exit(0);
    }

    CJsonInterface store;
    std::thread main([&] { writeMembers(store, "main"); });
    std::thread watcher([&] { writeMembers(store, "watcher"); });
    main.join();
    watcher.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const HSharedPtr entity = stored(kSettings);
    ASSERT_TRUE(entity);
    int missing = 0;
    for (const QString prefix : {"process", "main", "watcher"}) {
        for (int i = 0; i < kWrites; ++i)
            missing += entity->hasMember(prefix + QString::number(i)) ? 0 : 1;
    }
    EXPECT_EQ(missing, 0);
    bool ok = false;
    EXPECT_EQ(entity->getString("RequestStatus", ok), "Idle") << "defaults were written once";
    EXPECT_TRUE(QDir(kDir).entryList({"*.bad"}).isEmpty());
}
