// The floor for the console's start-up: one plain widget of the console's
// size that lays out and paints the same texts itself (every caption and
// initial text of the layout, the group frames as rectangles), in the same
// font. The process ends once it is on screen.
#include "console/window/layout.h"

#include "exit_when_shown.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

class SameContent final : public QWidget {
public:
    SameContent()
    {
        QFont f = font();
        f.setPixelSize(12);
        setFont(f);
        setFixedSize(layout::kClientWidthTwips / layout::kTwipsPerPixel,
                     layout::kClientHeightTwips / layout::kTwipsPerPixel);
        // Where each control stands in the window: a group's place is added
        // to the places of what it holds.
        QHash<QString, QPoint> origin;
        for (const layout::Control& c : layout::controls()) {
            QRect r = layout::to_pixels(c.twips);
            r.translate(origin.value(c.group));
            if (c.kind == layout::Kind::Group)
                origin.insert(c.name, r.topLeft());
            m_texts.append({r, c.text, c.kind == layout::Kind::Group});
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (const Text& t : m_texts) {
            if (t.frame)
                p.drawRect(t.place.adjusted(0, 6, -1, -1));
            p.drawText(t.place, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, t.text);
        }
    }

private:
    struct Text {
        QRect place;
        QString text;
        bool frame;
    };
    QList<Text> m_texts;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    SameContent w;
    w.show();
    exit_when_shown(w);
}
