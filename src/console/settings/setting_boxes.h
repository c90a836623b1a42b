#pragma once

#include "settings/settings_store.h"

#include <QString>

#include <functional>

// A room that owns boxes mirrored by settings files: the binding sets their
// texts at start-up and hears of every change, typed or set by the program.
class SettingBoxes {
public:
    virtual ~SettingBoxes() = default;

    // Whether this room holds that box.
    virtual bool holds(settings::Box box) const = 0;
    virtual QString text(settings::Box box, int channel) const = 0;
    // As the program sets it: a real change runs the box's change handler.
    virtual void set_text(settings::Box box, int channel, const QString& text) = 0;

    // Called after each change of one of the room's boxes, once the room's
    // own handler (the link's reopen) has run.
    std::function<void(settings::Box box, int channel, const QString& text)> changed;

protected:
    void tell(settings::Box box, int channel, const QString& text)
    {
        if (changed)
            changed(box, channel, text);
    }
};
