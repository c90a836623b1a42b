/*
 * Sets the window's font and fixed size, and supplies the one style object that the option buttons
 * and check boxes share.
 */
#include "console/window/window_style.h"

#include "console/window/layout.h"

#include <QApplication>
#include <QProxyStyle>
#include <QWidget>

namespace {

class IndicatorSpacing final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_RadioButtonLabelSpacing || metric == PM_CheckBoxLabelSpacing)
            return 2;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

void apply_window_style(QWidget* window)
{
    QFont f = window->font();
    f.setPixelSize(12);
    window->setFont(f);
    // 15195 / 15 gives 1013 pixels across and 10875 / 15 gives 725 down, both without remainder.
    window->setFixedSize(layout::kClientWidthTwips / layout::kTwipsPerPixel,
                         layout::kClientHeightTwips / layout::kTwipsPerPixel);
}

QStyle* indicator_style()
{
    // One for the program, on top of whatever the application's style is.
    static QStyle* const style = [] {
        auto* s = new IndicatorSpacing;
        // Setting a style on a widget does not pass on ownership, so the application owns it; qApp
        // must exist at the first call.
        s->setParent(qApp);
        return s;
    }();
    return style;
}
