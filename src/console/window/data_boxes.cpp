#include "console/window/data_boxes.h"

#include <QPlainTextEdit>
#include <QTextDocument>

DataBoxes::DataBoxes(QWidget* window, const layout::Groups& groups, QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("data boxes"));
    const layout::Built built(layout::Room::DataBoxes, window, groups);
    m_received = built.take<QPlainTextEdit>("texttx");
    m_sent = built.take<QPlainTextEdit>("Textrx");
}

void DataBoxes::show_reply(const QString& text)
{
    m_received->document()->setPlainText(text); // replaces the text without the view's cursor bookkeeping
}

void DataBoxes::show_sent(const QString& text)
{
    m_sent->setPlainText(text);
}
