// The floor for the console's start-up: a plain QWidget of the console's
// size, shown; the process ends once it is on screen. With --text it holds one
// label with the console's title, which brings in the font database and a CJK
// font: the share of the start-up that any window with Chinese text pays.
#include "console/window/layout.h"

#include "exit_when_shown.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.setFixedSize(layout::kClientWidthTwips / layout::kTwipsPerPixel,
                   layout::kClientHeightTwips / layout::kTwipsPerPixel);
    if (QCoreApplication::arguments().contains(QStringLiteral("--text")))
        new QLabel(QStringLiteral("Norvik综合功能测试软件"), &w);
    w.show();
    exit_when_shown(w);
}
