#include "console/schedule/schedule_panel.h"

#include "console/schedule/schedule.h"
#include "console/window/clock_text.h"
#include "console/window/form1.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

schedule::Day boxes_of(const Form1& f)
{
    schedule::Day day;
    for (std::size_t i = 0; i < day.size(); ++i)
        day[i] = {f.Texth[i]->text(), f.Textm[i]->text(), f.Checkkg[i]->isChecked()};
    return day;
}

// Hours and minutes first, then the flags: each flag that changes redoes the
// captions before the next box is set.
void fill_boxes(Form1& f, const QString& record)
{
    const schedule::Day day = schedule::slots_of(record);
    for (std::size_t i = 0; i < day.size(); ++i) {
        f.Texth[i]->setText(day[i].hour);
        f.Textm[i]->setText(day[i].minute);
    }
    for (std::size_t i = 0; i < day.size(); ++i)
        f.Checkkg[i]->setChecked(day[i].on);
}

void slot_captions(Form1& f)
{
    for (QCheckBox* box : f.Checkkg)
        box->setText(schedule::caption(box->isChecked()));
}

// Day wk of the loaded schedule into the boxes.
void show_loaded_day(Form1& f)
{
    f.state.lsstring = schedule::day_record(f.state.jt, f.state.wk);
    fill_boxes(f, f.state.lsstring);
}

void show_day(Form1& f)
{
    if (!schedule::is_loaded(f.state.jt)) {
        f.message(schedule::kNoSchedule);
        return;
    }
    show_loaded_day(f);
}

void change_day(Form1& f, int wk)
{
    f.state.wk = static_cast<qint16>(wk);
    f.Labelwk->setText(weekday_name(f.state.wk));
    show_day(f);
}

void query(Form1& f)
{
    f.state.jk.clear();
    f.state.jt.clear();
    f.state.sl = QStringLiteral("LK");
    f.state.jf = schedule::query_target(f.state.jb);
    for (QLineEdit* box : f.Texth)
        box->clear();
    for (QLineEdit* box : f.Textm)
        box->clear();
    for (QCheckBox* box : f.Checkkg)
        box->setChecked(false);
    for (QCheckBox* box : f.Checkkg)
        box->setText(schedule::kUnknown);
    f.data_rx();
}

// Sent whatever the state of the link, with the id and password that
// FormState holds.
void write(Form1& f)
{
    const schedule::Day day = boxes_of(f);
    if (const QString refusal = schedule::write_refusal(day, f.state.jt); !refusal.isEmpty()) {
        f.message(refusal);
        return;
    }
    f.state.lsstring = schedule::record_of(day);
    f.state.jt = schedule::spliced(f.state.jt, f.state.wk, f.state.lsstring, f.state.jb);
    f.state.jf = schedule::write_target(f.state.jb);
    f.Frame_kt->setTitle(QStringLiteral("空调遥控"));
    const frame::Fields fields = schedule::write_fields(f.state.id, f.state.ky, f.state.jt, f.state.jb);
    f.state.rxdata = frame::join(fields);
    f.show_sent(fields);
    const QString error = f.transmit(f.state.rxdata);
    // Keep the schedule as written, without the switch appended for the module.
    f.state.jt.truncate(schedule::kLength);
    f.report_send(error);
}

void copy_day(Form1& f)
{
    f.state.today.clear();
    f.state.lsstring = schedule::record_of(boxes_of(f));
    f.state.today = f.state.lsstring;
}

void paste_day(Form1& f)
{
    if (const QString refusal = schedule::paste_refusal(f.state.today); !refusal.isEmpty()) {
        f.message(refusal);
        return;
    }
    f.state.lsstring = f.state.today;
    const schedule::Day day = schedule::slots_of(f.state.lsstring);
    for (std::size_t i = 0; i < day.size(); ++i) {
        f.Texth[i]->setText(day[i].hour);
        f.Textm[i]->setText(day[i].minute);
        f.Checkkg[i]->setChecked(day[i].on);
    }
}

// Loads the default schedule without asking the module; nothing is sent.
void initialise(Form1& f)
{
    f.state.jt = schedule::default_schedule();
    show_day(f);
    f.Textrx->setPlainText(f.state.jt);
}

} // namespace

void wire_schedule(Form1& f)
{
    // Whenever a flag really changes, by the operator or by the console.
    for (QCheckBox* box : f.Checkkg)
        QObject::connect(box, &QCheckBox::toggled, &f, [&f] { slot_captions(f); });
    for (std::size_t i = 0; i < f.Optionkg.size(); ++i) {
        QObject::connect(f.Optionkg[i], &QRadioButton::toggled, &f, [&f, i](bool selected) {
            if (selected)
                f.state.jb = QString::number(i);
        });
    }
    QObject::connect(f.Commanddn, &QPushButton::clicked, &f, [&f] { change_day(f, schedule::next_day(f.state.wk)); });
    QObject::connect(f.Commandup, &QPushButton::clicked, &f,
                     [&f] { change_day(f, schedule::previous_day(f.state.wk)); });
    QObject::connect(f.Commandcx, &QPushButton::clicked, &f, [&f] { query(f); });
    QObject::connect(f.Commandws, &QPushButton::clicked, &f, [&f] { write(f); });
    QObject::connect(f.Commandcopy, &QPushButton::clicked, &f, [&f] { copy_day(f); });
    QObject::connect(f.Commandnt, &QPushButton::clicked, &f, [&f] { paste_day(f); });
    QObject::connect(f.Commandtmrst, &QPushButton::clicked, &f, [&f] { initialise(f); });
}

void show_schedule_reply(Form1& f)
{
    // Anything but a whole schedule is left unshown, without a word.
    if (schedule::is_loaded(f.state.jt))
        show_loaded_day(f);
}
