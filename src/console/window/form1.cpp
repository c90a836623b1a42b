#include "console/window/form1.h"

#include "console/account/account_panel.h"
#include "console/analog/analog_panel.h"
#include "console/journal/journal_window.h"
#include "console/remote/remote_panel.h"
#include "console/schedule/schedule_panel.h"
#include "console/settings/settings_binding.h"
#include "console/switches/switch_panel.h"
#include "console/trend/trend_window.h"
#include "console/window/clock_text.h"
#include "console/window/data_boxes.h"
#include "console/window/layout.h"
#include "console/window/link_panel.h"
#include "console/window/local_address.h"
#include "console/window/message_box.h"
#include "console/window/sender.h"
#include "console/window/window_style.h"
#include "network/udp_link.h"
#include "protocol/link.h"
#include "protocol/local_clock.h"
#include "protocol/port_text.h"
#include "protocol/reply.h"
#include "protocol/text_codec.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QShortcut>
#include <QTimer>

QString Form1::title()
{
    return QStringLiteral("Norvik综合功能测试软件");
}

Form1::Form1(Form1Options options, QWidget* parent) : QWidget(parent), m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = [] { return local_clock::now(); };
    if (!m_options.messages)
        m_options.messages = std::make_shared<ModalMessageBox>();
    if (!m_options.localAddress)
        m_options.localAddress = &local_ipv4_address;
    m_settings = std::make_unique<settings::SettingsSession>(
        settings::where_to_keep(m_options.settingsBase, m_options.programFolder, m_options.perUserFolder),
        m_options.disk.get(), [this](const QString& text) { report_problem(text); });

    setWindowTitle(title());
    apply_window_style(this);

    // The window's groups and clock label, then each room in its groups.
    const layout::Built own(layout::Room::Window, this, {});
    layout::Groups groups;
    for (const char* name : {"Frame_kt", "Frametv", "Frametm", "Framead", "Frame1", "Framewb"})
        groups.insert(QString::fromLatin1(name), own.take<QGroupBox>(name));
    m_clockLabel = own.take<QLabel>("Labeltm");
    // The rooms are made in the window's order, which is also its tab order:
    // what a room needs of one made after it, it reaches through a call.
    const auto selectedSwitch = [this] { return m_schedule->selected_switch(); };
    const auto resetAcCaption = [this] { m_remote->reset_ac_caption(); };
    m_account = new AccountPanel(this, groups, *this, this);
    m_switches = new SwitchPanel(this, groups, *this, *m_account, selectedSwitch, this);
    m_linkPanel = new LinkPanel(this, groups, *this, m_options.localAddress, this);
    m_dataBoxes = new DataBoxes(this, groups, this);
    m_schedule = new SchedulePanel(this, groups, *this, resetAcCaption, this);
    m_analog = new AnalogPanel(this, groups, this);
    m_remote = new RemotePanel(this, groups, *this, *m_account, this);
    m_linkPanel->set_text(settings::Box::Server, -1, m_options.defaultServer);

    // Problems found while no box may open (start-up, a change handler) are
    // told from the event loop.
    m_problemTimer = new QTimer(this);
    m_problemTimer->setSingleShot(true);
    m_problemTimer->setInterval(0);
    connect(m_problemTimer, &QTimer::timeout, this, &Form1::flush_problems);

    m_clock = new QTimer(this);
    m_clock->setObjectName(QStringLiteral("Timertm"));
    connect(m_clock, &QTimer::timeout, this, &Form1::tick);

    m_link =
        m_options.link ? m_options.link : std::make_shared<UdpLink>(m_options.localPort, nullptr, m_options.hostLookup);
    m_link->setObjectName(QStringLiteral("Winsock1"));
    m_link->set_clock(m_options.clock);
    Sender::Hooks sending;
    sending.clock = m_options.clock;
    sending.show = [this](const QString& text) { m_dataBoxes->show_sent(text); };
    sending.message = [this](const QString& text) { message(text); };
    sending.beforeRequest = [this] {
        m_account->request_sent();
        m_remote->reset_ac_caption();
    };
    sending.afterRequest = [this] { m_switches->request_sent(); };
    m_sender = std::make_unique<Sender>(m_state, *m_link, std::move(sending));
    // The journal hears the link before the reply steps run, so a reply is
    // journaled before any message box it opens.
    m_journal = std::make_unique<journal::Journal>(m_options.clock);
    m_journal->listen(*m_link);
    connect(m_dataBoxes, &DataBoxes::journalRequested, this, &Form1::open_journal);
    auto* journalKey = new QShortcut(DataBoxes::kJournalKey, this);
    connect(journalKey, &QShortcut::activated, this, &Form1::open_journal);
    m_trend = std::make_unique<trend::Trend>();
    m_trend->listen(*m_journal);
    connect(m_dataBoxes, &DataBoxes::trendRequested, this, &Form1::open_trend);
    auto* trendKey = new QShortcut(DataBoxes::kTrendKey, this);
    connect(trendKey, &QShortcut::activated, this, &Form1::open_trend);
    connect(m_link.get(), &Link::datagramReceived, this, [this](const QByteArray& datagram, const QDateTime& arrived) {
        m_arrived = arrived;
        receive(datagram);
        m_arrived = QDateTime();
    });
    // Requests that waited for a host name and could not go out: told from
    // the event loop, never from inside the lookup's answer or a socket slot.
    connect(m_link.get(), &Link::sendFailed, this, &Form1::report_problem);

    // The server address and port reopen the link before they are stored.
    connect(m_linkPanel, &LinkPanel::addressChanged, this, &Form1::reopen_link);
    m_binding = std::make_unique<SettingsBinding>(*m_settings, settings::all_keys(m_options.defaultServer),
                                                  QList<SettingBoxes*>{m_account, m_linkPanel, m_analog});

    start_up();
}

