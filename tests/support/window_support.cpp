#include "support/window_support.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QUdpSocket>

QString S(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QWidget* find_control(const QObject& root, const QString& name, const QMetaObject& kind)
{
    auto* w = root.findChild<QWidget*>(name);
    if (!w || !kind.cast(w))
        qFatal("the window has no control %s of the kind %s", qPrintable(name), kind.className());
    return w;
}

const SchedulePanel& schedule_of(const Form1& form)
{
    auto* panel = form.findChild<SchedulePanel*>();
    if (!panel)
        qFatal("the window has no schedule room");
    return *panel;
}

void RecordingMessages::show(QWidget*, const QString& title, const QString& text)
{
    titles << title;
    texts << text;
    if (on_show)
        on_show(text);
}

quint16 free_udp_port()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::Any, 0);
    return probe.localPort();
}

bool wait_for(const std::function<bool()>& pred, int ms)
{
    return QTest::qWaitFor(pred, ms);
}

QMenu* open_data_box_menu(QPlainTextEdit& box)
{
    const QPoint at(10, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, box.viewport()->mapToGlobal(at));
    QApplication::sendEvent(box.viewport(), &event);
    return box.findChild<QMenu*>("dataBoxMenu");
}
