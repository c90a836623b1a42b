#include "console/switches/switch_panel.h"

#include "console/switches/switches.h"
#include "console/window/colours.h"
#include "console/window/form1.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

void take_account(Form1& f)
{
    f.state.sl = QStringLiteral("LK");
    f.state.id = f.idtext->text();
    f.state.ky = f.kytext->text();
}

// One switch, one letter: the row buttons and the timer group's buttons.
void command(Form1& f, const char* letter, int index)
{
    f.state.lsstring = QString::fromLatin1(letter);
    f.state.lsanb = static_cast<qint16>(index);
    fan(f);
}

// All on, all off and the status query: jk is the whole vector, or empty.
void whole_panel(Form1& f, const QString& vector)
{
    if (!f.require_link())
        return;
    csrst(f.state);
    take_account(f);
    f.state.jk = vector;
    f.data_rx();
}

} // namespace

void fan(Form1& f)
{
    if (!f.require_link())
        return;
    csrst(f.state);
    f.state.jk = switches::switch_vector(f.state.lsanb, f.state.lsstring);
    take_account(f);
    f.data_rx();
}

void wire_switches(Form1& f)
{
    for (int k = 0; k < 8; ++k) {
        const auto i = static_cast<std::size_t>(k);
        QObject::connect(f.Command_F[i], &QPushButton::clicked, &f, [&f, k] { command(f, "X", k); });
        QObject::connect(f.Command_n[i], &QPushButton::clicked, &f, [&f, k] { command(f, "Z", k); });
        QObject::connect(f.Command_off[i], &QPushButton::clicked, &f, [&f, k] { command(f, "A", k); });
    }
    const struct {
        QPushButton* button;
        const char* letter;
    } timerGroup[] = {{f.Commandds, "B"}, {f.Commandfs, "X"}, {f.Commandoff, "A"}, {f.Commandon, "Z"}};
    for (const auto& b : timerGroup) {
        const char* letter = b.letter;
        QObject::connect(b.button, &QPushButton::clicked, &f, [&f, letter] { command(f, letter, f.state.jb.toInt()); });
    }
    QObject::connect(f.Command_ONALL, &QPushButton::clicked, &f, [&f] { whole_panel(f, switches::kAllOn); });
    QObject::connect(f.Command_OFFALL, &QPushButton::clicked, &f, [&f] { whole_panel(f, switches::kAllOff); });
    QObject::connect(f.Command_CX, &QPushButton::clicked, &f, [&f] { whole_panel(f, QString()); });
}

void show_switch_status(Form1& f)
{
    for (int i = 0; i < 8; ++i)
        f.Labeljk[static_cast<std::size_t>(i)]->setText(switches::state_caption(f.state.jk, i));
    for (int i = 0; i < 8; ++i)
        set_text_colour(f.Labelwb[static_cast<std::size_t>(i)], switches::input_colour(f.state.wb, i));
    f.Label_wd->setText(switches::temperature_caption(f.state.wb));
    f.Label_sd->setText(switches::humidity_caption(f.state.wb));
}
