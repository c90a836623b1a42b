// Runs a command with a home of its own (support::PrivateHome), as the test
// programs run: CTest starts the tests that are scripts through it. Exits
// with the command's status; a signal that ends the run goes on to the
// command, whose end still removes the home.
//   norvik-private-home COMMAND [ARG...]
#include "support/private_home.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_child = 0;

void pass_on(int signal)
{
    if (g_child > 0)
        ::kill(g_child, signal);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: norvik-private-home COMMAND [ARG...]\n");
        return 2;
    }
    const support::PrivateHome home;
    if (!home.ok()) {
        std::fprintf(stderr, "norvik-private-home: %s\n", qPrintable(home.error()));
        return 1;
    }
    struct sigaction action { };
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGHUP, SIGINT, SIGTERM})
        sigaction(s, &action, nullptr);

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "norvik-private-home: fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        // Killed outright (a time-out's SIGKILL), this program takes the command along.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "norvik-private-home: %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    g_child = child;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "norvik-private-home: waitpid: %s\n", std::strerror(errno));
            return 1;
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
