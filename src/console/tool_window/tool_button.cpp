/*
 * Sets up a push button whose object name stays separate from the text shown and announced.
 */
#include "console/tool_window/tool_button.h"

#include <QPushButton>
#include <QString>

QPushButton* tool_button(const QString& name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    b->setAutoDefault(false);
    return b;
}
