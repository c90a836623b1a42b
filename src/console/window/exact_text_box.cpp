#include "console/window/exact_text_box.h"

#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

ExactTextBox::ExactTextBox(const QString& text, QWidget* parent) : QPlainTextEdit(text, parent)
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
    m_setting = true;
    // setPlainText on the document replaces the text without the view's
    // cursor bookkeeping.
    if (text.contains(u'\r'))
        document()->setPlainText(QString(text).replace(u'\r', QChar(0x240D)));
    else
        document()->setPlainText(text);
    m_setting = false;
    m_exact = text;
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
