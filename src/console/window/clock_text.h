#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The clock label: "2024年 3月 5日 9时 7分 3秒 ", plain numbers, one blank
// after each unit.
QString clock_caption(const QDateTime& at);

// The locale's full name of weekday number wk, Sunday = 1 ... Saturday = 7.
QString weekday_name(int wk, const QLocale& locale = QLocale());
