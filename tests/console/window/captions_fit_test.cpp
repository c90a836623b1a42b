// Every label's caption, the documented one and each the console puts there
// later, is drawn whole within the label's documented size in the window's
// font: measured with the same wrapping rules the label draws by.

#include "console/window/clock_text.h"
#include "console/window/layout.h"
#include "protocol/reply.h"
#include "rules/switches/switches.h"
#include "support/console_fixture.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QMap>

#include <gtest/gtest.h>

namespace {

// What the console sets into a label after start-up, by the label's name.
QMap<QString, QStringList> texts_put_in()
{
    QMap<QString, QStringList> put;
    QStringList outcomes{QStringLiteral("?")};
    for (const char* code : {"YK", "LD", "LO", "LR", "LE"})
        outcomes.append(reply::result_row(QString::fromLatin1(code))->caption);
    put[QStringLiteral("Label_dl")] = outcomes;

    QStringList days;
    for (const QLocale& locale : {QLocale(QLocale::English), QLocale(QLocale::Chinese, QLocale::China)}) {
        for (int wk = 1; wk <= 7; ++wk)
            days.append(weekday_name(wk, locale));
    }
    put[QStringLiteral("Labelwk")] = days;

    // The widest numbers of each field.
    put[QStringLiteral("Labeltm")] = {clock_caption(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)))};

    QStringList states{QStringLiteral("?")};
    for (const char* letter : {"A", "Z", "C", "B", "Y", "x"})
        states.append(switches::state_caption(QString::fromLatin1(letter)));
    put[QStringLiteral("Labeljk")] = states;
    put[QStringLiteral("Label_wd")] = {switches::temperature_caption(QStringLiteral("88"), QStringLiteral("8")),
                                       switches::temperature_caption(QStringLiteral("-8"), QStringLiteral("8"))};
    put[QStringLiteral("Label_sd")] = {switches::humidity_caption(QStringLiteral("88"))};
    put[QStringLiteral("LabelIP")] = {QStringLiteral("本机IP:255.255.255.255"), QStringLiteral("本机IP:127.0.0.1")};
    return put;
}

// Where a text does not fit: the size it needs, or empty when it fits.
QString overflow(const QLabel& label, const QString& text)
{
    const QRect box = label.contentsRect();
    const int flags = int(label.alignment()) | (label.wordWrap() ? Qt::TextWordWrap : 0);
    const QRect need = QFontMetrics(label.font()).boundingRect(QRect(QPoint(0, 0), box.size()), flags, text);
    if (need.width() <= box.width() && need.height() <= box.height())
        return {};
    return QStringLiteral("\"%1\" needs %2 x %3 in %4 x %5")
        .arg(text)
        .arg(need.width())
        .arg(need.height())
        .arg(box.width())
        .arg(box.height());
}

TEST(Captions, EveryLabelsTextFitsItsDocumentedSize)
{
    ConsoleFixture console;
    Form1& f = console.start();
    const QMap<QString, QStringList> put = texts_put_in();
    QStringList measured;
    for (const layout::Control& c : layout::controls()) {
        if (c.kind != layout::Kind::Label)
            continue;
        const QString name = layout::object_name(c.name, c.index);
        SCOPED_TRACE(name.toStdString());
        const QLabel* label = control<QLabel>(f, c.name.toLatin1().constData(), c.index);
        ASSERT_EQ(label->size(), layout::to_pixels(c.twips).size()); // the layout stays in its twips
        measured.append(c.name);
        for (const QString& text : QStringList{c.text} + put.value(c.name)) {
            EXPECT_EQ(overflow(*label, text).toStdString(), "");
        }
    }
    for (const QString& name : put.keys())
        EXPECT_TRUE(measured.contains(name)) << name.toStdString();
}

} // namespace
