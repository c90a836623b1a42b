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

void set_back_colour(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(is_text_box(w) ? QPalette::Base : QPalette::Window, colour);
    w->setPalette(p);
    if (!is_text_box(w))
        w->setAutoFillBackground(true);
}

QColor back_colour(const QWidget* w)
{
    return w->palette().color(is_text_box(w) ? QPalette::Base : QPalette::Window);
}