Form1::~Form1()
{
    delete m_journalWindow; // before the journal it shows
    delete m_trendWindow;
}

void Form1::start_up()
{
    // Without the text codec every request would go out empty and every save
    // would write only a line end: neither happens, and the operator is told.
    if (!text_codec::usable(m_options.textCharset.constData())) {
        m_settings->refuse_saves();
        m_sender->refuse_all(tr("系统缺少%1文字编码，数据没有发出。").arg(QString::fromLatin1(m_options.textCharset)));
        report_problem(tr("系统缺少%1文字编码，中文无法转换。为免发出空数据、写坏设置文件，"
                          "本次运行不发送任何数据，也不保存设置。")
                           .arg(QString::fromLatin1(m_options.textCharset)));
    }
    // 1. The settings folder.
    m_settings->folder_step();
    // 2.
    m_state.rm = QStringLiteral("00");
    // 3. Every settings file exists.
    m_settings->ensure(m_options.defaultServer);
    // 4.-8. Stored values into their boxes; each box that changes stores itself again.
    m_binding->load(m_state);
    // What the settings steps could not do, in one message.
    m_settings->end_start_up();
    // 9.
    reopen_link();
    if (!m_link->ready())
        report_problem(tr("本机端口%1无法打开：%2\n"
                          "可能有其他程序正在使用这个端口。链接没有打开，各项控制命令无法发送；"
                          "关闭占用端口的程序后，修改目标IP或目标端口即可重新打开链接。")
                           .arg(m_link->localPort())
                           .arg(m_link->bindError()));
    // 10. The day shown by the timer group.
    m_schedule->start(now());
    // 11. The clock.
    m_clock->start(100);
    // 12. Switch 1 in the timer group: the schedule room starts so.
    // 13.
    m_linkPanel->show_local_address();
}

QDateTime Form1::now() const
{
    return m_options.clock();
}

void Form1::tick()
{
    // A tick that comes while a box is open waits for the handler that
    // opened it, as every other event does.
    if (m_holds > 0) {
        m_tickWaiting = true;
        return;
    }
    m_clockLabel->setText(clock_caption(now()));
}

