#pragma once

#include <QColor>

class QWidget;

// Text and background colours of labels and text boxes.
void set_text_colour(QWidget* w, const QColor& colour);
QColor text_colour(const QWidget* w);
QColor back_colour(const QWidget* w);
// Both at once, in one new palette; an invalid colour leaves its role alone.
void set_colours(QWidget* w, const QColor& text, const QColor& back);
