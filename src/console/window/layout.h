#pragma once

#include <QHash>
#include <QList>
#include <QRect>
#include <QString>

#include <array>

class QWidget;

// The window's fixed layout: every control with its kind, place, size and
// initial text. Places and sizes are in twips (1/1440 inch), relative to the
// client area or to the top-left corner of the group that holds the control.
namespace layout {

constexpr int kTwipsPerPixel = 15;
constexpr int kClientWidthTwips = 15195;
constexpr int kClientHeightTwips = 10875;

enum class Kind { Group, Label, Button, LineEdit, MultiLine, CheckBox, Option };

// The room that owns a control: it makes it from its slice of the table,
// keeps it and is the only one to read or change it. The window owns the six
// groups (rooms place their controls in them) and the clock label.
enum class Room { Window, Account, Switches, Schedule, Remote, Analog, Link, DataBoxes };

// Colours that the layout gives a control; the system ones follow the
// platform palette.
enum class Colour { Default, Black, DarkBlue, Yellow, ScrollBar, ActiveTitle };

struct Control {
    Room room;
    Kind kind;
    QString name; // the control's name; arrays share one name
    int index = -1; // element of a control array, -1 for a single control
    QString group; // the group that holds it, empty for the window
    QRect twips; // left, top, width, height
    QString text; // caption or initial text
    int maxLength = 0; // text boxes: 0 for no limit
    bool masked = false;
    QString accessibleName; // text boxes: what assistive technology reads
    QString accessibleDescription; // a label whose caption is a value: what it is the value of
    Colour text_colour = Colour::Default;
    Colour back_colour = Colour::Default;
    bool centred = false;
    bool selected = false; // option buttons
};

// Every control of the window, groups first.
const QList<Control>& controls();

// The object name of a control: "name" or "name(k)".
QString object_name(const QString& name, int index = -1);

QRect to_pixels(const QRect& twips);

// The six groups by name, made by the window for the rooms to fill.
using Groups = QHash<QString, QWidget*>;

// The controls of one room, made from its slice of the table with their
// object names, places, texts, limits and colours, each in the window or in
// its group (one of `groups`, or one made in the same slice). A room takes each control once into a member of its own;
// a name that is not in its slice, or of another kind, stops the program at once (every window test makes every room).
class Built {
public:
    Built(Room room, QWidget* window, const Groups& groups);

    template <class W>
    W* take(const char* name, int index = -1) const
    {
        return static_cast<W*>(find(name, index, &W::staticMetaObject));
    }

    template <class W, std::size_t N>
    void take(std::array<W*, N>& into, const char* name) const
    {
        for (std::size_t k = 0; k < N; ++k)
            into[k] = take<W>(name, static_cast<int>(k));
    }

private:
    QWidget* find(const char* name, int index, const QMetaObject* kind) const;

    QHash<QString, QWidget*> m_made;
};

} // namespace layout
