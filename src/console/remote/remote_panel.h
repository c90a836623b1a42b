#pragma once

#include "console/window/layout.h"
#include "protocol/reply.h"
#include "rules/remote/remote.h"

#include <QObject>

#include <array>

class AccountPanel;
class QGroupBox;
class QRadioButton;
class Services;

// Television and air-conditioner keys with their mode options, the
// air-conditioner state in its group's caption, and the room options.
class RemotePanel final : public QObject {
    Q_OBJECT
public:
    // The key requests carry the account room's account and password.
    RemotePanel(QWidget* window, const layout::Groups& groups, Services& services, const AccountPanel& account,
                QObject* parent = nullptr);

    // The caption of the air-conditioner group back to "空调遥控": before each
    // request, until its reply says the state.
    void reset_ac_caption();
    // Reply step: the air-conditioner state in the caption.
    void show_ac_state(const reply::Reply& r);

private:
    using KeyStep = void (*)(FormState&, remote::Mode, int, const QString&, const QString&);
    void press(KeyStep step, remote::Mode mode, int key);

    Services& m_services;
    const AccountPanel& m_account;
    QGroupBox* m_acGroup;
    std::array<QRadioButton*, 2> m_tvMode{};
    std::array<QRadioButton*, 2> m_acMode{};
};
