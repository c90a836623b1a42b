#pragma once

#include "console/journal/journal_window.h"
#include "console/trend/trend_window.h"
#include "console/window/services.h"
#include "protocol/form_state.h"
#include "protocol/host_lookup.h"
#include "protocol/text_codec.h"
#include "settings/settings_session.h"
#include "settings/settings_store.h"

#include <QDateTime>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class AccountPanel;
class AnalogPanel;
class DataBoxes;
class JournalWindow;
class Link;
class LinkPanel;
class MessageSink;
class QLabel;
class QTimer;
class RemotePanel;
class SchedulePanel;
class Sender;
class SettingsBinding;
class SwitchPanel;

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
    // How the relay server's host name is looked up (by the UDP link);
    // empty: the system's resolver, on a thread of its own.
    HostLookup hostLookup;
    // The character set of the wire and the settings files, which start-up
    // checks Qt has; tests name one it lacks.
    QByteArray textCharset = text_codec::kCharset;
    std::shared_ptr<Link> link; // null: the UDP socket on localPort
    // Where the traffic journal is exported to: a save dialog.
    ExportChooser journalExportFile = &choose_export_file;
    // Where the journal window's "保存到结果库" writes: NORVIK_STORE, else
    // the user's store, as norvik-cli.
    QString resultsStore = store::chosen_location();
    // How long closing the window waits for a save still being written.
    std::chrono::milliseconds saveAtClose{10000};
    // The journal's plan export asks for its choices: a dialog.
    PlanChoicesAsker journalPlanChoices = &ask_plan_choices;
    // Where the trend window exports to: a save dialog.
    TrendChooser trendExportFile = &choose_trend_file;
    // The trend window's chart plugin; empty: beside the program, or where
    // the package installs it.
    QString trendChartPlugin;
};

// The console's only window. It composes the rooms (one per panel, each
// owning its controls), owns the FormState record and the link, runs
// start-up and the clock, and handles each reply by calling the rooms'
// display steps in order. What one room needs of another is handed to it
// here, when the room is made.
class Form1 final : public QWidget, private Services {
    Q_OBJECT
public:
    static QString title();

    explicit Form1(Form1Options options = {}, QWidget* parent = nullptr);
    ~Form1() override;

    // The record that travels between requests and replies.
    FormState& state() override { return m_state; }
    // The link to the relay server (Winsock1).
    Link& link() { return *m_link; }
    // Every request and reply since start-up, and its window "通信记录"
    // (opened from either data box's context menu, or with Ctrl+L).
    journal::Journal& journal() { return *m_journal; }
    void open_journal();
    // The values over time (trend::Trend, kept since start-up) and their
    // window "曲线" (from either data box's context menu, or Ctrl+T); null
    // until first opened.
    const trend::Trend& trend() const { return *m_trend; }
    void open_trend();
    TrendWindow* trend_window() const { return m_trendWindow; }

    // The window's shared procedures (the sender's, for the handlers).
    void data_rx();
    bool link_ready() const;
    bool require_link();

    // One reply from the relay server, handled completely: what the link
    // hands the window for each datagram it accepts.
    void receive(const QByteArray& datagram);

signals:
    // A reply has been handled completely.
    void replyHandled();

protected:
    void showEvent(QShowEvent* event) override;
    // Closing while a save to the results store is being written waits for
    // it, at most saveAtClose, and then closes.
    void closeEvent(QCloseEvent* event) override;

private:
    // Services: what the rooms share.
    Sender& sender() override { return *m_sender; }
    void message(const QString& text) override;

    QDateTime now() const;
    void start_up();
    void reopen_link();
    void tick();
    // Runs a step that opens a box or a dialog: the link and the clock wait
    // until it returns.
    void held(const std::function<void()>& step);
    void on_reply(const QString& text);
    // Something the console could not do that is not the operator's doing
    // (a settings file it could not write, a port it could not bind): told
    // once, as soon as no other handler runs.
    void report_problem(const QString& text);
    void flush_problems();

    Form1Options m_options;
    FormState m_state;
    std::shared_ptr<Link> m_link;
    std::unique_ptr<Sender> m_sender;
    std::unique_ptr<journal::Journal> m_journal;
    JournalWindow* m_journalWindow = nullptr;
    std::unique_ptr<trend::Trend> m_trend;
    TrendWindow* m_trendWindow = nullptr;
    QDateTime m_arrived; // of the reply being handled
    std::unique_ptr<settings::SettingsSession> m_settings;
    QLabel* m_clockLabel = nullptr;
    QTimer* m_clock = nullptr;
    AccountPanel* m_account = nullptr;
    SwitchPanel* m_switches = nullptr;
    LinkPanel* m_linkPanel = nullptr;
    DataBoxes* m_dataBoxes = nullptr;
    SchedulePanel* m_schedule = nullptr;
    AnalogPanel* m_analog = nullptr;
    RemotePanel* m_remote = nullptr;
    std::unique_ptr<SettingsBinding> m_binding;
    QStringList m_problems;
    bool m_shown = false;
    enum class Closing { No, AfterSaves, Now } m_closing = Closing::No;
    int m_holds = 0;
    bool m_tickWaiting = false;
    QTimer* m_problemTimer = nullptr;
};
