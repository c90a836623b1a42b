#pragma once

#include "console/window/layout.h"

#include <QKeySequence>
#include <QObject>

class ExactTextBox;
class QPlainTextEdit;
class QPoint;

// The two data boxes at the bottom of the window: the last reply as
// received ("收到数据") and the last request as shown ("发送数据"). Their
// context menus add "通信记录" and "曲线" to the standard items, each with
// the window's shortcut for it.
class DataBoxes final : public QObject {
    Q_OBJECT
public:
    static inline const QKeySequence kJournalKey{Qt::CTRL | Qt::Key_L};
    static inline const QKeySequence kTrendKey{Qt::CTRL | Qt::Key_T};

    DataBoxes(QWidget* window, const layout::Groups& groups, QObject* parent = nullptr);

    void show_reply(const QString& text);
    void show_sent(const QString& text);

signals:
    // The operator chose "通信记录" from a box's context menu.
    void journalRequested();
    // ... or "曲线".
    void trendRequested();

private:
    void offer_journal(QPlainTextEdit* box);
    void show_menu(QPlainTextEdit* box, const QPoint& at);

    ExactTextBox* m_received;
    QPlainTextEdit* m_sent;
};
