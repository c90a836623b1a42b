#pragma once

#include "console/settings/setting_boxes.h"
#include "console/window/layout.h"
#include "console/window/sender.h"
#include "protocol/reply.h"

#include <QObject>

class QLabel;
class QLineEdit;
class QPushButton;
class Services;

// The account group: account and password (mirrored by their settings
// files), the login ("登录"), its outcome, and the password change ("修改密码").
class AccountPanel final : public QObject, public SettingBoxes {
    Q_OBJECT
public:
    AccountPanel(QWidget* window, const layout::Groups& groups, Services& services, QObject* parent = nullptr);

    // The account and password as the boxes hold them.
    QString account() const;
    QString password() const;
    // The account and password boxes as a request carries them, for the
    // sender's test before it goes out.
    Sender::Boxes boxes() const;

    // A request went out through data_rx: the outcome waits for its reply.
    void request_sent();
    // Reply step: the result code's caption, then its message, then after
    // "LE" the new password into the password box, when that "LE" answers a
    // password change sent from here and not answered yet.
    void show_result(const reply::Reply& r);

    bool holds(settings::Box box) const override;
    QString text(settings::Box box, int channel) const override;
    void set_text(settings::Box box, int channel, const QString& text) override;

private:
    void login();
    void change_password();
    QLineEdit* box(settings::Box box) const;

    Services& m_services;
    QLineEdit* m_account;
    QLineEdit* m_password;
    QLineEdit* m_newPassword;
    QLineEdit* m_newPasswordAgain;
    QLabel* m_outcome;
    // A password change went out and no "LE" answered it yet.
    bool m_changeWaiting = false;
};
