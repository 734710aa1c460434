#pragma once

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

// Starts a body in a forked child that exits with the body's result; the child's pid, or -1.
inline pid_t startInChild(const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body() & 0xFF);
    return pid;
}

// The child's exit status (0..255), or -1 when it did not exit normally.
inline int waitForChild(pid_t pid)
{
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs a body in a forked child and returns its exit status (0..255), or -1
// when it did not exit normally. Gives a test a process of its own, for
// process-wide state that is learnt once (environment, controller generation).
inline int runInChild(const std::function<int()> &body)
{
    return waitForChild(startInChild(body));
}
