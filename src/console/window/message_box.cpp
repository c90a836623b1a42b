/*
 * Blocks in the box's own event loop until the operator closes it.
 */
#include "console/window/message_box.h"

#include <QMessageBox>

void ModalMessageBox::show(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.exec();
}
