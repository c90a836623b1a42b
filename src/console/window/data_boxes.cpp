#include "console/window/data_boxes.h"

#include "console/window/exact_text_box.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QTextDocument>

DataBoxes::DataBoxes(QWidget* window, const layout::Groups& groups, QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("data boxes"));
    const layout::Built built(layout::Room::DataBoxes, window, groups);
    m_received = built.take<ExactTextBox>("texttx");
    m_sent = built.take<QPlainTextEdit>("Textrx");
    offer_journal(m_received);
    offer_journal(m_sent);
}

void DataBoxes::show_reply(const QString& text)
{
    m_received->show_exact(text); // copied back as received
}

void DataBoxes::show_sent(const QString& text)
{
    m_sent->setPlainText(text);
}

void DataBoxes::offer_journal(QPlainTextEdit* box)
{
    box->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(box, &QWidget::customContextMenuRequested, this, [this, box](const QPoint& at) { show_menu(box, at); });
}

void DataBoxes::show_menu(QPlainTextEdit* box, const QPoint& at)
{
    // The box's own menu, opened without a nested event loop: replies go on
    // being handled while it is open, as they are while the window is idle.
    QMenu* menu = box->createStandardContextMenu(at);
    menu->setObjectName(QStringLiteral("dataBoxMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    // The shortcuts are the window's; here they are shown, and work while the menu is open.
    auto add = [menu](const QString& text, const QKeySequence& key) {
        QAction* action = menu->addAction(text);
        action->setShortcut(key);
        action->setShortcutVisibleInContextMenu(true);
        return action;
    };
    connect(add(QStringLiteral("通信记录"), kJournalKey), &QAction::triggered, this, &DataBoxes::journalRequested);
    connect(add(QStringLiteral("曲线"), kTrendKey), &QAction::triggered, this, &DataBoxes::trendRequested);
    menu->popup(box->viewport()->mapToGlobal(at));
}
