#pragma once

#include "protocol/form_state.h"
#include "protocol/frame.h"
#include "protocol/request.h"
#include "result/result.h"

#include <QString>

#include <array>

// The weekly timer schedule of one switch: seven day records of 20
// characters, Sunday first; a day record is four slots of hour (2), minute
// (2) and flag (1), "Y" switching on and "B" switching off.
namespace schedule {

inline constexpr qsizetype kLength = 140;
inline constexpr qsizetype kDayLength = 20;
inline constexpr int kSlots = 4;

inline const QString kNoSchedule = QStringLiteral("没有定时数据，请先读取！");
inline const QString kBadTime = QStringLiteral("时间格式错误");
inline const QString kNoValidSchedule = QStringLiteral("请先读取有效时间再写入");
inline const QString kNothingCopied = QStringLiteral("请先复制，后粘贴！");

inline const QString kUnknown = QStringLiteral("未知");

// One row of the day view as its boxes hold it.
struct Slot {
    QString hour;
    QString minute;
    bool on = false;
};
using Day = std::array<Slot, kSlots>;

// Only a schedule of exactly 140 characters counts as loaded.
bool is_loaded(const QString& jt);

// The 20 characters of day wk (1 to 7) of the schedule.
QString day_record(const QString& jt, int wk);

// The slots of a day record: hour, minute and whether the flag is "Y". Any
// other flag, "B" included, is off. Characters are taken as they stand.
Day slots_of(const QString& record);

// The day record of the slots as the boxes hold them: hour, minute, then "Y"
// when on, else "B". 20 characters only when every box holds two.
QString record_of(const Day& day);

// Caption of a slot's check box.
QString caption(bool on);

// Whether the day shown can be written, or why not. The boxes are checked
// first, hour then minute of each row, then the schedule.
Result<void> write_refusal(const Day& day, const QString& jt);

// Whether the copied day can be pasted, or why not.
Result<void> paste_refusal(const QString& today);

// The schedule with day wk (1 to 7) replaced by record, as the write sends
// it: on Sunday the 140 characters alone; on days 2 to 7 followed by "0" and
// the switch jb, 142 characters, which the module expects.
QString spliced(const QString& jt, int wk, const QString& record, const QString& jb);

// "0100Y0200Y0300Y0400Y" for every day.
QString default_schedule();

// The query's target: "F" and the switch; the write's: "X" and the switch.
QString query_target(const QString& jb);
QString write_target(const QString& jb);

// The schedule-write frame: SL "LK", ID, KY, JT, JF "X" and the switch, RM
// "0" and the switch. No time stamp.
frame::Fields write_fields(const QString& id, const QString& ky, const QString& jt, const QString& jb);

// The query's fields before data_rx: jk and jt empty, SL "LK", JF "F" and the
// switch. KT, TV and RM keep what they hold; ID and KY are sent as they stand.
void query(FormState& s, const QString& jb);

// The write once the boxes and the schedule passed write_refusal: the day
// record spliced into jt as day wk, JF "X" and the switch, the frame joined
// (with the id and password the record holds), and jt cut back to the 140
// characters of the schedule as written.
request::Frame write(FormState& s, int wk, const QString& jb, const QString& record);

// The day buttons: 7 wraps to 1 going forward, 1 to 7 going back.
int next_day(int wk);
int previous_day(int wk);

} // namespace schedule
