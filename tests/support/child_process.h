// A program a test starts ends with the test, also when the test is killed
// (a time-out's SIGKILL runs no destructor): the kernel sends the child
// `signal` when the test goes. Call before start().
#pragma once

#include <QProcess>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace support {

inline void end_with_test(QProcess& p, int signal = SIGKILL)
{
    const pid_t test = getpid();
    p.setChildProcessModifier([test, signal] {
        prctl(PR_SET_PDEATHSIG, signal);
        if (getppid() != test) // the test went before the signal was set
            _exit(127);
    });
}

} // namespace support
