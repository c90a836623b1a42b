#include "console/remote/remote_panel.h"

#include "console/remote/remote.h"
#include "console/window/form1.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

remote::Mode mode_of(const std::array<QRadioButton*, 2>& options)
{
    return options[1]->isChecked() ? remote::Mode::Learn : remote::Mode::Control;
}

// One key request: the code goes into tv or kt, the other stays empty.
void send_key(Form1& f, QString FormState::*field, remote::Mode mode, int key, QString (*code)(remote::Mode, int))
{
    if (!f.require_link())
        return;
    csrst(f.state);
    f.state.*field = code(mode, key);
    f.state.sl = QStringLiteral("LK");
    f.state.id = f.idtext->text();
    f.state.ky = f.kytext->text();
    f.data_rx();
}

} // namespace

void wire_remote(Form1& f)
{
    for (int k = 0; k < static_cast<int>(f.Commandtv.size()); ++k) {
        QObject::connect(f.Commandtv[static_cast<std::size_t>(k)], &QPushButton::clicked, &f,
                         [&f, k] { send_key(f, &FormState::tv, mode_of(f.Option_tv), k, &remote::tv_code); });
    }
    for (int k = 0; k < static_cast<int>(f.command_ac.size()); ++k) {
        QObject::connect(f.command_ac[static_cast<std::size_t>(k)], &QPushButton::clicked, &f,
                         [&f, k] { send_key(f, &FormState::kt, mode_of(f.Option_kt), k, &remote::kt_code); });
    }
    // The room only travels with later requests; choosing it sends nothing.
    for (int k = 0; k < static_cast<int>(f.Optionrm.size()); ++k) {
        QObject::connect(f.Optionrm[static_cast<std::size_t>(k)], &QRadioButton::toggled, &f, [&f, k](bool on) {
            if (on)
                f.state.rm = remote::room_code(k);
        });
    }
}

void show_ac_state(Form1& f)
{
    QStringList captions;
    for (const QPushButton* key : f.command_ac)
        captions << key->text();
    f.Frame_kt->setTitle(remote::ac_state_caption(f.state.kt, captions));
}
