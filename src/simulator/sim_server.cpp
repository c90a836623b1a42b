/*
 * Serves a RelaySimulator over UDP: each datagram is decoded, handled, and its reply encoded and
 * sent, dropped or held back. listen() opens either one socket, read from the event loop, or a
 * group on one port, each read by its own thread; both ways end in receive(). The threads share
 * the simulator and the log, each behind its own lock, while the state for loss and delay has no
 * lock and is used with one receiver only. Delayed replies wait in a queue that a single-shot
 * timer empties. The log callback is tested without a lock, so it has to be set before listen().
 */
#include "simulator/sim_server.h"

#include "protocol/local_clock.h"
#include "protocol/text_codec.h"
#include "simulator/sim_log.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The largest UDP payload: no datagram is cut.
constexpr qsizetype kMaxDatagram = 65507;
// Datagrams read at one wake-up at most; the rest wakes the loop again.
constexpr int kBatch = 256;
// How long a receiver thread keeps reading after its last datagram before
// it sleeps again: more than a client's round trip on one machine.
constexpr std::chrono::microseconds kKeepReading{100};

// The address in the socket's family (an IPv4 address as IPv4-mapped IPv6
// on an IPv6 socket).
socklen_t to_sockaddr(const QHostAddress& address, quint16 port, sockaddr_storage* out, int family = AF_UNSPEC)
{
    // Clears the fields not set below, such as the IPv6 flow label and scope.
    std::memset(out, 0, sizeof *out);
    if (address.protocol() == QAbstractSocket::IPv4Protocol && family != AF_INET6) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(out);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof(sockaddr_in);
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    const Q_IPV6ADDR a = address.protocol() == QAbstractSocket::IPv4Protocol
                             ? QHostAddress(QStringLiteral("::ffff:") + address.toString()).toIPv6Address()
                             : address.toIPv6Address();
    std::memcpy(&v6->sin6_addr, a.c, sizeof a.c);
    return sizeof(sockaddr_in6);
}

// The sender as the log shows it: an IPv4 peer of an IPv6 socket as IPv4.
QHostAddress sender_of(const sockaddr_storage& peer)
{
    const QHostAddress a(reinterpret_cast<const sockaddr*>(&peer));
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    return v4 && a.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(ip) : a;
}

} // namespace

// Seed 0 draws a random one, so such a run cannot be repeated. Nothing is received before
// listen().
SimServer::SimServer(RelaySimulator& simulator, Options options, QObject* parent)
    : QObject(parent), m_sim(simulator), m_options(options),
      m_random(options.seed != 0 ? options.seed : QRandomGenerator::global()->generate())
{
    m_clock.start();
    m_due.setSingleShot(true);
    m_due.setTimerType(Qt::PreciseTimer);
    connect(&m_due, &QTimer::timeout, this, &SimServer::send_due);
}

SimServer::~SimServer()
{
    stop();
    if (m_fd >= 0)
        ::close(m_fd);
}

// Ends the receiving; a second call finds nothing left to do, so the destructor may follow an
// explicit stop. It must not be called on a receiver thread, which would then join itself. The
// first socket stays open until the destructor.
void SimServer::stop()
{
    m_stopping = true;
    if (m_wake >= 0) {
        // One write wakes all the threads: none of them reads the eventfd, so it stays readable
        // for each poll().
        const std::uint64_t one = 1;
        while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) { }
    }
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
    // Closed only after the join, as a thread could otherwise still read from a descriptor number
    // that has been given to something else.
    for (const int fd : m_extraFds)
        ::close(fd);
    m_extraFds.clear();
    if (m_wake >= 0)
        ::close(m_wake);
    m_wake = -1;
    if (m_notifier)
        m_notifier->setEnabled(false);
}