void Form1::held(const std::function<void()>& step)
{
    ++m_holds;
    m_link->hold();
    step();
    m_link->release();
    if (--m_holds == 0 && m_tickWaiting) {
        m_tickWaiting = false;
        tick();
    }
}

bool Form1::link_ready() const
{
    return m_link->ready();
}

bool Form1::require_link()
{
    return m_sender->require_link();
}

void Form1::reopen_link()
{
    m_link->reopen(m_linkPanel->host(), port_from_text(m_linkPanel->port_text()));
}

void Form1::data_rx()
{
    m_sender->request();
}

void Form1::message(const QString& text)
{
    // No status query of the trend window goes out while a box is open.
    if (m_trendWindow)
        m_trendWindow->stop_auto_query(QStringLiteral("弹出了提示框，自动查询已停止"));
    // The box is part of the handler that opens it: no reply is handled and
    // the clock does not tick while it is open.
    held([&] { m_options.messages->show(this, title(), text); });
}

void Form1::open_journal()
{
    if (!m_journalWindow) {
        JournalWindow::Hooks hooks;
        hooks.choose = m_options.journalExportFile;
        hooks.choices = m_options.journalPlanChoices;
        hooks.message = [this](const QString& text) { message(text); };
        hooks.held = [this](const std::function<void()>& step) { held(step); };
        hooks.calibration = [this] { return m_analog->calibration(); };
        hooks.store = m_options.resultsStore;
        hooks.account = [this] { return m_account->account(); };
        hooks.password = [this] { return m_account->password(); };
        m_journalWindow = new JournalWindow(*m_journal, std::move(hooks), this);
    }
    m_journalWindow->show();
    m_journalWindow->raise();
    m_journalWindow->activateWindow();
}

void Form1::open_trend()
{
    if (!m_trendWindow) {
        TrendWindow::Hooks hooks;
        hooks.choose = m_options.trendExportFile;
        hooks.message = [this](const QString& text) { message(text); };
        hooks.held = [this](const std::function<void()>& step) { held(step); };
        hooks.query_status = [this] { m_switches->query_status(); };
        hooks.link_ready = [this] { return link_ready(); };
        hooks.channel_names = [this] { return m_analog->channel_names(); };
        hooks.chartPlugin = m_options.trendChartPlugin;
        m_trendWindow = new TrendWindow(*m_trend, *m_journal, std::move(hooks), this);
    }
    m_trendWindow->show();
    m_trendWindow->raise();
    m_trendWindow->activateWindow();
}

void Form1::report_problem(const QString& text)
{
    if (text.isEmpty() || m_problems.contains(text))
        return;
    m_problems.append(text);
    if (m_shown)
        m_problemTimer->start();
}

void Form1::flush_problems()
{
    while (!m_problems.isEmpty())
        message(m_problems.takeFirst());
}

void Form1::closeEvent(QCloseEvent* event)
{
    if (m_closing == Closing::No && m_journalWindow && m_journalWindow->saving()) {
        m_closing = Closing::AfterSaves;
        m_journalWindow->after_saves(m_options.saveAtClose, [this] {
            m_closing = Closing::Now;
            QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection); // after the saving slot has returned
        });
    }
    if (m_closing == Closing::AfterSaves) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void Form1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    if (!m_problems.isEmpty())
        m_problemTimer->start();
}

void Form1::receive(const QByteArray& datagram)
{
    on_reply(text_codec::decode(datagram));
}

void Form1::on_reply(const QString& text)
{
    m_dataBoxes->show_reply(text);
    const reply::Reply r = reply::parse(text);
    reply::take(m_state, r); // Data, then the five fields
    m_account->show_result(r);
    m_switches->show_status(r);
    m_remote->show_ac_state(r);
    m_schedule->show_schedule(r);
    m_analog->show_analog(r);
    if (r.has_status_block()) { // the analog boxes are read only for a reply the trend draws
        const cli::Calibration c = m_analog->calibration();
        m_trend->add_status(r, (m_arrived.isValid() ? m_arrived : now()).toMSecsSinceEpoch(), c.offset, c.ratio);
    }
    emit replyHandled();
}
