#include "console/account/account_panel.h"

#include "console/window/sender.h"
#include "console/window/services.h"
#include "rules/account/account.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

using settings::Box;

AccountPanel::AccountPanel(QWidget* window, const layout::Groups& groups, Services& services, QObject* parent)
    : QObject(parent), m_services(services)
{
    setObjectName(QStringLiteral("account"));
    const layout::Built built(layout::Room::Account, window, groups);
    m_account = built.take<QLineEdit>("idtext");
    m_password = built.take<QLineEdit>("kytext");
    m_newPassword = built.take<QLineEdit>("nkytext");
    m_newPasswordAgain = built.take<QLineEdit>("nkytext2");
    m_outcome = built.take<QLabel>("Label_dl");
    connect(built.take<QPushButton>("commandbutton_dl"), &QPushButton::clicked, this, &AccountPanel::login);
    connect(built.take<QPushButton>("command_gm"), &QPushButton::clicked, this, &AccountPanel::change_password);
    // These boxes belong to no channel, so -1 stands in the channel's place.
    connect(m_account, &QLineEdit::textChanged, this, [this](const QString& t) { tell(Box::Account, -1, t); });
    connect(m_password, &QLineEdit::textChanged, this, [this](const QString& t) { tell(Box::Password, -1, t); });
}

QString AccountPanel::account() const
{
    return m_account->text();
}

QString AccountPanel::password() const
{
    return m_password->text();
}

Sender::Boxes AccountPanel::boxes() const
{
    return {{QStringLiteral("帐号"), account()}, {QStringLiteral("密码"), password()}};
}

void AccountPanel::login()
{
    m_services.sender().command([this](FormState& s) { account::login(s, account(), password()); }, boxes());
}

// Sent whatever the state of the link; the relay server answers "LE".
void AccountPanel::change_password()
{
    const Result<void> change = account::password_change_refusal(m_newPassword->text(), m_newPasswordAgain->text());
    if (!change) {
        m_services.message(change.error());
        return;
    }
    const QString newPassword = m_newPassword->text();
    if (!m_services.sender().require_fit(boxes() + Sender::Boxes{{QStringLiteral("新密码"), newPassword}}))
        return;
    const request::Frame out = account::password_change(m_services.state(), account(), password(), newPassword);
    m_changeWaiting = m_services.sender().send(out, Sender::Order::SendThenShow);
}

void AccountPanel::request_sent()
{
    m_outcome->setText(QStringLiteral("?"));
}

void AccountPanel::show_result(const reply::Reply& r)
{
    const std::optional<reply::ResultRow> row = r.result();
    if (!row)
        return;
    m_outcome->setText(row->caption);
    if (!row->message.isEmpty())
        m_services.message(row->message);
    // Only the answer to a change still waiting copies the new password box:
    // an unasked, repeated or stray "LE" leaves the stored password alone,
    // and so does an empty box.
    if (row->copyNewPassword && std::exchange(m_changeWaiting, false) && !m_newPassword->text().isEmpty())
        m_password->setText(m_newPassword->text());
}

// Anything but Account gives the password box, so callers ask holds first.
QLineEdit* AccountPanel::box(Box b) const
{
    return b == Box::Account ? m_account : m_password;
}

bool AccountPanel::holds(Box b) const
{
    return b == Box::Account || b == Box::Password;
}

QString AccountPanel::text(Box b, int) const
{
    return box(b)->text();
}

void AccountPanel::set_text(Box b, int, const QString& text)
{
    box(b)->setText(text);
}
