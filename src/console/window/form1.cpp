#include "console/window/form1.h"

#include "console/account/account_panel.h"
#include "console/analog/analog_panel.h"
#include "console/remote/remote_panel.h"
#include "console/schedule/schedule_panel.h"
#include "console/settings/settings_binding.h"
#include "console/settings/settings_store.h"
#include "console/switches/switch_panel.h"
#include "console/window/clock_text.h"
#include "console/window/colours.h"
#include "console/window/layout.h"
#include "console/window/local_address.h"
#include "console/window/message_box.h"
#include "console/window/typing_limit.h"
#include "protocol/link.h"
#include "protocol/port_text.h"
#include "protocol/reply.h"
#include "protocol/text_codec.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QTimer>

namespace {

using Widgets = QHash<QString, QWidget*>;

template <class W>
W* control_of(const Widgets& all, const QString& name, int index = -1)
{
    const QString key = layout::object_name(name, index);
    auto* w = qobject_cast<W*>(all.value(key));
    if (!w)
        qFatal("layout has no control %s of the expected kind", qPrintable(key));
    return w;
}

template <class W, std::size_t N>
void find_all(std::array<W*, N>& into, const Widgets& all, const char* name)
{
    for (std::size_t k = 0; k < N; ++k)
        into[k] = control_of<W>(all, QString::fromLatin1(name), static_cast<int>(k));
}

QColor colour_of(layout::Colour c, const QPalette& system)
{
    switch (c) {
    case layout::Colour::Black:
        return QColor(0, 0, 0);
    case layout::Colour::DarkBlue:
        return QColor(0, 0, 192);
    case layout::Colour::Yellow:
        return QColor(255, 255, 0);
    case layout::Colour::ScrollBar:
        return system.color(QPalette::Active, QPalette::Midlight);
    case layout::Colour::ActiveTitle:
        return system.color(QPalette::Active, QPalette::Highlight);
    case layout::Colour::Default:
        break;
    }
    return {};
}

QWidget* make_control(const layout::Control& c, QWidget* parent)
{
    switch (c.kind) {
    case layout::Kind::Group:
        return new QGroupBox(c.text, parent);
    case layout::Kind::Label: {
        auto* l = new QLabel(c.text, parent);
        l->setWordWrap(true); // a caption longer than its label goes on to the next line
        l->setAlignment(c.centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
        return l;
    }
    case layout::Kind::Button:
        return new QPushButton(c.text, parent);
    case layout::Kind::LineEdit: {
        auto* e = new QLineEdit(parent);
        if (c.masked)
            e->setEchoMode(QLineEdit::Password);
        e->setText(c.text);
        if (c.maxLength > 0)
            limit_typing(e, c.maxLength); // what is typed, never what the program sets
        return e;
    }
    case layout::Kind::MultiLine:
        return new QPlainTextEdit(c.text, parent);
    case layout::Kind::CheckBox:
        return new QCheckBox(c.text, parent);
    case layout::Kind::Option: {
        auto* o = new QRadioButton(c.text, parent);
        o->setChecked(c.selected);
        return o;
    }
    }
    return nullptr;
}

} // namespace

QString Form1::title()
{
    return QStringLiteral("Norvik综合功能测试软件");
}

Form1::Form1(Form1Options options, QWidget* parent) : QWidget(parent), m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = [] { return QDateTime::currentDateTime(); };
    if (!m_options.messages)
        m_options.messages = std::make_shared<ModalMessageBox>();
    if (!m_options.localAddress)
        m_options.localAddress = &local_ipv4_address;
    m_settings = std::make_unique<settings::SettingsSession>(
        settings::where_to_keep(m_options.settingsBase, m_options.programFolder, m_options.perUserFolder),
        m_options.disk.get(), [this](const QString& text) { report_problem(text); });

    setWindowTitle(title());
    build_controls();
    seriptext->setText(m_options.defaultServer);

    // Problems found while no box may open (start-up, a change handler) are
    // told from the event loop.
    m_problemTimer = new QTimer(this);
    m_problemTimer->setSingleShot(true);
    m_problemTimer->setInterval(0);
    connect(m_problemTimer, &QTimer::timeout, this, &Form1::flush_problems);

    Timertm = new QTimer(this);
    Timertm->setObjectName(QStringLiteral("Timertm"));
    connect(Timertm, &QTimer::timeout, this, &Form1::tick);

    Winsock1 = new DatagramLink(m_options.localPort, this, m_options.hostLookup);
    Winsock1->setObjectName(QStringLiteral("Winsock1"));
    connect(Winsock1, &DatagramLink::datagramReceived, this, &Form1::receive);
    // Requests that waited for a host name and could not go out: told from
    // the event loop, never from inside the lookup's answer or a socket slot.
    connect(Winsock1, &DatagramLink::sendFailed, this, &Form1::report_problem);

    connect(Command1, &QPushButton::clicked, this, &Form1::show_local_address);
    wire_account(*this);
    wire_switches(*this);
    wire_schedule(*this);
    wire_remote(*this);
    bind_settings(*this);

