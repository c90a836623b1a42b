#include "protocol/host_lookup.h"

#include "protocol/socket_address.h"

#include <QMetaObject>
#include <QObject>
#include <QUrl>

#include <cstring>

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <netdb.h>
#include <sys/socket.h>

namespace {

// Where the lookup's thread hands its answer: the receiver, while it lives.
struct Handoff {
    std::mutex lock;
    QObject* receiver = nullptr;
};

// Lives in the context's thread, as its child; forgets the hand-off when it
// goes.
class Receiver final : public QObject {
public:
    Receiver(QObject* context, std::shared_ptr<Handoff> handoff) : QObject(context), m_handoff(std::move(handoff))
    {
        m_handoff->receiver = this;
    }
    ~Receiver() override
    {
        const std::lock_guard<std::mutex> guard(m_handoff->lock);
        m_handoff->receiver = nullptr;
    }

private:
    std::shared_ptr<Handoff> m_handoff;
};

HostAddresses resolve(const QByteArray& name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (rc != 0)
        return {{}, QString::fromLocal8Bit(::gai_strerror(rc))};
    HostAddresses answer;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        sockaddr_storage s{};
        std::memcpy(&s, a->ai_addr, a->ai_addrlen);
        const QString text = SocketAddress::from_system(s, a->ai_addrlen).host_text();
        if (!text.isEmpty() && !answer.addresses.contains(text))
            answer.addresses << text;
    }
    ::freeaddrinfo(found);
    if (answer.addresses.isEmpty())
        answer.error = QStringLiteral("no address");
    return answer;
}

// A name as the resolver takes it: an international one in its ASCII form.
QByteArray ace(const QString& host)
{
    const QByteArray a = QUrl::toAce(host);
    return a.isEmpty() ? host.toUtf8() : a;
}

// Qt owns the queued call's slot object and frees it once it has run; the
// analyser does not follow it.
// NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
void look_up(const QString& host, QObject* context, std::function<void(const HostAddresses&)> done)
{
    auto handoff = std::make_shared<Handoff>();
    new Receiver(context, handoff); // a child of context, deleted once answered
    std::thread([handoff, name = ace(host), done = std::move(done)]() mutable {
        HostAddresses answer = resolve(name);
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
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)

} // namespace

HostLookup system_host_lookup()
{
    return &look_up;
}

QString preferred_address(const QStringList& addresses)
{
    for (const QString& a : addresses) {
        if (const auto s = SocketAddress::from_text(a); s && s->is_ipv4())
            return a;
    }
    return addresses.isEmpty() ? QString() : addresses.first();
}
