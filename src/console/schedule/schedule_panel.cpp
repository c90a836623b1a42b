#include "console/schedule/schedule_panel.h"

#include "console/window/clock_text.h"
#include "console/window/sender.h"
#include "console/window/services.h"
#include "protocol/frame.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

SchedulePanel::SchedulePanel(QWidget* window, const layout::Groups& groups, Services& services,
                             std::function<void()> resetAcCaption, QObject* parent)
    : QObject(parent), m_services(services), m_resetAcCaption(std::move(resetAcCaption))
{
    setObjectName(QStringLiteral("schedule"));
    const layout::Built built(layout::Room::Schedule, window, groups);
    m_dayName = built.take<QLabel>("Labelwk");
    built.take(m_hours, "Texth");
    built.take(m_minutes, "Textm");
    built.take(m_flags, "Checkkg");

    // Whenever a flag really changes, by the operator or by the console.
    for (QCheckBox* box : m_flags)
        connect(box, &QCheckBox::toggled, this, &SchedulePanel::slot_captions);
    std::array<QRadioButton*, 8> switchOptions{};
    built.take(switchOptions, "Optionkg");
    for (std::size_t i = 0; i < switchOptions.size(); ++i) {
        connect(switchOptions[i], &QRadioButton::toggled, this, [this, i](bool selected) {
            if (selected)
                m_jb = QString::number(i);
        });
    }
    connect(built.take<QPushButton>("Commanddn"), &QPushButton::clicked, this,
            [this] { change_day(schedule::next_day(m_wk)); });
    connect(built.take<QPushButton>("Commandup"), &QPushButton::clicked, this,
            [this] { change_day(schedule::previous_day(m_wk)); });
    connect(built.take<QPushButton>("Commandcx"), &QPushButton::clicked, this, &SchedulePanel::query);
    connect(built.take<QPushButton>("Commandws"), &QPushButton::clicked, this, &SchedulePanel::write);
    connect(built.take<QPushButton>("Commandcopy"), &QPushButton::clicked, this, &SchedulePanel::copy_day);
    connect(built.take<QPushButton>("Commandnt"), &QPushButton::clicked, this, &SchedulePanel::paste_day);
    connect(built.take<QPushButton>("Commandtmrst"), &QPushButton::clicked, this, &SchedulePanel::initialise);
}

void SchedulePanel::start(const QDateTime& now)
{
    m_wk = static_cast<qint16>(frame::weekday_number(now.date()));
    m_dayName->setText(weekday_name(m_wk));
}

// The query and the write carry the account and password that the record
// holds, as the account boxes held them when they were taken.
Sender::Boxes SchedulePanel::record_boxes() const
{
    const FormState& s = m_services.state();
    return {{QStringLiteral("帐号"), s.id}, {QStringLiteral("密码"), s.ky}};
}

schedule::Day SchedulePanel::boxes() const
{
    schedule::Day day;
    for (std::size_t i = 0; i < day.size(); ++i)
        day[i] = {m_hours[i]->text(), m_minutes[i]->text(), m_flags[i]->isChecked()};
    return day;
}

// Hours and minutes first, then the flags: each flag that changes redoes the
// captions before the next box is set.
void SchedulePanel::fill_boxes(const QString& record)
{
    const schedule::Day day = schedule::slots_of(record);
    for (std::size_t i = 0; i < day.size(); ++i) {
        m_hours[i]->setText(day[i].hour);
        m_minutes[i]->setText(day[i].minute);
    }
    for (std::size_t i = 0; i < day.size(); ++i)
        m_flags[i]->setChecked(day[i].on);
}

void SchedulePanel::slot_captions()
{
    for (QCheckBox* box : m_flags)
        box->setText(schedule::caption(box->isChecked()));
}

void SchedulePanel::show_day()
{
    const QString& jt = m_services.state().jt;
    if (!schedule::is_loaded(jt)) {
        m_services.message(schedule::kNoSchedule);
        return;
    }
    fill_boxes(schedule::day_record(jt, m_wk));
}

void SchedulePanel::change_day(int wk)
{
    m_wk = static_cast<qint16>(wk);
    m_dayName->setText(weekday_name(m_wk));
    show_day();
}

void SchedulePanel::show_schedule(const reply::Reply& r)
{
    // Anything but a whole schedule is left unshown, without a word.
    if (r.has_schedule())
        fill_boxes(schedule::day_record(r.jt, m_wk));
}

// Sent without the link test, with the id and password the record holds.
void SchedulePanel::query()
{
    if (!m_services.sender().require_fit(record_boxes()))
        return;
    schedule::query(m_services.state(), m_jb);
    for (QLineEdit* box : m_hours)
        box->clear();
    for (QLineEdit* box : m_minutes)
        box->clear();
    for (QCheckBox* box : m_flags)
        box->setChecked(false);
    for (QCheckBox* box : m_flags)
        box->setText(schedule::kUnknown);
    m_services.sender().request();
}

// Sent whatever the state of the link, with the id and password that the
// record holds.
void SchedulePanel::write()
{
    const schedule::Day day = boxes();
    FormState& s = m_services.state();
    if (const Result<void> writable = schedule::write_refusal(day, s.jt); !writable) {
        m_services.message(writable.error());
        return;
    }
    Sender::Boxes carried = record_boxes();
    for (std::size_t i = 0; i < day.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        carried.append({QStringLiteral("第%1行的时").arg(row), day[i].hour});
        carried.append({QStringLiteral("第%1行的分").arg(row), day[i].minute});
    }
    if (!m_services.sender().require_fit(carried))
        return;
    m_resetAcCaption();
    const request::Frame out = schedule::write(s, m_wk, m_jb, schedule::record_of(day));
    m_services.sender().send(out, Sender::Order::ShowThenSend);
}

void SchedulePanel::copy_day()
{
    m_today = schedule::record_of(boxes());
}

void SchedulePanel::paste_day()
{
    if (const Result<void> pastable = schedule::paste_refusal(m_today); !pastable) {
        m_services.message(pastable.error());
        return;
    }
    // The hour and minute boxes have no handlers, so filling them before the
    // flags shows the same as filling row by row.
    fill_boxes(m_today);
}

// Loads the default schedule without asking the module; nothing is sent.
void SchedulePanel::initialise()
{
    FormState& s = m_services.state();
    s.jt = schedule::default_schedule();
    show_day();
    m_services.sender().show(s.jt);
}
