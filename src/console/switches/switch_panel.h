#pragma once

#include "console/window/layout.h"
#include "protocol/reply.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>

class AccountPanel;
class QLabel;
class Services;

// The switch panel (a row of buttons and a state label per switch, all on,
// all off, status query), the four switch buttons of the timer group, the
// external input indicators, temperature and humidity.
class SwitchPanel final : public QObject {
    Q_OBJECT
public:
    // The requests carry the account room's account and password; the timer
    // group's buttons act on the switch selectedSwitch gives, "0" to "7".
    SwitchPanel(QWidget* window, const layout::Groups& groups, Services& services, const AccountPanel& account,
                std::function<QString()> selectedSwitch, QObject* parent = nullptr);

    // A request went out through data_rx: the inputs turn black, then the
    // switch states show "?", until its reply.
    void request_sent();
    // Reply step: switch states, input colours, temperature, humidity.
    void show_status(const reply::Reply& r);
    // The status query (查询状态), as its button sends it.
    void query_status();

private:
    // Sends the command letter (lsstring) for the switch lsanb.
    void fan(const QString& lsstring, qint16 lsanb);
    void whole_panel(const QString& vector);

    Services& m_services;
    const AccountPanel& m_account;
    std::function<QString()> m_selectedSwitch;
    std::array<QLabel*, reply::kSwitches> m_states{};
    std::array<QLabel*, reply::kInputs> m_inputs{};
    QLabel* m_temperature;
    QLabel* m_humidity;
};
