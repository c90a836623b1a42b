#pragma once

#include <QList>
#include <QRect>
#include <QString>

// The window's fixed layout: every control with its kind, place, size and
// initial text. Places and sizes are in twips (1/1440 inch), relative to the
// client area or to the top-left corner of the group that holds the control.
namespace layout {

constexpr int kTwipsPerPixel = 15;
constexpr int kClientWidthTwips = 15195;
constexpr int kClientHeightTwips = 10875;

enum class Kind { Group, Label, Button, LineEdit, MultiLine, CheckBox, Option };

// Colours that the layout gives a control; the system ones follow the
// platform palette.
enum class Colour { Default, Black, DarkBlue, Yellow, ScrollBar, ActiveTitle };

struct Control {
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

} // namespace layout