    start_up();
}

Form1::~Form1() = default;

void Form1::build_controls()
{
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    // The option buttons of the switch choice are narrow: keep the gap beside
    // the indicator small so that their digit shows.
    setStyleSheet(QStringLiteral("QRadioButton, QCheckBox { spacing: 2px; }"));
    setFixedSize(layout::kClientWidthTwips / layout::kTwipsPerPixel,
                 layout::kClientHeightTwips / layout::kTwipsPerPixel);

    Widgets all;
    const QPalette system = palette();
    for (const layout::Control& c : layout::controls()) {
        QWidget* parent = c.group.isEmpty() ? static_cast<QWidget*>(this) : all.value(c.group);
        QWidget* w = make_control(c, parent);
        const QString name = layout::object_name(c.name, c.index);
        w->setObjectName(name);
        w->setGeometry(layout::to_pixels(c.twips));
        if (!c.accessibleName.isEmpty())
            w->setAccessibleName(c.accessibleName);
        if (!c.accessibleDescription.isEmpty())
            w->setAccessibleDescription(c.accessibleDescription);
        if (c.text_colour != layout::Colour::Default)
            set_text_colour(w, colour_of(c.text_colour, system));
        if (c.back_colour != layout::Colour::Default)
            set_back_colour(w, colour_of(c.back_colour, system));
        all.insert(name, w);
    }

    Frame_kt = control_of<QGroupBox>(all, QStringLiteral("Frame_kt"));
    Frametv = control_of<QGroupBox>(all, QStringLiteral("Frametv"));
    Frametm = control_of<QGroupBox>(all, QStringLiteral("Frametm"));
    Framead = control_of<QGroupBox>(all, QStringLiteral("Framead"));
    Frame1 = control_of<QGroupBox>(all, QStringLiteral("Frame1"));
    Framewb = control_of<QGroupBox>(all, QStringLiteral("Framewb"));

    idtext = control_of<QLineEdit>(all, QStringLiteral("idtext"));
    kytext = control_of<QLineEdit>(all, QStringLiteral("kytext"));
    nkytext = control_of<QLineEdit>(all, QStringLiteral("nkytext"));
    nkytext2 = control_of<QLineEdit>(all, QStringLiteral("nkytext2"));
    commandbutton_dl = control_of<QPushButton>(all, QStringLiteral("commandbutton_dl"));
    command_gm = control_of<QPushButton>(all, QStringLiteral("command_gm"));
    Label_dl = control_of<QLabel>(all, QStringLiteral("Label_dl"));

    find_all(Command_F, all, "Command_F");
    find_all(Command_n, all, "Command_n");
    find_all(Command_off, all, "Command_off");
    find_all(Labeljk, all, "Labeljk");
    Command_CX = control_of<QPushButton>(all, QStringLiteral("Command_CX"));
    Command_ONALL = control_of<QPushButton>(all, QStringLiteral("Command_ONALL"));
    Command_OFFALL = control_of<QPushButton>(all, QStringLiteral("Command_OFFALL"));

    seriptext = control_of<QLineEdit>(all, QStringLiteral("seriptext"));
    serprotext = control_of<QLineEdit>(all, QStringLiteral("serprotext"));
    LabelIP = control_of<QLabel>(all, QStringLiteral("LabelIP"));
    Command1 = control_of<QPushButton>(all, QStringLiteral("Command1"));
    texttx = control_of<QPlainTextEdit>(all, QStringLiteral("texttx"));
    Textrx = control_of<QPlainTextEdit>(all, QStringLiteral("Textrx"));

    Labeltm = control_of<QLabel>(all, QStringLiteral("Labeltm"));
    Labelwk = control_of<QLabel>(all, QStringLiteral("Labelwk"));
    find_all(Texth, all, "Texth");
    find_all(Textm, all, "Textm");
    find_all(Checkkg, all, "Checkkg");
    Commandup = control_of<QPushButton>(all, QStringLiteral("Commandup"));
    Commandcx = control_of<QPushButton>(all, QStringLiteral("Commandcx"));
    Commandws = control_of<QPushButton>(all, QStringLiteral("Commandws"));
    Commandcopy = control_of<QPushButton>(all, QStringLiteral("Commandcopy"));
    Commandnt = control_of<QPushButton>(all, QStringLiteral("Commandnt"));
    Commanddn = control_of<QPushButton>(all, QStringLiteral("Commanddn"));
    Commandtmrst = control_of<QPushButton>(all, QStringLiteral("Commandtmrst"));
    Commandon = control_of<QPushButton>(all, QStringLiteral("Commandon"));
    Commandoff = control_of<QPushButton>(all, QStringLiteral("Commandoff"));
    Commandfs = control_of<QPushButton>(all, QStringLiteral("Commandfs"));
    Commandds = control_of<QPushButton>(all, QStringLiteral("Commandds"));
    find_all(Optionkg, all, "Optionkg");

    find_all(Textadda, all, "Textadda");
    find_all(Textcs, all, "Textcs");
    find_all(Textbl, all, "Textbl");
    find_all(Textadname, all, "Textadname");
    find_all(Textjg, all, "Textjg");

    find_all(Labelwb, all, "Labelwb");

    find_all(Option_tv, all, "Option_tv");
    find_all(Option_kt, all, "Option_kt");
    find_all(Commandtv, all, "Commandtv");
    find_all(command_ac, all, "command_ac");
    Label_wd = control_of<QLabel>(all, QStringLiteral("Label_wd"));
    Label_sd = control_of<QLabel>(all, QStringLiteral("Label_sd"));
    find_all(Optionrm, all, "Optionrm");
}

