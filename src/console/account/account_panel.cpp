#include "console/account/account_panel.h"

#include "console/account/account.h"
#include "console/window/form1.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

void login(Form1& f)
{
    if (!f.require_link())
        return;
    f.state.sl = QStringLiteral("LD");
    f.state.id = f.idtext->text();
    f.state.ky = f.kytext->text();
    csrst(f.state);
    f.data_rx();
}

// Sent whatever the state of the link; the relay server answers "LE".
void change_password(Form1& f)
{
    const QString refusal = account::password_change_refusal(f.nkytext->text(), f.nkytext2->text());
    if (!refusal.isEmpty()) {
        f.message(refusal);
        return;
    }
    f.state.id = f.idtext->text();
    f.state.ky = f.kytext->text();
    f.state.oy = f.nkytext->text();
    const frame::Fields fields = account::password_change_fields(f.state.id, f.state.ky, f.state.oy);
    f.state.rxdata = frame::join(fields);
    const QString error = f.transmit(f.state.rxdata);
    f.show_sent(fields);
    f.report_send(error);
}

} // namespace

void wire_account(Form1& f)
{
    QObject::connect(f.commandbutton_dl, &QPushButton::clicked, &f, [&f] { login(f); });
    QObject::connect(f.command_gm, &QPushButton::clicked, &f, [&f] { change_password(f); });
}
