#pragma once

#include "console/settings/settings_session.h"
#include "console/settings/settings_store.h"
#include "protocol/form_state.h"
#include "protocol/frame.h"
#include "protocol/host_lookup.h"
#include "protocol/text_codec.h"

#include <QDateTime>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class DatagramLink;
class MessageSink;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;

// What the production console fixes, open to tests.
struct Form1Options {
    quint16 localPort = 59992;
    // The folder that holds the settings folder sys; empty: chosen by
    // settings::choose_base from the two folders below.
    QString settingsBase;
    QString programFolder; // empty: the folder that holds the program
    QString perUserFolder; // empty: the per-user application data folder
    std::function<QDateTime()> clock; // empty: the local clock
    std::shared_ptr<MessageSink> messages; // null: modal message boxes
    std::function<QString()> localAddress; // null: from the network interfaces
    QString defaultServer = QString::fromLatin1(settings::kDefaultServer);
    // The system calls that write the settings files; null: the system's own.
    std::shared_ptr<settings::DiskIo> disk;
    // How the relay server's host name is looked up; empty: QHostInfo.
    HostLookup hostLookup;
    // The character set of the wire and the settings files, which start-up
    // checks Qt has; tests name one it lacks.
    QByteArray textCharset = text_codec::kCharset;
};

// The console's only window. It owns every control, the FormState record and
// the link; the subsystems attach their handlers to its controls.
class Form1 : public QWidget {
    Q_OBJECT
public:
    static QString title();

    explicit Form1(Form1Options options = {}, QWidget* parent = nullptr);
    ~Form1() override;

    FormState state;

    // Groups.
    QGroupBox* Frame_kt = nullptr;
    QGroupBox* Frametv = nullptr;
    QGroupBox* Frametm = nullptr;
    QGroupBox* Framead = nullptr;
    QGroupBox* Frame1 = nullptr;
    QGroupBox* Framewb = nullptr;

    // Account.
    QLineEdit* idtext = nullptr;
    QLineEdit* kytext = nullptr;
    QLineEdit* nkytext = nullptr;
    QLineEdit* nkytext2 = nullptr;
    QPushButton* commandbutton_dl = nullptr;
    QPushButton* command_gm = nullptr;
    QLabel* Label_dl = nullptr;

    // Switch panel.
    std::array<QPushButton*, 8> Command_F{};
    std::array<QPushButton*, 8> Command_n{};
    std::array<QPushButton*, 8> Command_off{};
    std::array<QLabel*, 8> Labeljk{};
    QPushButton* Command_CX = nullptr;
    QPushButton* Command_ONALL = nullptr;
    QPushButton* Command_OFFALL = nullptr;

    // Link and data boxes.
    QLineEdit* seriptext = nullptr;
    QLineEdit* serprotext = nullptr;
    QLabel* LabelIP = nullptr;
    QPushButton* Command1 = nullptr;
    QPlainTextEdit* texttx = nullptr;
    QPlainTextEdit* Textrx = nullptr;

    // Timer group.
    QLabel* Labeltm = nullptr;
    QLabel* Labelwk = nullptr;
    std::array<QLineEdit*, 4> Texth{};
    std::array<QLineEdit*, 4> Textm{};
    std::array<QCheckBox*, 4> Checkkg{};
    QPushButton* Commandup = nullptr;
    QPushButton* Commandcx = nullptr;
    QPushButton* Commandws = nullptr;
    QPushButton* Commandcopy = nullptr;
    QPushButton* Commandnt = nullptr;
    QPushButton* Commanddn = nullptr;
    QPushButton* Commandtmrst = nullptr;
    QPushButton* Commandon = nullptr;
    QPushButton* Commandoff = nullptr;
    QPushButton* Commandfs = nullptr;
    QPushButton* Commandds = nullptr;
    std::array<QRadioButton*, 8> Optionkg{};
    QTimer* Timertm = nullptr;

    // Analog channels.
    std::array<QLineEdit*, 8> Textadda{};
    std::array<QLineEdit*, 8> Textcs{};
    std::array<QLineEdit*, 8> Textbl{};
    std::array<QLineEdit*, 8> Textadname{};
    std::array<QLineEdit*, 8> Textjg{};

    // External inputs.
    std::array<QLabel*, 8> Labelwb{};

    // Remote.
    std::array<QRadioButton*, 2> Option_tv{};
    std::array<QRadioButton*, 2> Option_kt{};
    std::array<QPushButton*, 30> Commandtv{};
    std::array<QPushButton*, 8> command_ac{};
    QLabel* Label_wd = nullptr;
    QLabel* Label_sd = nullptr;
    std::array<QRadioButton*, 5> Optionrm{};

    DatagramLink* Winsock1 = nullptr;

    // Shared procedures of the window.

    // Builds, shows and sends the request frame from the FormState fields.
    void data_rx();
    // The link is open.
    bool link_ready() const;
    // The link test of the command handlers: false, after telling the
    // operator, when the link is not open.
    bool require_link();
    void reopen_link();
    // Shows a frame built outside data_rx in the sent-data box, masked.
    void show_sent(const frame::Fields& fields);
    // Sends a frame as one datagram. Returns the empty text, or why it did
    // not go out, for report_send.
    QString transmit(const QString& frameText);
    void report_send(const QString& error);
    // A modal message; no reply is handled while it is open.
    void message(const QString& text);
    // Something the console could not do that is not the operator's doing
    // (a settings file it could not write, a port it could not bind): told
    // once, as soon as no other handler runs.
    void report_problem(const QString& text);

    // One reply from the relay server, handled completely: what the link
    // calls for each datagram it accepts.
    void receive(const QByteArray& datagram);

    QDateTime now() const;
    settings::SettingsSession& settings() { return *m_settings; }
    QString default_server() const { return m_options.defaultServer; }

signals:
    // A reply has been handled completely.
    void replyHandled();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build_controls();
    void start_up();
    void tick();
    void show_local_address();
    void on_reply(const QString& text);
    void flush_problems();

    Form1Options m_options;
    std::unique_ptr<settings::SettingsSession> m_settings;
    QStringList m_problems;
    bool m_textUsable = true;
    bool m_shown = false;
    QTimer* m_problemTimer = nullptr;
};
