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
    // One font for every script the window shows, small enough that every
    // caption fits its label's fixed size (a weekday as long as "Wednesday"
    // in the 52 x 12 pixels beside the clock, the password change's warning
    // in two lines): the CJK font that the package recommends.
    QFont f(QString::fromLatin1(kWindowFontFamily));
    f.setPixelSize(kWindowFontPixels);
    window->setFont(f);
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
