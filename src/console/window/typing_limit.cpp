#include "console/window/typing_limit.h"

#include <QLineEdit>
#include <QValidator>

#include <algorithm>

TypedText fit_typing(const QString& before, const QString& after, qsizetype cursor, int max)
{
    if (after.size() <= max || after.size() <= before.size())
        return {after, cursor};
    // The edit replaced before[prefix, before.size() - suffix) by the
    // inserted after[prefix, after.size() - suffix).
    const qsizetype shorter = before.size(); // after is the longer one
    qsizetype prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const qsizetype inserted = after.size() - prefix - suffix;
    const qsizetype kept = after.size() - inserted;
    qsizetype fits = std::max<qsizetype>(0, max - kept);
    if (fits > 0 && after[prefix + fits - 1].isHighSurrogate())
        --fits; // never half a character
    if (fits == 0)
        return {before, -1};
    return {after.left(prefix + fits) + after.right(suffix), prefix + fits};
}

namespace {

// Qt validates every change of a box's text, the program's too, and undoes
// an invalid edit of the operator's only while the text before it was
// valid. So this validator accepts whatever the program sets, and holds
// operator edits to the limit against the text last accepted.
class TypingValidator final : public QValidator {
public:
    TypingValidator(QLineEdit* box, int max) : QValidator(box), m_box(box), m_max(max), m_accepted(box->text()) { }

    int limit() const { return m_max; }

    State validate(QString& input, int& pos) const override
    {
        // setText() clears the undo history before it validates, and an
        // undo leaves something to redo: neither is the operator typing.
        // (A redo repeats an edit that was held to the limit when typed.)
        if (!m_box->isUndoAvailable() || m_box->isRedoAvailable()) {
            m_accepted = input;
            return Acceptable;
        }
        const TypedText fitted = fit_typing(m_accepted, input, pos, m_max);
        if (fitted.text == input) {
            m_accepted = input;
            return Acceptable;
        }
        if (fitted.text == m_accepted)
            return Invalid; // Qt undoes the edit: the box does not change
        // Part of a paste fits: the box takes that part.
        input = fitted.text;
        pos = static_cast<int>(fitted.cursor);
        m_accepted = input;
        return Acceptable;
    }

private:
    QLineEdit* m_box;
    int m_max;
    mutable QString m_accepted;
};

} // namespace

void limit_typing(QLineEdit* box, int max)
{
    box->setValidator(new TypingValidator(box, max));
}

int typing_limit(const QLineEdit* box)
{
    const auto* limit = dynamic_cast<const TypingValidator*>(box->validator());
    return limit != nullptr ? limit->limit() : 0;
}
