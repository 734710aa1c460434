/*
 * Checks that the hooks of CCommandExecutor can be called on a base reference whether or not a
 * subclass overrides them. One subclass stores what it is given and the other implements just
 * execute(), and both receive the same calls. The stored values and the answer of
 * isActivationRebootNeeded() show which version ran.
 */
#include "commandexecutor.h"

#include <gtest/gtest.h>

namespace {

// An executor that keeps what its caller set through the hooks.
class RecordingExecutor : public CCommandExecutor
{
public:
    RecordingExecutor() : CCommandExecutor(false, true, nullptr) {}
    int execute() override { return 0; }
    void setResetServerTask(bool value) override { resetServerTask = value; }
    void setParameterList(const QStringList &value) override { parameters = value; }
    void setRebootPermitted(bool value) override { rebootPermitted = value; }
    // Returns what setRebootPermitted() stored, so a true answer proves that both overrides were
    // reached; the base version is expected to answer false after the same call.
    bool isActivationRebootNeeded() override { return rebootPermitted; }

    bool resetServerTask = false;
    bool rebootPermitted = false;
    QStringList parameters;
};

class PlainExecutor : public CCommandExecutor
{
public:
    PlainExecutor() : CCommandExecutor(false, true, nullptr) {}
    int execute() override { return 0; }
};

} // namespace

TEST(CommandExecutorHooks, CallersReachOverridesThroughTheBase)
{
    RecordingExecutor recording;
    CCommandExecutor &executor = recording;
    executor.setResetServerTask(true);
    executor.setParameterList({"--no-sig-check"});
    executor.setRebootPermitted(true);
    EXPECT_TRUE(recording.resetServerTask);
    EXPECT_EQ(recording.parameters, QStringList{"--no-sig-check"});
    EXPECT_TRUE(executor.isActivationRebootNeeded());

    // Executors without a use for a hook ignore it.
    PlainExecutor plain;
    CCommandExecutor &base = plain;
    base.setResetServerTask(true);
    base.setParameterList({"x"});
    base.setRebootPermitted(true);
    EXPECT_FALSE(base.isActivationRebootNeeded());
}
