#pragma once

#include "console/window/layout.h"
#include "console/window/sender.h"
#include "protocol/reply.h"
#include "rules/schedule/schedule.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class Services;

// The timer group's schedule: the day on view (wk) and its label, the four
// slot rows, the day buttons, the switch options (jb), query, write, copy,
// paste and initialise. What the group shows is kept here: the day, the
// selected switch and the copied day (today).
class SchedulePanel final : public QObject {
    Q_OBJECT
public:
    // The write resets the air-conditioner group's caption through
    // resetAcCaption, as every request does.
    SchedulePanel(QWidget* window, const layout::Groups& groups, Services& services,
                  std::function<void()> resetAcCaption, QObject* parent = nullptr);

    // Start-up: the day on view becomes today's weekday.
    void start(const QDateTime& now);

    // Sunday = 1 ... Saturday = 7.
    int weekday() const { return m_wk; }
    // "0" to "7".
    QString selected_switch() const { return m_jb; }

    // Reply step: day wk of the schedule a reply brought, when it is whole.
    void show_schedule(const reply::Reply& r);

private:
    schedule::Day boxes() const;
    Sender::Boxes record_boxes() const;
    void fill_boxes(const QString& record);
    void slot_captions();
    void show_day();
    void change_day(int wk);
    void query();
    void write();
    void copy_day();
    void paste_day();
    void initialise();

    Services& m_services;
    std::function<void()> m_resetAcCaption;
    qint16 m_wk = 1;
    QString m_jb = QStringLiteral("0");
    QString m_today; // the copied day record
    QLabel* m_dayName;
    std::array<QLineEdit*, schedule::kSlots> m_hours{};
    std::array<QLineEdit*, schedule::kSlots> m_minutes{};
    std::array<QCheckBox*, schedule::kSlots> m_flags{};
};
