/*
 * Keeps the setting boxes and their files in step in both directions. The constructor hooks into
 * each room's change callback, so that a changed text goes to the session under the file that the
 * key table names; load() takes the opposite path, from file to box. Because load() sets boxes
 * through the same rooms, values it fills in can come back through save() as well.
 */
#include "console/settings/settings_binding.h"

using settings::Box;

SettingsBinding::SettingsBinding(settings::SettingsSession& session, QList<settings::SettingKey> keys,
                                 QList<SettingBoxes*> rooms)
    : m_session(session), m_keys(std::move(keys)), m_rooms(std::move(rooms))
{
    // Takes the room's single callback slot, replacing an earlier one. The callback holds this, so
    // the binding must exist for as long as the rooms report changes.
    for (SettingBoxes* room : m_rooms)
        room->changed = [this](Box box, int channel, const QString& text) { save(box, channel, text); };
}

SettingBoxes& SettingsBinding::room_of(Box box) const
{
    for (SettingBoxes* room : m_rooms) {
        if (room->holds(box))
            return *room;
    }
    // A box without a room is a wiring error and ends the program; there is no room to return by
    // reference.
    qFatal("settings: no room holds box %d", static_cast<int>(box));
}

void SettingsBinding::save(Box box, int channel, const QString& text)
{
    m_session.save(settings::key_of(m_keys, box, channel).file, text);
}

// A file that cannot be read loads as the empty value.
QString SettingsBinding::read(Box box, int channel)
{
    const settings::SettingKey key = settings::key_of(m_keys, box, channel);
    return m_session.load(key.file, key.kind).value_or(QString());
}

void SettingsBinding::set(Box box, int channel, const QString& text)
{
    room_of(box).set_text(box, channel, text);
}

void SettingsBinding::fill_if_empty(Box box, int channel)
{
    // Looks at the box, not at the file, so the stored value must have been set before this is
    // called.
    if (room_of(box).text(box, channel).isEmpty())
        set(box, channel, settings::key_of(m_keys, box, channel).emptyDefault);
}

void SettingsBinding::load(FormState& s)
{
    for (int k = 0; k < settings::kChannelCount; ++k) {
        set(Box::Offset, k, read(Box::Offset, k));
        set(Box::Ratio, k, read(Box::Ratio, k));
        fill_if_empty(Box::Ratio, k);
        fill_if_empty(Box::Offset, k);
        set(Box::Name, k, read(Box::Name, k));
        fill_if_empty(Box::Name, k);
    }
    s.id = read(Box::Account);
    set(Box::Account, -1, s.id);
    s.ky = read(Box::Password);
    set(Box::Password, -1, s.ky);
    for (Box link : {Box::Server, Box::Port}) {
        // The default is chosen before the box is set, so an empty file does not make the box pass
        // through an empty text, with a change handler run for it, on the way to the default.
        const QString stored = read(link);
        set(link, -1, stored.isEmpty() ? settings::key_of(m_keys, link).emptyDefault : stored);
    }
}
