#pragma once

// Helpers for driving the console's window, shared by the tests, the
// benchmarks, the fuzzers and the screenshot program. No test framework.

#include "console/schedule/schedule_panel.h"
#include "console/window/form1.h"
#include "console/window/message_box.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QMenu;
class QPlainTextEdit;

// UTF-8 text as a QString: the tests write their Chinese texts as they stand.
QString S(const char* utf8);

// A control of the window by its object name, "name" or "name(k)"; the
// program stops at once when there is none of that kind.
QWidget* find_control(const QObject& root, const QString& name, const QMetaObject& kind);
template <class W>
W* control(const QObject& root, const char* name, int index = -1)
{
    return static_cast<W*>(find_control(
        root, index < 0 ? QString::fromLatin1(name) : QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index),
        W::staticMetaObject));
}
// A control array, index 0 to count - 1.
template <class W>
QList<W*> controls(const QObject& root, const char* name, int count)
{
    QList<W*> all;
    for (int k = 0; k < count; ++k)
        all << control<W>(root, name, k);
    return all;
}

// The timer group's room: the day on view and the selected switch.
const SchedulePanel& schedule_of(const Form1& form);

// Records every message box instead of opening it. on_show runs while the
// "box" is open, which is where a test looks at what the operator would see.
class RecordingMessages final : public MessageSink {
public:
    void show(QWidget* parent, const QString& title, const QString& text) override;

    QStringList texts;
    QStringList titles;
    std::function<void(const QString&)> on_show;
};

// A UDP port that was free a moment ago, on every address.
quint16 free_udp_port();

// Runs the event loop until pred holds or ms pass.
bool wait_for(const std::function<bool()>& pred, int ms = 2000);

// A data box's context menu, opened as a right click near its corner opens
// it; none when the box made none.
QMenu* open_data_box_menu(QPlainTextEdit& box);
