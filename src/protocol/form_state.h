#pragma once

#include <QString>
#include <QtGlobal>

// The form-level record that carries protocol values between the operator's
// actions and the replies. Field names follow the protocol tags they feed.
struct FormState {
    QString sl; // command code of a request, result code of the last reply
    QString id; // account (ID)
    QString ky; // password (KY)
    QString oy; // new password (OY), password change only
    QString jk; // switch vector (JK)
    QString jt; // weekly schedule (JT), 140 characters when valid
    QString kt; // air-conditioner key code / reported state (KT)
    QString tv; // television key code (TV)
    QString wb; // status block (WB), only ever received
    QString rm; // room code (RM)
    QString tm; // time stamp (TM)
    QString jf; // schedule target (JF)
    QString jb; // selected switch in the timer group, "0".."7"
    QString rxdata; // the last request frame, as sent
    QString cs; // scratch: tag to look for / value found / value read from a file
    QString Data; // the last reply received
    QString lsstring; // scratch
    QString today; // copied day record, 20 characters
    qint16 wk = 0; // weekday shown by the schedule group, Sunday = 1
    qint16 lsanb = 0; // switch index handed to fan
};