void Form1::start_up()
{
    // Without the text codec every request would go out empty and every save
    // would write only a line end: neither happens, and the operator is told.
    m_textUsable = text_codec::usable(m_options.textCharset.constData());
    if (!m_textUsable) {
        m_settings->refuse_saves();
        report_problem(tr("系统缺少%1文字编码，中文无法转换。为免发出空数据、写坏设置文件，"
                          "本次运行不发送任何数据，也不保存设置。")
                           .arg(QString::fromLatin1(m_options.textCharset)));
    }
    // 1. The settings folder.
    m_settings->folder_step();
    // 2.
    state.rm = QStringLiteral("00");
    state.cs.clear();
    // 3. Every settings file exists.
    m_settings->ensure(m_options.defaultServer);
    // 4.-8. Stored values into their boxes; each box that changes stores itself again.
    load_settings(*this);
    // What the settings steps could not do, in one message.
    m_settings->end_start_up();
    // 9.
    reopen_link();
    if (!link_ready())
        report_problem(tr("本机端口%1无法打开：%2\n"
                          "可能有其他程序正在使用这个端口。链接没有打开，各项控制命令无法发送；"
                          "关闭占用端口的程序后，修改目标IP或目标端口即可重新打开链接。")
                           .arg(Winsock1->localPort())
                           .arg(Winsock1->bindError()));
    // 10. The day shown by the timer group.
    state.wk = static_cast<qint16>(frame::weekday_number(now().date()));
    Labelwk->setText(weekday_name(state.wk));
    // 11. The clock.
    Timertm->start(100);
    // 12. Switch 1 in the timer group.
    state.jb = QStringLiteral("0");
    // 13.
    LabelIP->setText(QStringLiteral("本机IP:") + m_options.localAddress());
}

QDateTime Form1::now() const
{
    return m_options.clock();
}

void Form1::tick()
{
    Labeltm->setText(clock_caption(now()));
}

void Form1::show_local_address()
{
    const QString text = QStringLiteral("本机IP:") + m_options.localAddress();
    message(text);
    LabelIP->setText(text);
}

bool Form1::link_ready() const
{
    return Winsock1->ready();
}

bool Form1::require_link()
{
    if (link_ready())
        return true;
    message(QStringLiteral("链接不小心丢了，重启软件试试吧"));
    return false;
}

void Form1::reopen_link()
{
    Winsock1->reopen(seriptext->text(), port_from_text(serprotext->text()));
}

void Form1::data_rx()
{
    Label_dl->setText(QStringLiteral("?"));
    Frame_kt->setTitle(QStringLiteral("空调遥控"));
    state.tm = frame::time_stamp(now());
    const frame::Fields fields = frame::request_fields(state);
    state.rxdata = frame::join(fields);
    Textrx->setPlainText(frame::join(frame::masked(fields)));
    const QString error = transmit(state.rxdata);
    for (QLabel* input : Labelwb)
        set_text_colour(input, QColor(0, 0, 0));
    for (QLabel* sw : Labeljk)
        sw->setText(QStringLiteral("?"));
    state.jt.clear();
    report_send(error);
}

void Form1::show_sent(const frame::Fields& fields)
{
    Textrx->setPlainText(frame::join(frame::masked(fields)));
}

QString Form1::transmit(const QString& frameText)
{
    if (!m_textUsable)
        return tr("系统缺少%1文字编码，数据没有发出。").arg(QString::fromLatin1(m_options.textCharset));
    return Winsock1->send(text_codec::encode(frameText));
}

void Form1::report_send(const QString& error)
{
    if (!error.isEmpty())
        message(error);
}

void Form1::message(const QString& text)
{
    Winsock1->hold();
    m_options.messages->show(this, title(), text);
    Winsock1->release();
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
    state.Data = text;
    texttx->document()->setPlainText(state.Data); // replaces the text without the view's cursor bookkeeping
    reply::take_fields(state, text);

    if (const std::optional<reply::ResultRow> row = reply::result_row(state.sl)) {
        Label_dl->setText(row->caption);
        if (!row->message.isEmpty())
            message(row->message);
        if (row->copyNewPassword)
            kytext->setText(nkytext->text());
    }

    show_switch_status(*this);
    show_ac_state(*this);
    show_schedule_reply(*this);
    show_analog(*this);
    emit replyHandled();
}
