#include "console/window/form1.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norvik-console"));
    QApplication::setApplicationDisplayName(Form1::title());
    Form1 window;
    window.show();
    return QApplication::exec();
}
