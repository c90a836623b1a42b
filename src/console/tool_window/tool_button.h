#pragma once

class QPushButton;
class QString;
class QWidget;

// A push button of a tool window (the journal, the trend): named for tests,
// its text also its accessible name, and never pressed by Enter in a box.
QPushButton* tool_button(const QString& name, const QString& text, QWidget* parent);
