#pragma once

#include "result/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QQueue>
#include <QString>

#include <functional>

class QTimer;

// The console's way to the relay server: one datagram per request out, one
// per reply in. Implementations carry the datagrams (a UDP socket, or a
// simulated server in the same process); this class holds what arrives.
//
// Accepted datagrams wait in a queue and are handed out one at a time from
// the event loop, never inside the transport's own slot, so a handler may open
// a modal box (a nested event loop) without stalling the transport. While the
// link is held, nothing is handed out; what arrives meanwhile waits, in
// arrival order. Whether a datagram comes from the server is asked again when
// it is handed out, against the server the link is aimed at then.
class Link : public QObject {
    Q_OBJECT
public:
    // Beyond this many waiting datagrams the oldest are dropped.
    static constexpr qsizetype kMaxQueued = 4096;
    // At most this many datagrams are handed out before the event loop gets
    // its turn again, so that a flood cannot stall the window.
    static constexpr int kBatch = 256;

    // Why a datagram that arrived was not handed out.
    enum class Refusal { OtherSender, QueueFull };
    Q_ENUM(Refusal)

    using Clock = std::function<QDateTime()>;

    explicit Link(QObject* parent = nullptr);
    ~Link() override;

    // Closes the link if it is open, aims it at host and port, and opens it.
    virtual void reopen(const QString& host, qint64 port) = 0;
    // The link is open.
    virtual bool ready() const = 0;
    virtual quint16 localPort() const = 0;
    // Why the last reopen could not open the link; empty after one that did.
    virtual QString bindError() const = 0;

    // Sends one datagram: done when it went out, or when it waits for a name
    // being looked up; else why it did not, for the operator. Each failure is
    // told once: one known before send returns in its result only, one found
    // later (the lookup's answer) through sendFailed only.
    virtual Result<void> send(const QByteArray& datagram) = 0;

    // While held, no datagram is handed out: a handler that opens a modal box
    // holds the link so that no reply is handled inside it. Holds nest.
    void hold();
    void release();

    // Datagrams waiting to be handed out (or still to be checked, where an
    // implementation holds arrivals back), and those dropped so far to keep
    // them within the limit.
    qsizetype queued() const { return m_queue.size() + unchecked(); }
    qint64 dropped() const { return m_dropped; }

    // The clock that stamps what is sent and what arrives.
    void set_clock(Clock clock) { m_clock = std::move(clock); }

signals:
    // One accepted datagram from the server, handed out; `arrived` is when it
    // came in, before it waited in the queue.
    void datagramReceived(const QByteArray& datagram, const QDateTime& arrived);
    // One datagram went out to the server.
    void datagramSent(const QByteArray& datagram, const QDateTime& at);
    // A datagram that arrived was not handed out.
    void datagramRefused(Link::Refusal why);
    // A datagram that send() took could not go out after all; emitted from
    // the event loop or from reopen(), never inside send().
    void sendFailed(const QString& message);

protected:
    // Whether a datagram from sender (the address as the transport wrote it
    // in accept), about to be handed out, still comes from the server; Wait
    // while that cannot be told yet (call resume() once it can).
    enum class Admission { Admit, Refuse, Wait };
    virtual Admission admit(const QString& sender)
    {
        (void)sender;
        return Admission::Admit;
    }
    void resume();

    // For implementations: a datagram from the server came in (from sender,
    // where the transport has addresses); one from another sender was
    // refused (or one dropped from a queue of their own, QueueFull); a
    // datagram went out.
    void accept(const QByteArray& datagram, const QString& sender = {});
    // As accept, but handed out at once, in the caller's turn, when nothing
    // waits before it and the link is not held: for a transport whose
    // owner opens no box in its handlers.
    void accept_now(const QByteArray& datagram);
    void refuse(Refusal why);
    void went_out(const QByteArray& datagram);
    QDateTime stamp() const; // now, by the clock

    // The operator's words for a datagram that did not go out, the same for
    // every transport: the link is not open, the remote port is out of
    // range, the host has no address, the system refused it (why).
    static QString not_open_text(quint16 localPort);
    static QString bad_port_text(qint64 port);
    static QString unresolved_text(const QString& host);
    static QString send_failed_text(const QString& why);
    // Why a bind failed (an errno value), in the words Qt's sockets use.
    static QString bind_text(int error);
    // Why a datagram did not go out (an errno value), in the same words.
    static QString send_error_text(int error);
    // Arrivals an implementation holds back before accepting them.
    virtual qsizetype unchecked() const { return 0; }

private:
    struct Arrival {
        QByteArray datagram;
        QDateTime at;
        QString sender;
    };
    void deliver();
    void postDelivery();

    Clock m_clock;
    QQueue<Arrival> m_queue;
    qint64 m_dropped = 0;
    QTimer* m_delivery;
    bool m_delivering = false;
    int m_holds = 0;
};
