#include "console/remote/remote_panel.h"

#include "console/account/account_panel.h"
#include "console/window/sender.h"
#include "console/window/services.h"

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Index 1 is the learn option; anything else, even neither option checked, counts as control.
remote::Mode mode_of(const std::array<QRadioButton*, 2>& options)
{
    return options[1]->isChecked() ? remote::Mode::Learn : remote::Mode::Control;
}

} // namespace

RemotePanel::RemotePanel(QWidget* window, const layout::Groups& groups, Services& services, const AccountPanel& account,
                         QObject* parent)
    : QObject(parent), m_services(services), m_account(account)
{
    setObjectName(QStringLiteral("remote"));
    const layout::Built built(layout::Room::Remote, window, groups);
    m_acGroup = qobject_cast<QGroupBox*>(groups.value(QStringLiteral("Frame_kt")));
    built.take(m_tvMode, "Option_tv");
    built.take(m_acMode, "Option_kt");

    std::array<QPushButton*, remote::kTvKeys> tvKeys{};
    built.take(tvKeys, "Commandtv");
    for (int k = 0; k < remote::kTvKeys; ++k) {
        // The mode is read at the click, not here, so a later change of option applies to the next
        // key. The index k is copied because the loop variable is gone by then.
        connect(tvKeys[static_cast<std::size_t>(k)], &QPushButton::clicked, this,
                [this, k] { press(&remote::tv_key, mode_of(m_tvMode), k); });
    }
    std::array<QPushButton*, remote::kAcKeys> acKeys{};
    built.take(acKeys, "command_ac");
    for (int k = 0; k < remote::kAcKeys; ++k) {
        connect(acKeys[static_cast<std::size_t>(k)], &QPushButton::clicked, this,
                [this, k] { press(&remote::ac_key, mode_of(m_acMode), k); });
    }
    // The room only travels with later requests; choosing it sends nothing.
    std::array<QRadioButton*, remote::kRooms> rooms{};
    built.take(rooms, "Optionrm");
    for (int k = 0; k < remote::kRooms; ++k) {
        // A change of room toggles two buttons, the one left and the one chosen; only the one
        // switched on may store its code.
        connect(rooms[static_cast<std::size_t>(k)], &QRadioButton::toggled, this, [this, k](bool on) {
            if (on)
                m_services.state().rm = remote::room_code(k);
        });
    }
}

// One key per request: its code goes into tv or kt, the other stays empty.
void RemotePanel::press(KeyStep step, remote::Mode mode, int key)
{
    m_services.sender().command([&](FormState& s) { step(s, mode, key, m_account.account(), m_account.password()); },
                                m_account.boxes());
}

void RemotePanel::reset_ac_caption()
{
    m_acGroup->setTitle(remote::kAcGroupCaption);
}

void RemotePanel::show_ac_state(const reply::Reply& r)
{
    m_acGroup->setTitle(remote::ac_state_caption(r.ac_key()));
}
