#pragma once

// What the console tests share: a window on a temporary settings folder,
// a fixed clock, recorded message boxes and a relay peer on loopback.

#include "console/window/form1.h"
#include "console/window/message_box.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <functional>
#include <memory>

// Records every message box instead of opening it. on_show runs while the
// "box" is open, which is where a test looks at what the operator would see.
class RecordingMessages final : public MessageSink {
public:
    void show(QWidget* parent, const QString& title, const QString& text) override;

    QStringList texts;
    QStringList titles;
    std::function<void(const QString&)> on_show;
};

// A UDP peer on a loopback address: plays the relay server.
class LoopbackPeer {
public:
    explicit LoopbackPeer(const QHostAddress& address = QHostAddress::LocalHost);
    quint16 port() const { return m_socket.localPort(); }
    QHostAddress address() const { return m_socket.localAddress(); }
    // The next datagram, or an empty array when none comes within ms.
    QByteArray next(int ms = 2000);
    // True when nothing arrives within ms.
    bool quiet(int ms = 200);
    // Sends to the console listening on the local port given.
    void send_to(quint16 consolePort, const QByteArray& datagram);

private:
    QUdpSocket m_socket;
};

// A UDP port that was free a moment ago.
quint16 free_udp_port();

// Writes a settings file the way the console stores it (GB18030, CR LF).
void write_setting(const QString& base, const QString& file, const QString& value);
// The raw bytes of a settings file.
QByteArray read_setting(const QString& base, const QString& file);

// Runs the event loop until pred holds or ms pass.
bool wait_for(const std::function<bool()>& pred, int ms = 2000);

// A console started on an empty settings folder and aimed at a loopback
// peer, with the clock at `clock_time` unless a test moves it.
class ConsoleFixture {
public:
    ConsoleFixture();
    ~ConsoleFixture();

    // Starts the console. Settings written into base() beforehand are loaded.
    Form1& start();
    Form1& form() { return *m_form; }
    QString base() const { return m_dir.path(); }
    quint16 console_port() const { return m_consolePort; }

    // A reply from the peer, handled completely by the console.
    void reply(const QByteArray& datagram);
    // The request that the last action sent, as the peer got it.
    QByteArray sent(int ms = 2000) { return peer.next(ms); }

    LoopbackPeer peer;
    std::shared_ptr<RecordingMessages> messages = std::make_shared<RecordingMessages>();
    QDateTime clock_time;
    bool aim_at_peer = true;
    // Aim at this port of 127.0.0.1 instead of the peer (a simulator, say).
    quint16 server_port = 0;
    // Another socket holds the console's local port, so its link stays down.
    bool local_port_held = false;
    // Last changes to the window's options before it is created.
    std::function<void(Form1Options&)> configure;

private:
    QTemporaryDir m_dir;
    quint16 m_consolePort = 0;
    QUdpSocket m_holder;
    std::unique_ptr<Form1> m_form;
};
