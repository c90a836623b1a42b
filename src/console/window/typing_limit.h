#pragma once

// The typing limit of a text box ("at most 5 characters"): it limits what
// the operator types or pastes, never a text the program sets. A stored
// value or a reply longer than the limit is shown and kept whole.
// QLineEdit::setMaxLength cuts both, so the boxes do not use it.

#include <QString>

class QLineEdit;

// What an operator's edit that turned `before` into `after` leaves in a box
// that takes at most max typed characters: `after` when it fits or does not
// lengthen the text; else `after` with the inserted characters cut to fit;
// `before` (the edit does nothing) when none of them fits. cursor: where
// the text cursor goes.
struct TypedText {
    QString text;
    qsizetype cursor;
};
TypedText fit_typing(const QString& before, const QString& after, qsizetype cursor, int max);

// Limits what the operator types into box to max characters.
void limit_typing(QLineEdit* box, int max);
// The typing limit of box; 0 when it has none.
int typing_limit(const QLineEdit* box);
