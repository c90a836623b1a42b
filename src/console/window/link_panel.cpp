/*
 * Holds the relay's address and port boxes and the label for the local address. A change in either
 * box first emits addressChanged(), while both boxes already hold their new contents, and then
 * goes on through tell() with channel -1, as these settings belong to no channel. The local
 * address is asked for anew whenever it is shown, at start-up or by the button.
 */
#include "console/window/link_panel.h"

#include "console/window/services.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using settings::Box;

LinkPanel::LinkPanel(QWidget* window, const layout::Groups& groups, Services& services,
                     std::function<QString()> localAddress, QObject* parent)
    : QObject(parent), m_services(services), m_localAddress(std::move(localAddress))
{
    setObjectName(QStringLiteral("link"));
    const layout::Built built(layout::Room::Link, window, groups);
    m_host = built.take<QLineEdit>("seriptext");
    m_port = built.take<QLineEdit>("serprotext");
    m_localLabel = built.take<QLabel>("LabelIP");
    for (Box b : {Box::Server, Box::Port}) {
        connect(box(b), &QLineEdit::textChanged, this, [this, b](const QString& t) {
            emit addressChanged();
            tell(b, -1, t);
        });
    }
    connect(built.take<QPushButton>("Command1"), &QPushButton::clicked, this, [this] {
        // Asked for once, so that the message and the label show the same address.
        const QString text = local_address_text();
        m_services.message(text);
        m_localLabel->setText(text);
    });
}

QString LinkPanel::host() const
{
    return m_host->text();
}

QString LinkPanel::port_text() const
{
    return m_port->text();
}

QString LinkPanel::local_address_text() const
{
    return QStringLiteral("本机IP:") + m_localAddress();
}

void LinkPanel::show_local_address()
{
    m_localLabel->setText(local_address_text());
}

QLineEdit* LinkPanel::box(Box b) const
{
    // Whatever is not Server gives the port box, so b must be one that holds() accepts.
    return b == Box::Server ? m_host : m_port;
}

bool LinkPanel::holds(Box b) const
{
    return b == Box::Server || b == Box::Port;
}

QString LinkPanel::text(Box b, int) const
{
    return box(b)->text();
}

void LinkPanel::set_text(Box b, int, const QString& text)
{
    box(b)->setText(text);
}
