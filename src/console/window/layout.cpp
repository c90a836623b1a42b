#include "console/window/layout.h"

#include "console/window/colours.h"
#include "console/window/exact_text_box.h"
#include "console/window/typing_limit.h"
#include "console/window/window_style.h"
#include "protocol/command.h"
#include "rules/remote/remote.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>

namespace layout {

namespace {

// Marks the four numbers as twips; nothing is scaled until to_pixels().
QRect tw(int x, int y, int w, int h)
{
    return QRect(x, y, w, h);
}

QString n(int k)
{
    return QString::number(k);
}

// Fills what every kind of control needs and leaves the other fields at their defaults. The room
// set here is provisional: add in build() overwrites it.
Control make(Kind kind, const QString& name, int index, const QString& group, QRect twips, const QString& text)
{
    Control c;
    c.room = Room::Window;
    c.kind = kind;
    c.name = name;
    c.index = index;
    c.group = group;
    c.twips = twips;
    c.text = text;
    return c;
}

QList<Control> build()
{
    QList<Control> c;
    Room room = Room::Window;
    // Stamps the entry with the room current at the moment of the call. The assignments to room
    // further down therefore divide the table into sections, and an entry moved across one of them
    // is made by a different panel.
    auto add = [&c, &room](Control control) {
        control.room = room;
        c.append(std::move(control));
    };
    auto group = [&](const char* name, const QString& caption, QRect r) {
        add(make(Kind::Group, QString::fromLatin1(name), -1, {}, r, caption));
    };
    auto label = [&](const char* name, int index, const QString& in, QRect r, const QString& text) {
        add(make(Kind::Label, QString::fromLatin1(name), index, in, r, text));
    };
    auto button = [&](const char* name, int index, const QString& in, QRect r, const QString& text) {
        add(make(Kind::Button, QString::fromLatin1(name), index, in, r, text));
    };
    // A maxLength of 0 means no typing limit, and masked hides what is typed.
    auto edit = [&](const char* name, int index, const QString& in, QRect r, const QString& text,
                    const QString& accessible, int maxLength = 0, bool masked = false) {
        Control e = make(Kind::LineEdit, QString::fromLatin1(name), index, in, r, text);
        e.maxLength = maxLength;
        e.masked = masked;
        e.accessibleName = accessible;
        add(e);
    };
    // Index 0 starts selected. Qt lets radio buttons of one parent exclude each other, so each set
    // of options needs a group box to itself, as the four sets below have.
    auto option = [&](const char* name, int index, const QString& in, QRect r, const QString& text) {
        Control o = make(Kind::Option, QString::fromLatin1(name), index, in, r, text);
        o.selected = index == 0;
        add(o);
    };
    const QString none;
    const QString kt = QStringLiteral("Frame_kt"), tv = QStringLiteral("Frametv"), tm = QStringLiteral("Frametm"),
                  ad = QStringLiteral("Framead"), rm = QStringLiteral("Frame1"), wb = QStringLiteral("Framewb");

    // The groups come before everything else because later entries name them as parents. These
    // names must match the ones Form1 takes and passes on to the rooms.
    group("Frame_kt", QStringLiteral("空调遥控"), tw(6120, 360, 3015, 3135));
    group("Frametv", QStringLiteral("电视遥控"), tw(6120, 3600, 3015, 4455));
    group("Frametm", QStringLiteral("定时功能"), tw(9360, 360, 5655, 3375));
    group("Framead", QStringLiteral("模拟量采集"), tw(9360, 3960, 5655, 3255));
    group("Frame1", QStringLiteral("房间号"), tw(9360, 7320, 5655, 735));
    group("Framewb", QStringLiteral("外部开关量反馈"), tw(360, 6600, 5295, 615));

    label("Labeltm", -1, tm, tw(120, 240, 3375, 255), QStringLiteral("timer"));

    room = Room::Account;
    label("Label5", -1, none, tw(240, 240, 615, 375), QStringLiteral("帐号"));
    edit("idtext", -1, none, tw(960, 240, 1575, 375), QStringLiteral("00005"), QStringLiteral("帐号"), 5);
    label("Label6", -1, none, tw(240, 720, 615, 375), QStringLiteral("密码"));
    edit("kytext", -1, none, tw(960, 720, 1575, 375), {}, QStringLiteral("密码"), 0, true);
    button("commandbutton_dl", -1, none, tw(960, 1200, 1575, 375), QStringLiteral("登录"));
    label("Label_dl", -1, none, tw(960, 1680, 1575, 375), QStringLiteral("未登录"));
    label("Label7", -1, none, tw(3240, 240, 735, 375), QStringLiteral("新密码"));
    edit("nkytext", -1, none, tw(4200, 240, 1575, 375), {}, QStringLiteral("新密码"), 0, true);
    label("Label8", -1, none, tw(3120, 720, 975, 375), QStringLiteral("重复新密码"));
    edit("nkytext2", -1, none, tw(4200, 720, 1575, 375), {}, QStringLiteral("重复新密码"), 0, true);
    button("command_gm", -1, none, tw(4200, 1200, 1575, 375), QStringLiteral("修改密码"));
    label("Label1", -1, none, tw(4200, 1680, 1575, 495), QStringLiteral("修改密码时，控制器一定要良好在线！！！"));

    // Switch panel: one row per switch, then the whole panel, the four
    // buttons of the timer group, the inputs, temperature and humidity.
    room = Room::Switches;
    // Indexes count from 0 and captions from 1. Rows are 480 twips apart: k = 7 gives y = 2280 +
    // 3360 = 5640, and its buttons end at 6015, just above the whole-panel buttons at 6120.
    for (int k = 0; k < 8; ++k) {
        const int y = 2280 + 480 * k;
        button("Command_F", k, none, tw(1080, y, 1000, 375), QStringLiteral("点动") + n(k + 1));
        button("Command_n", k, none, tw(2160, y, 1000, 375), QStringLiteral("通电") + n(k + 1));
        button("Command_off", k, none, tw(3240, y, 1000, 375), QStringLiteral("断电") + n(k + 1));
        Control state =
            make(Kind::Label, QStringLiteral("Labeljk"), k, none, tw(4560, y, 1200, 375), QStringLiteral("?"));
        state.back_colour = Colour::ScrollBar;
        state.accessibleDescription = QStringLiteral("开关%1状态").arg(k + 1); // the name is the state itself
        add(state);
    }
    button("Command_CX", -1, none, tw(1080, 6120, 1000, 375), QStringLiteral("查询状态"));
    button("Command_ONALL", -1, none, tw(2160, 6120, 1000, 375), QStringLiteral("全部通电"));
    button("Command_OFFALL", -1, none, tw(3240, 6120, 1000, 375), QStringLiteral("全部断电"));
    button("Commandon", -1, tm, tw(1920, 2520, 735, 375), QStringLiteral("通电"));
    button("Commandoff", -1, tm, tw(2760, 2520, 735, 375), QStringLiteral("断电"));
    button("Commandfs", -1, tm, tw(3600, 2520, 735, 375), QStringLiteral("点动"));
    button("Commandds", -1, tm, tw(4440, 2520, 735, 375), QStringLiteral("定时"));
    // The last of the eight, k = 7, starts at 480 + 4200 = 4680 and ends at 5175, inside the
    // group's width of 5295.
    for (int k = 0; k < 8; ++k) {
        Control in = make(Kind::Label, QStringLiteral("Labelwb"), k, wb, tw(480 + 600 * k, 240, 495, 255),
                          QStringLiteral("反馈") + n(k + 1));
        in.text_colour = k == 0 ? Colour::Black : Colour::ActiveTitle;
        add(in);
    }
    label("Label_wd", -1, kt, tw(240, 2760, 1215, 255), QStringLiteral("温度?"));
    label("Label_sd", -1, kt, tw(1680, 2760, 1215, 255), QStringLiteral("湿度?"));

    // The relay server's address and port, the local address.
    room = Room::Link;
    label("Label3", -1, none, tw(360, 7320, 615, 375), QStringLiteral("目标IP"));
    edit("seriptext", -1, none, tw(960, 7320, 1455, 270), {}, QStringLiteral("目标IP"));
    label("Label4", -1, none, tw(2400, 7320, 735, 255), QStringLiteral("目标端口"));
    edit("serprotext", -1, none, tw(3240, 7320, 735, 270), QStringLiteral("59995"), QStringLiteral("目标端口"));
    label("LabelIP", -1, none, tw(4080, 7320, 1935, 255), {});
    button("Command1", -1, none, tw(360, 7680, 5295, 375), QStringLiteral("本机参数"));

    room = Room::DataBoxes;
    label("Label2", -1, none, tw(120, 8280, 735, 255), QStringLiteral("收到数据"));
    // DataBoxes takes texttx as the box for replies and Textrx as the box for requests, so the two
    // names must not be exchanged. Both are made directly because edit yields one-line boxes.
    Control received =
        make(Kind::MultiLine, QStringLiteral("texttx"), -1, none, tw(960, 8400, 13095, 1095), QStringLiteral("Text1"));
    received.accessibleName = QStringLiteral("收到数据");
    add(received);
    label("Label9", -1, none, tw(120, 9720, 735, 255), QStringLiteral("发送数据"));
    Control sent =
        make(Kind::MultiLine, QStringLiteral("Textrx"), -1, none, tw(960, 9600, 13095, 1095), QStringLiteral("Text1"));
    sent.accessibleName = QStringLiteral("发送数据");
    add(sent);

    // Timer group: day view, schedule buttons, switch selection.
    room = Room::Schedule;
    {
        Control day =
            make(Kind::Label, QStringLiteral("Labelwk"), -1, tm, tw(3720, 240, 780, 180), QStringLiteral("一"));
        day.text_colour = Colour::DarkBlue;
        add(day);
    }
    for (int k = 0; k < 4; ++k) {
        const int y = 600 + 360 * k;
        edit("Texth", k, tm, tw(600, y, 615, 270), QStringLiteral("00"), QStringLiteral("第%1段 时").arg(k + 1), 2);
        // These labels have numbered names instead of an index: Label12 to Label15 here, Label16
        // to Label19 for the minutes. The temporary byte array lives until the call ends, and
        // label copies the name into a QString before that.
        label(QStringLiteral("Label%1").arg(12 + k).toLatin1().constData(), -1, tm, tw(1440, y, 375, 255),
              QStringLiteral("时"));
        edit("Textm", k, tm, tw(1920, y, 615, 270), QStringLiteral("00"), QStringLiteral("第%1段 分").arg(k + 1), 2);
        label(QStringLiteral("Label%1").arg(16 + k).toLatin1().constData(), -1, tm, tw(2760, y, 255, 255),
              QStringLiteral("分"));
        add(make(Kind::CheckBox, QStringLiteral("Checkkg"), k, tm, tw(3240, y, 855, 255), QStringLiteral("未知")));
    }
    button("Commandup", -1, tm, tw(240, 2040, 735, 375), QStringLiteral("前一天"));
    button("Commandcx", -1, tm, tw(1080, 2040, 735, 375), QStringLiteral("查询"));
    button("Commandws", -1, tm, tw(1920, 2040, 735, 375), QStringLiteral("写入"));
    button("Commandcopy", -1, tm, tw(2760, 2040, 735, 375), QStringLiteral("复制"));
    button("Commandnt", -1, tm, tw(3600, 2040, 735, 375), QStringLiteral("粘贴"));
    button("Commanddn", -1, tm, tw(4440, 2040, 735, 375), QStringLiteral("后一天"));
    button("Commandtmrst", -1, tm, tw(240, 2520, 1575, 375), QStringLiteral("初始化时间"));
    label("Label11", -1, tm, tw(240, 3000, 615, 255), QStringLiteral("开关号"));
    // The first step is 480 twips and the others are 600, so the positions are listed, one for
    // each pass of the loop.
    static constexpr int kSwitchOptionX[8] = {960, 1440, 2040, 2640, 3240, 3840, 4440, 5040};
    for (int k = 0; k < 8; ++k)
        option("Optionkg", k, tm, tw(kSwitchOptionX[k], 3000, 375, 255), n(k + 1));

    // Analog channels: one row per channel.
    room = Room::Analog;
    for (int k = 0; k < 8; ++k) {
        const int y = 360 + 360 * k;
        const QString ch = n(k + 1);
        edit("Textadda", k, ad, tw(240, y, 855, 270), QStringLiteral("?"), QStringLiteral("模拟量%1原始值").arg(ch));
        label("Label10", k, ad, tw(1200, y, 255, 255), QStringLiteral("+"));
        edit("Textcs", k, ad, tw(1440, y, 735, 270), QStringLiteral("0"), QStringLiteral("模拟量%1偏移").arg(ch));
        // Both signs share the name Label10: the plus signs have indexes 0 to 7, these 8 to 15.
        // Without the offset two controls would have the same object name, and the later would
        // replace the earlier in Built's map.
        Control times =
            make(Kind::Label, QStringLiteral("Label10"), 8 + k, ad, tw(2280, y, 255, 255), QStringLiteral("*"));
        times.centred = true;
        add(times);
        edit("Textbl", k, ad, tw(2640, y, 735, 270), QStringLiteral("1"), QStringLiteral("模拟量%1系数").arg(ch));
        Control name = make(Kind::LineEdit, QStringLiteral("Textadname"), k, ad, tw(3480, y, 735, 270),
                            QStringLiteral("模拟量") + ch);
        name.accessibleName = QStringLiteral("模拟量%1名称").arg(ch);
        name.text_colour = Colour::Yellow;
        name.back_colour = Colour::DarkBlue;
        add(name);
        edit("Textjg", k, ad, tw(4320, y, 735, 270), QStringLiteral("0"), QStringLiteral("模拟量%1结果").arg(ch));
    }

    // Remote: the room, the television keys in ten rows of three, the
    // air-conditioner keys in two columns of four.
    room = Room::Remote;
    // At 1080 twips a room, the group box of width 5655 has space for five: k = 4 ends at 4680 +
    // 855 = 5535, and a sixth would start beyond the edge.
    for (int k = 0; k < remote::kRooms; ++k)
        option("Optionrm", k, rm, tw(360 + 1080 * k, 360, 855, 255), QStringLiteral("房间") + n(k + 1));
    option("Option_tv", 0, tv, tw(120, 360, 855, 255), QStringLiteral("遥控"));
    option("Option_tv", 1, tv, tw(1440, 360, 855, 255), QStringLiteral("学习"));
    // Filled row by row: k = 7 is column 1 of row 2, at x = 1080 and y = 1440. The index also
    // picks the caption, so the order of command::tv_keys() is the order on the window.
    for (int k = 0; k < remote::kTvKeys; ++k)
        button("Commandtv", k, tv, tw(120 + 960 * (k % 3), 720 + 360 * (k / 3), 735, 255), command::tv_keys()[k]);
    option("Option_kt", 0, kt, tw(120, 240, 1095, 375), QStringLiteral("遥控"));
    option("Option_kt", 1, kt, tw(1440, 240, 1095, 375), QStringLiteral("学习"));
    // Filled column by column, unlike the television keys: k = 5 is the second key of the right
    // column, at x = 1800 and y = 1200.
    for (int k = 0; k < remote::kAcKeys; ++k)
        button("command_ac", k, kt, tw(k < 4 ? 360 : 1800, 720 + 480 * (k % 4), 975, 375), command::ac_keys()[k]);

    return c;
}

// The system colours are read from the Active group by name, so they do not depend on whether the
// window is active while it is being built.
QColor colour_of(Colour c, const QPalette& system)
{
    switch (c) {
    case Colour::Black:
        return QColor(0, 0, 0);
    case Colour::DarkBlue:
        return QColor(0, 0, 192);
    case Colour::Yellow:
        return QColor(255, 255, 0);
    case Colour::ScrollBar:
        return system.color(QPalette::Active, QPalette::Midlight);
    case Colour::ActiveTitle:
        return system.color(QPalette::Active, QPalette::Highlight);
    case Colour::Default:
        break;
    }
    // An invalid colour, which set_colours() takes as leaving that role alone.
    return {};
}

QWidget* make_control(const Control& c, QWidget* parent)
{
    switch (c.kind) {
    case Kind::Group:
        return new QGroupBox(c.text, parent);
    case Kind::Label: {
        auto* l = new QLabel(c.text, parent);
        l->setWordWrap(true); // a caption longer than its label goes on to the next line
        l->setAlignment(c.centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
        return l;
    }
    case Kind::Button:
        return new QPushButton(c.text, parent);
    case Kind::LineEdit: {
        auto* e = new QLineEdit(c.text, parent); // laid out once, with its text
        if (c.masked)
            e->setEchoMode(QLineEdit::Password);
        if (c.maxLength > 0)
            limit_typing(e, c.maxLength); // what is typed, never what the program sets
        return e;
    }
    case Kind::MultiLine:
        return new ExactTextBox(c.text, parent);
    case Kind::CheckBox: {
        auto* b = new QCheckBox(c.text, parent);
        b->setStyle(indicator_style());
        return b;
    }
    case Kind::Option: {
        auto* o = new QRadioButton(c.text, parent);
        o->setStyle(indicator_style());
        o->setChecked(c.selected);
        return o;
    }
    }
    return nullptr;
}

} // namespace

// Makes the room's widgets in table order, which Qt also uses as the tab order. The widgets belong
// to their parents and the map only points at them, so a Built can be a local variable, as it is
// in DataBoxes.
Built::Built(Room room, QWidget* window, const Groups& groups)
{
    // Colours are resolved once, here: a coloured control keeps them if the window's palette
    // changes later.
    const QPalette system = window->palette();
    for (const Control& c : controls()) {
        if (c.room != room)
            continue;
        QWidget* parent = window;
        if (!c.group.isEmpty()) {
            // The caller's groups are tried first. Room::Window is given none and finds its own:
            // Labeltm's parent Frametm was made a few entries earlier in this same loop.
            parent = groups.value(c.group, m_made.value(c.group));
            // An entry placed before its group, or a misspelt group name, ends the program here.
            if (!parent)
                qFatal("layout: %s is placed in %s, which is not made yet", qPrintable(c.name), qPrintable(c.group));
        }
        QWidget* w = make_control(c, parent);
        const QString name = object_name(c.name, c.index);
        w->setObjectName(name);
        // Geometry is relative to the parent, so a grouped control's position counts from the
        // corner of its group box.
        w->setGeometry(to_pixels(c.twips));
        if (!c.accessibleName.isEmpty())
            w->setAccessibleName(c.accessibleName);
        if (!c.accessibleDescription.isEmpty())
            w->setAccessibleDescription(c.accessibleDescription);
        // Uncoloured controls get no palette of their own and go on following the window's.
        if (c.text_colour != Colour::Default || c.back_colour != Colour::Default)
            set_colours(w, colour_of(c.text_colour, system), colour_of(c.back_colour, system));
        m_made.insert(name, w);
    }
}

// Never returns null: an unknown name or a widget of another class ends the program. A class
// derived from kind passes, since the check is a meta-object cast.
QWidget* Built::find(const char* name, int index, const QMetaObject* kind) const
{
    const QString key = object_name(QString::fromLatin1(name), index);
    QWidget* w = m_made.value(key);
    if (!w || !kind->cast(w))
        qFatal("layout: this room has no control %s of the kind %s", qPrintable(key), kind->className());
    return w;
}

// Built on the first call and kept until the program ends, so the reference stays valid for
// callers.
const QList<Control>& controls()
{
    static const QList<Control> table = build();
    return table;
}

// Command_F with index 0 becomes "Command_F(0)"; a negative index leaves the bare name. Built
// stores and finds widgets under this same form.
QString object_name(const QString& name, int index)
{
    return index < 0 ? name : QStringLiteral("%1(%2)").arg(name).arg(index);
}

// Dividing as double keeps the fraction for lround(), which rounds halves away from zero. Position
// and size are rounded separately, so a right or bottom edge can land a pixel away from its own
// rounded value.
QRect to_pixels(const QRect& twips)
{
    auto px = [](int t) { return static_cast<int>(std::lround(t / double(kTwipsPerPixel))); };
    return QRect(px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height()));
}

} // namespace layout
