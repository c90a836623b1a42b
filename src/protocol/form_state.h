#pragma once

#include <QString>

// The record that carries protocol values from one operator action to the
// next request, and from each reply to the requests after it. Field names
// follow the tags they feed. What a window shows (the day on view, the
// selected switch, the copied day) belongs to the panel that shows it.
struct FormState {
    QString sl; // command code of a request, result code of the last reply
    QString id; // account (ID)
    QString ky; // password (KY)
    QString oy; // new password (OY), password change only
    QString jk; // switch vector (JK): a command in a request, the states in a reply
    QString jt; // weekly schedule (JT), 140 characters when valid
    QString kt; // air-conditioner key code in a request, its state in a reply (KT)
    QString tv; // television key code (TV)
    QString wb; // status block (WB), only ever received
    QString rm; // room code (RM)
    QString tm; // time stamp (TM)
    QString jf; // schedule target (JF)
    QString rxdata; // the last request frame, as sent
    QString Data; // the last reply received
};
