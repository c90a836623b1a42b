/*
 * Reads and sets widget colours through the palette, choosing the role by class: Text and Base for
 * a line edit, WindowText and Window for other widgets.
 */
#include "console/window/colours.h"

#include <QLineEdit>
#include <QPalette>
#include <QWidget>

namespace {
bool is_text_box(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) != nullptr;
}
} // namespace

void set_text_colour(QWidget* w, const QColor& colour)
{
    if (text_colour(w) == colour)
        return; // a new palette costs a style update for nothing
    QPalette p = w->palette();
    p.setColor(is_text_box(w) ? QPalette::Text : QPalette::WindowText, colour);
    w->setPalette(p);
}

QColor text_colour(const QWidget* w)
{
    return w->palette().color(is_text_box(w) ? QPalette::Text : QPalette::WindowText);
}

void set_colours(QWidget* w, const QColor& text, const QColor& back)
{
    const bool box = is_text_box(w);
    QPalette p = w->palette();
    if (text.isValid())
        p.setColor(box ? QPalette::Text : QPalette::WindowText, text);
    if (back.isValid())
        p.setColor(box ? QPalette::Base : QPalette::Window, back);
    w->setPalette(p);
    // Outside a text box the Window role is not painted by itself on a child widget, so without
    // the fill the new background would not show.
    if (back.isValid() && !box)
        w->setAutoFillBackground(true);
}

QColor back_colour(const QWidget* w)
{
    return w->palette().color(is_text_box(w) ? QPalette::Base : QPalette::Window);
}
