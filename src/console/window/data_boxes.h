#pragma once

#include "console/window/layout.h"

#include <QObject>

class QPlainTextEdit;

// The two data boxes at the bottom of the window: the last reply as
// received ("收到数据") and the last request as shown ("发送数据").
class DataBoxes final : public QObject {
    Q_OBJECT
public:
    DataBoxes(QWidget* window, const layout::Groups& groups, QObject* parent = nullptr);

    void show_reply(const QString& text);
    void show_sent(const QString& text);

private:
    QPlainTextEdit* m_received;
    QPlainTextEdit* m_sent;
};
