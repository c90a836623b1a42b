#pragma once

// What the console tests share: a window on a temporary settings folder,
// a fixed clock, recorded message boxes, and the relay server in the same
// process (a simulated one, silent unless a test lets it answer), or a UDP
// peer for the tests of the real socket.

#include "console/window/form1.h"
#include "simulator/in_process_link.h"
#include "simulator/relay_simulator.h"
#include "support/window_support.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QQueue>
#include <QStringList>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <functional>
#include <memory>

// A UDP peer on a loopback address: plays the relay server for tests of the
// real socket.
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

// Writes a settings file the way the console stores it (GB18030, CR LF).
void write_setting(const QString& base, const QString& file, const QString& value);
// The raw bytes of a settings file.
QByteArray read_setting(const QString& base, const QString& file);

// A console started on an empty settings folder with the clock at
// `clock_time`, on a link to a relay server in the same process. The server
// stays silent, so that a test plays the replies it wants, unless `answering`
// lets the simulated modules in `sim` answer. With `over_udp`, the console
// uses its real UDP socket on a free local port instead, aimed at `peer`.
class ConsoleFixture {
public:
    ConsoleFixture();
    ~ConsoleFixture();

    // Starts the console. Settings written into base() beforehand are loaded.
    Form1& start();
    Form1& form() { return *m_form; }
    QString base() const { return m_dir.path(); }
    InProcessLink& link() { return *m_link; }
    quint16 console_port() const { return m_consolePort; }

    // A reply from the relay server, handled completely by the console.
    void reply(const QByteArray& datagram);
    // The requests sent so far and not yet taken, in order: the next one, or
    // an empty array when there is none.
    QByteArray sent();
    // No request is waiting to be taken (over UDP: none comes within 200 ms).
    bool quiet();

    // The relay server's modules, on the console's clock.
    RelaySimulator sim{[this] { return clock_time; }};
    std::shared_ptr<RecordingMessages> messages = std::make_shared<RecordingMessages>();
    QDateTime clock_time;
    // Store the relay's address (127.0.0.1) and port before starting, as an
    // operator who set them up once would have.
    bool aim_at_server = true;
    // 0: 1080 in process, the peer's port over UDP.
    quint16 server_port = 0;
    // The simulated modules answer requests.
    bool answering = false;
    // Another program holds the console's local port, so its link stays down.
    bool local_port_held = false;
    // The real socket, and the relay server as a UDP peer on 127.0.0.1.
    bool over_udp = false;
    // Where the journal window exports to; empty: the save dialog.
    ExportChooser journal_export;
    // The plan export's choices; empty: taken as they stand, no dialog.
    PlanChoicesAsker plan_choices;
    LoopbackPeer peer;
    // Last changes to the window's options before it is created.
    std::function<void(Form1Options&)> configure;

private:
    QTemporaryDir m_dir;
    quint16 m_consolePort = 0;
    QUdpSocket m_holder;
    std::shared_ptr<InProcessLink> m_link;
    QQueue<QByteArray> m_sent;
    std::unique_ptr<Form1> m_form;
};
