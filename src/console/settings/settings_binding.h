#pragma once

#include "console/settings/setting_boxes.h"
#include "protocol/form_state.h"
#include "settings/settings_session.h"
#include "settings/settings_store.h"

#include <QList>
#include <QString>

// The 28 boxes that mirror a settings file, bound through the settings
// table: each change of a box's text rewrites its file, and start-up loads
// every file into its box.
// What cannot be read or saved is the session's to tell.
class SettingsBinding {
public:
    SettingsBinding(settings::SettingsSession& session, QList<settings::SettingKey> keys, QList<SettingBoxes*> rooms);

    // Start-up: the stored values into their boxes, with the defaults for
    // empty ones, in the order offset, ratio and name of each channel, then
    // account (into id first), password (into ky first), server address, port.
    void load(FormState& s);

private:
    SettingBoxes& room_of(settings::Box box) const;
    void save(settings::Box box, int channel, const QString& text);
    QString read(settings::Box box, int channel = -1);
    void set(settings::Box box, int channel, const QString& text);
    void fill_if_empty(settings::Box box, int channel);

    settings::SettingsSession& m_session;
    QList<settings::SettingKey> m_keys;
    QList<SettingBoxes*> m_rooms;
};
