#include "console/window/exact_text_box.h"

#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Qt's word wrap scans a run without a break to its end for every line it
// makes of it, so a run of tens of thousands of characters (a reply that
// dumps a block of hex) costs the square of its length. A run this long is
// broken anywhere in either mode; a text with one is then wrapped anywhere
// throughout, and laid out in one pass.
constexpr qsizetype kLongestRun = 1024;
// A text this long (no frame of the console's own comes near it) is drawn
// without the font's cosmetic shaping, kerning and ligatures, which cost
// its layout more than the rest together; scripts that need shaping keep it.
constexpr qsizetype kLongText = 4096;

bool has_long_run(QStringView text)
{
    if (text.size() <= kLongestRun)
        return false;
    qsizetype run = 0;
    for (const QChar c : text) {
        // Where a frame's lines break: blanks, "|" and line ends.
        switch (c.unicode()) {
        case u' ':
        case u'\t':
        case u'\n':
        case u'|':
        case 0x2028:
        case 0x2029:
            run = 0;
            break;
        default:
            if (++run > kLongestRun)
                return true;
        }
    }
    return false;
}

} // namespace

ExactTextBox::ExactTextBox(const QString& text, QWidget* parent)
    : QPlainTextEdit(text, parent), m_wrap(wordWrapMode()), m_strategy(font().styleStrategy())
{
    connect(document(), &QTextDocument::contentsChange, this, [this] {
        if (!m_setting)
            m_exact.reset();
    });
}

void ExactTextBox::show_exact(const QString& text)
{
    // One character for one: a CR, which the document would take as a
    // paragraph's end, is drawn as its control picture; LF, CR LF's LF and
    // the separators stay breaks of one position each.
    const QString shown = text.contains(u'\r') ? QString(text).replace(u'\r', QChar(0x240D)) : text;
    const QTextOption::WrapMode wrap = has_long_run(text) ? QTextOption::WrapAnywhere : m_wrap;
    const QFont::StyleStrategy strategy = text.size() > kLongText ? QFont::PreferNoShaping : m_strategy;
    m_setting = true;
    moveCursor(QTextCursor::Start);
    document()->setUndoRedoEnabled(false); // a reply is not undone into the one before
    if (document()->isEmpty()) {
        QTextCursor(document()).insertText(QStringLiteral("  "));
        moveCursor(QTextCursor::Start);
    }
    if (wrap != wordWrapMode() || strategy != font().styleStrategy()) {
        replace_text(QStringLiteral("  ")); // the old text is not laid out again in the other mode
        setWordWrapMode(wrap);
        QFont shaping = font();
        shaping.setStyleStrategy(strategy);
        setFont(shaping);
    }
    replace_text(shown);
    document()->setUndoRedoEnabled(true);
    m_setting = false;
    m_exact = text;
}

void ExactTextBox::replace_text(const QString& text)
{
    // The new text goes in after the old one, which then goes: the view's
    // cursor stays at the start, so nothing asks where it is drawn, and the
    // document lays the new text out once, when it is drawn (its
    // setPlainText lays a paragraph out twice, and the cursor's place a
    // third time).
    QTextCursor edit(document());
    edit.beginEditBlock();
    edit.movePosition(QTextCursor::End);
    const int old = edit.position();
    edit.insertText(text);
    edit.setPosition(old);
    edit.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
    edit.removeSelectedText();
    edit.endEditBlock();
}

QString ExactTextBox::exact_text() const
{
    return m_exact ? *m_exact : toPlainText();
}

QMimeData* ExactTextBox::createMimeDataFromSelection() const
{
    if (!m_exact)
        return QPlainTextEdit::createMimeDataFromSelection();
    const QTextCursor c = textCursor();
    auto* copied = new QMimeData;
    copied->setText(m_exact->mid(c.selectionStart(), c.selectionEnd() - c.selectionStart()));
    return copied;
}
