#pragma once

#include <QColor>

class QWidget;

// Text and background colours of labels and text boxes.
void set_text_colour(QWidget* w, const QColor& colour);
QColor text_colour(const QWidget* w);
void set_back_colour(QWidget* w, const QColor& colour);
QColor back_colour(const QWidget* w);
