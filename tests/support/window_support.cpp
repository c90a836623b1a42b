/*
 * Finds the window's controls, records its message boxes and feeds it events. A missing control or
 * schedule panel ends the program through qFatal, so callers need no null check there, while
 * free_udp_port reports failure as 0 and open_data_box_menu as null.
 */
#include "support/window_support.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QString S(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QWidget* find_control(const QObject& root, const QString& name, const QMetaObject& kind)
{
    // Only the first child of that name, at any depth, is judged. The kind check is what makes the
    // static_cast in control() valid.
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
    // Recorded before on_show runs, so the callback finds this box already last in both lists.
    titles << title;
    texts << text;
    if (on_show)
        on_show(text);
}

quint16 free_udp_port()
{
    // A port the system gives on all addresses, IPv6 and IPv4 both, as the
    // console binds it.
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // Zeroed, so the port is 0 and bind picks a free one, which getsockname reads back.
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    socklen_t length = sizeof any;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length) == 0)
        port = ntohs(any.sin6_port);
    ::close(fd);
    return port;
}

bool wait_for(const std::function<bool()>& pred, int ms)
{
    return QTest::qWaitFor(pred, ms);
}

QMenu* open_data_box_menu(QPlainTextEdit& box)
{
    const QPoint at(10, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, box.viewport()->mapToGlobal(at));
    // sendEvent returns after the click is handled, so the menu can be looked up at once.
    QApplication::sendEvent(box.viewport(), &event);
    return box.findChild<QMenu*>("dataBoxMenu");
}
