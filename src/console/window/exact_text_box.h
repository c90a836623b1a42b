#pragma once

#include <QPlainTextEdit>

#include <optional>

// A multi-line box that shows a text whose every character counts, such as a
// reply as received: copying from it gives the text's own characters back,
// CR, LF, no-break spaces and line separators included, where a plain box
// gives its paragraphs joined by LF. A CR is drawn as "␍"; every character
// of the text is one position of the box, so a selection maps straight onto
// the text. Once the operator edits the box it copies as a plain one does.
class ExactTextBox final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ExactTextBox(const QString& text, QWidget* parent = nullptr);

    void show_exact(const QString& text);
    // The text shown, as given; the plain text once edited.
    QString exact_text() const;

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    // Replaces the whole text, the view's cursor kept at the start.
    void replace_text(const QString& text);

    QTextOption::WrapMode m_wrap; // for texts without a long run
    QFont::StyleStrategy m_strategy; // for texts of a frame's length
    std::optional<QString> m_exact;
    bool m_setting = false;
};
