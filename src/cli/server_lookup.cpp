/*
 * Turns a host into address text, either by parsing a literal address on the spot or by running
 * the blocking resolver on a detached thread. That thread and a receiver object owned by the
 * caller's context share one small locked record. The answer travels back as an event queued to
 * the receiver, so the callback runs in the context's thread, and destroying the context cuts the
 * path.
 */
#include "cli/server_lookup.h"

#include <QMetaObject>
#include <QObject>
#include <QUrl>

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace cli {

namespace {

QString address_text(int family, const void* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(family, address, text, sizeof text) == nullptr)
        return {};
    return QString::fromLatin1(text);
}

// Where the lookup's thread hands its answer: the receiver, while it lives.
struct Handoff {
    std::mutex lock;
    QObject* receiver = nullptr;
};

// Lives in the context's thread; forgets the hand-off when it goes.
class Receiver final : public QObject {
public:
    Receiver(QObject* context, std::shared_ptr<Handoff> handoff) : QObject(context), m_handoff(std::move(handoff))
    {
        // Needs no lock, because the lookup's thread starts only after this constructor has
        // returned.
        m_handoff->receiver = this;
    }
    ~Receiver() override
    {
        // Waits while the lookup's thread is posting its answer, so the receiver can't vanish
        // between that thread's null check and its post.
        const std::lock_guard<std::mutex> guard(m_handoff->lock);
        m_handoff->receiver = nullptr;
    }

private:
    std::shared_ptr<Handoff> m_handoff;
};

ServerAddress resolve(const QByteArray& name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, so that the resolver doesn't list each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (rc != 0)
        return {{}, QString::fromLocal8Bit(::gai_strerror(rc))};
    QString v4;
    QString v6;
    // Stops at the first IPv4 address and keeps the first IPv6 one met before it: for a list of
    // v6, v6, v4 the result is the v4.
    for (const addrinfo* a = found; a != nullptr && v4.isEmpty(); a = a->ai_next) {
        if (a->ai_family == AF_INET)
            v4 = address_text(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
        else if (a->ai_family == AF_INET6 && v6.isEmpty())
            v6 = address_text(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    }
    ::freeaddrinfo(found);
    if (v4.isEmpty() && v6.isEmpty())
        return {{}, QStringLiteral("no address")};
    return {v4.isEmpty() ? v6 : v4, {}};
}

// A name as the resolver takes it: an international one in its ASCII form.
QByteArray ace(const QString& host)
{
    // toAce gives an empty result for a name it can't convert; the resolver then gets the name as
    // UTF-8 and reports the error itself.
    const QByteArray a = QUrl::toAce(host);
    return a.isEmpty() ? host.toUtf8() : a;
}

} // namespace

QString literal_address(const QString& host)
{
    // Characters outside Latin-1 are replaced here, so such a name fails both parses and counts as
    // no literal.
    const QByteArray h = host.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, h.constData(), &v4) == 1)
        return address_text(AF_INET, &v4);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, h.constData(), &v6) == 1)
        return address_text(AF_INET6, &v6);
    return {};
}

void look_up_server(const QString& host, QObject* context, std::function<void(const ServerAddress&)> done)
{
    auto handoff = std::make_shared<Handoff>();
    new Receiver(context, handoff); // a child of context
    std::thread([handoff, name = ace(host), done = std::move(done)]() mutable {
        ServerAddress answer = resolve(name);
        // Held until the event is posted. An event already queued is discarded by Qt if the
        // receiver is destroyed before it runs.
        const std::lock_guard<std::mutex> guard(handoff->lock);
        QObject* receiver = handoff->receiver;
        if (receiver == nullptr)
            return;
        QMetaObject::invokeMethod(
            receiver,
            [receiver, done = std::move(done), answer = std::move(answer)] {
                receiver->deleteLater();
                done(answer);
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace cli
