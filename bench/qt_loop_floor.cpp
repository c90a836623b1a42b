// The floor of a round trip for a program that waits in Qt's event loop: one
// non-blocking UDP socket behind a QSocketNotifier, the status query sent
// COUNT times to HOST:PORT, each after the reply to the one before; nothing
// else (no plan, no frame built, no reply read, no timer a request). What
// floor_client does, with the event loop's wake-up in place of a blocking
// read; like it, a reply missing for a second (two at most) ends the run.
//   qt_loop_floor HOST PORT COUNT   (exit 1 when a send fails or a reply is missing)
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kRequest[] = "(|SLLK|ID00001|KYpw00001|JK|JT|KT|TV|JF|RM00|TM2612250930001|)";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fputs("usage: qt_loop_floor HOST PORT COUNT\n", stderr);
        return 2;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &server.sin_addr) != 1)
        return 2;
    const long count = std::atol(argv[3]);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || count < 1)
        return 2;
    auto send = [&] {
        return ::sendto(fd, kRequest, sizeof kRequest - 1, 0, reinterpret_cast<sockaddr*>(&server), sizeof server) >= 0;
    };
    long replies = 0;
    char reply[65536];
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        if (::recvfrom(fd, reply, sizeof reply, 0, nullptr, nullptr) < 0)
            return;
        if (++replies == count)
            QCoreApplication::exit(0);
        else if (!send())
            QCoreApplication::exit(1);
    });
    // Once a second: no reply since the last look is a missing reply.
    long seen = -1;
    QTimer stalled;
    QObject::connect(&stalled, &QTimer::timeout, [&] {
        if (replies == seen)
            QCoreApplication::exit(1);
        seen = replies;
    });
    stalled.start(1000);
    if (!send())
        return 1;
    const int rc = QCoreApplication::exec();
    ::close(fd);
    return rc;
}
