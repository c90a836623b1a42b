#pragma once

#include "console/settings/setting_boxes.h"
#include "console/window/layout.h"

#include <QObject>

#include <functional>

class QLabel;
class QLineEdit;
class Services;

// The relay server's address and port (mirrored by their settings files),
// the local address label and its button "本机参数".
class LinkPanel final : public QObject, public SettingBoxes {
    Q_OBJECT
public:
    LinkPanel(QWidget* window, const layout::Groups& groups, Services& services, std::function<QString()> localAddress,
              QObject* parent = nullptr);

    QString host() const;
    QString port_text() const;

    // Start-up: the local address into its label.
    void show_local_address();

    bool holds(settings::Box box) const override;
    QString text(settings::Box box, int channel) const override;
    void set_text(settings::Box box, int channel, const QString& text) override;

signals:
    // The address or the port box changed, typed or set: the link is to be
    // reopened with both boxes, before the new text is stored.
    void addressChanged();

private:
    QString local_address_text() const;
    QLineEdit* box(settings::Box box) const;

    Services& m_services;
    std::function<QString()> m_localAddress;
    QLineEdit* m_host;
    QLineEdit* m_port;
    QLabel* m_localLabel;
};