// Returns a bound socket that the caller has to close, or -1 with the reason in m_error. It must
// be non-blocking, because receive() reads until the socket has nothing more to give.
int SimServer::open_socket(const sockaddr_storage& local, socklen_t length, bool dualStack, bool shared)
{
    const int fd = ::socket(local.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const int yes = 1;
    const int no = 0;
    if (dualStack) // IPv4 and IPv6 alike
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    // Has to be set before bind(), and on each socket of the group, or the second bind to the port
    // fails.
    if (shared && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SimServer::listen(const QHostAddress& address, quint16 port)
{
    const bool faults = m_options.loss > 0 || m_options.delayMs > 0;
    // The random generator, the delay queue and the overflow count are used without a lock, so
    // loss or delay forces a single receiver whatever the options ask for.
    const int receivers = faults ? 1 : std::clamp(m_options.receivers, 1, 64);
    sockaddr_storage local{};
    // Any stands for both families, which one IPv6 socket serves once IPV6_V6ONLY is off.
    const QHostAddress any = address == QHostAddress::Any ? QHostAddress(QHostAddress::AnyIPv6) : address;
    const bool dualStack = address == QHostAddress::Any;
    const socklen_t length = to_sockaddr(any, port, &local);
    // Port 0 needs no probe, as the system picks a port that is free.
    if (receivers > 1 && port != 0) {
        // A port in use is refused as with one socket, and so is a second
        // simulator's group: a plain socket must be able to take it first.
        const int probe = open_socket(local, length, dualStack, false);
        if (probe < 0)
            return false;
        ::close(probe);
    }
    const int fd = open_socket(local, length, dualStack, receivers > 1);
    if (fd < 0)
        return false;
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    // With port 0 this is the port the system chose. If getsockname() failed, the zeroed address
    // reads as null and the port asked for is kept.
    m_port = QHostAddress(reinterpret_cast<const sockaddr*>(&bound)).isNull()
                 ? port
                 : ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                     : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    // The others join the port the first one was given.
    const socklen_t sharedLength = to_sockaddr(any, m_port, &local);
    // Kept in a local list until all are open, so a failure can close them here and leave no
    // half-opened group in the members.
    std::vector<int> extra;
    for (int k = 1; k < receivers; ++k) {
        const int other = open_socket(local, sharedLength, dualStack, true);
        if (other < 0) {
            for (const int e : extra)
                ::close(e);
            ::close(fd);
            return false;
        }
        extra.push_back(other);
    }
    m_fd = fd;
    m_family = local.ss_family;
    if (extra.empty()) { // one receiver: the event loop's
        m_buffer = QByteArray(kMaxDatagram, Qt::Uninitialized);
        m_notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SimServer::readPending);
        return true;
    }
    // Several: each socket its own thread, the first one's too, so that
    // they share the senders evenly.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        for (const int e : extra)
            ::close(e);
        ::close(fd);
        m_fd = -1;
        return false;
    }
    // The descriptors and m_wake are in place before the first thread starts, since the threads
    // read m_wake and stop() needs them all.
    m_extraFds = extra;
    m_threads.emplace_back([this, fd] { run_receiver(fd); });
    for (const int e : m_extraFds)
        m_threads.emplace_back([this, e] { run_receiver(e); });
    return true;
}

// Sleeps in poll() until a datagram or the wake-up from stop() comes. After a datagram it goes on
// reading without sleeping until kKeepReading has passed with nothing new, which spares a quick
// exchange the cost of waking up each time.
void SimServer::run_receiver(int fd)
{
    QByteArray buffer(kMaxDatagram, Qt::Uninitialized);
    pollfd polled[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (;;) {
        if (::poll(polled, 2, -1) < 0 && errno != EINTR)
            return;
        if (polled[1].revents != 0)
            return;
        if (polled[0].revents == 0)
            continue;
        receive(fd, buffer);
        auto quietSince = std::chrono::steady_clock::now();
        // Under a steady stream the loop does not get back to poll(), so the flag is what ends it
        // then. Relaxed order is enough: no other data is passed through the flag.
        while (!m_stopping.load(std::memory_order_relaxed)) {
            const auto now = std::chrono::steady_clock::now();
            if (receive(fd, buffer) > 0)
                quietSince = now;
            else if (now - quietSince >= kKeepReading)
                break;
            else
                std::this_thread::yield(); // a client thread on this processor goes first
        }
    }
}

QString endpoint_text(const QHostAddress& address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

// Reads one batch and returns to the event loop, so that timers get their turn under load.
void SimServer::readPending()
{
    receive(m_fd, m_buffer);
}

// Handles up to kBatch datagrams and returns 0 when none was waiting, by which run_receiver()
// measures the quiet time. The buffer belongs to the calling thread.
int SimServer::receive(int fd, QByteArray& buffer)
{
    int n = 0;
    for (; n < kBatch; ++n) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t got = ::recvfrom(fd, buffer.data(), static_cast<std::size_t>(buffer.size()), 0,
                                       reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return n; // empty, or an ICMP error from a client gone: the socket stays open
        }
        // A view into the buffer, valid until the next recvfrom(), so its log line has to be made
        // within this turn. An empty datagram (got 0) is handled like the rest.
        const QByteArrayView data(buffer.constData(), got);
        const quint16 senderPort = ntohs(peer.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(peer).sin6_port
                                                                    : reinterpret_cast<sockaddr_in&>(peer).sin_port);
        // Taken before the handling, so that the log shows the arrival and not the time of the
        // reply.
        const QDateTime receivedAt = log ? local_clock::now() : QDateTime();
        const QString request = text_codec::decode(data);
        // The request is handled before loss is decided: a command whose reply is dropped has
        // still taken effect, as when a reply is lost on the way.
        std::optional<QString> reply;
        {
            const std::lock_guard lock(m_simLock);
            reply = m_sim.handle(request);
        }
        // Loss and delay come with one receiver only: the main thread's.
        const bool dropped = reply && m_options.loss > 0 && m_random.generateDouble() < m_options.loss;
        // Loss goes first, so only a reply that survived it can meet a full queue. The limit keeps
        // the queue from growing without end when requests come faster than the delay lets replies
        // out.
        const bool full = reply && !dropped && m_options.delayMs > 0 &&
                          static_cast<qsizetype>(m_delayed.size()) >= m_options.maxDelayed;
        if (full)
            ++m_overflows;
        // The sender in words only for the log, after the reply went out;
        // made again only when the sender is not the last one.
        const auto peer_text = [&] {
            // One per thread, so no lock is needed.
            thread_local sockaddr_storage lastPeer{};
            thread_local socklen_t lastLength = 0;
            thread_local QString lastText;
            if (peerLength != lastLength || std::memcmp(&peer, &lastPeer, peerLength) != 0) {
                lastText = endpoint_text(sender_of(peer), senderPort);
                std::memcpy(&lastPeer, &peer, peerLength);
                lastLength = peerLength;
            }
            return lastText;
        };
        const auto log_received = [&](const QString& peerText) {
            QString note;
            if (!reply)
                note = QStringLiteral("not understood, no reply");
            else if (dropped)
                note = QStringLiteral("reply dropped");
            else if (full)
                note = QStringLiteral("reply dropped: %1 delayed replies wait already; %2 dropped so far")
                           .arg(m_options.maxDelayed)
                           .arg(m_overflows);
            return sim_log::line(receivedAt, u"<-", peerText, data, note);
        };
        // These cases are logged at once, as no reply goes out in this turn; the line for a
        // delayed reply follows from answer(). A reply sent now is logged after sending, so that
        // making the text does not hold it up.
        if (!reply || dropped || full || m_options.delayMs > 0) {
            if (log) {
                const QString line = log_received(peer_text());
                const std::lock_guard lock(m_logLock);
                log(line);
            }
            if (!reply || dropped || full)
                continue;
        }
        const QByteArray bytes = text_codec::encode(*reply);
        if (m_options.delayMs > 0) {
            // The delay is the same for all replies, so the queue is in order of due time and its
            // front is the next one due.
            m_delayed.push_back({m_clock.elapsed() + m_options.delayMs, bytes, sender_of(peer), senderPort});
            // A running timer is left alone, since starting it again would put off the replies
            // already waiting. With a delay of 200, arrivals at 1000 and 1050 are due at 1200 and
            // 1250: the timer set by the first fires at 1200, and send_due() sets it for the 50
            // left.
            if (!m_due.isActive())
                m_due.start(m_options.delayMs);
            continue;
        }
        send_to(fd, bytes, peer, peerLength);
        if (log) {
            // Both lines at once, so that another receiver's come before or after them.
            const QString peerText = peer_text();
            // Both texts are made before the lock is taken, so other receivers wait only for the
            // writing.
            const QString in = log_received(peerText);
            const QString out = sim_log::line(local_clock::now(), u"->", peerText, bytes);
            const std::lock_guard lock(m_logLock);
            log(in);
            log(out);
        }
    }
    return n;
}

void SimServer::send_due()
{
    const qint64 now = m_clock.elapsed();
    while (!m_delayed.empty() && m_delayed.front().dueMs <= now) {
        const Delayed d = std::move(m_delayed.front());
        m_delayed.pop_front();
        answer(d.reply, d.to, d.port);
    }
    // The loop stopped at a reply due after now, so the time left is above 0.
    if (!m_delayed.empty())
        m_due.start(static_cast<int>(m_delayed.front().dueMs - now));
}

// Tries again only when a signal interrupted the call. After another error the reply is lost
// without a report, as any datagram can be.
void SimServer::send_to(int fd, const QByteArray& reply, const sockaddr_storage& to, socklen_t length)
{
    while (::sendto(fd, reply.constData(), static_cast<std::size_t>(reply.size()), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&to), length) < 0 &&
           errno == EINTR) { }
}

void SimServer::answer(const QByteArray& reply, const QHostAddress& to, quint16 port)
{
    sockaddr_storage address{};
    const socklen_t length = to_sockaddr(to, port, &address, m_family);
    send_to(m_fd, reply, address, length);
    // No lock here: delayed replies exist with one receiver only, so no other thread is logging.
    if (log)
        log(sim_log::line(local_clock::now(), u"->", endpoint_text(to, port), reply));
}
