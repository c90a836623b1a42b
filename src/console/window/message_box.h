#pragma once

#include <QString>

class QWidget;

// Where the console's modal messages go: a box with one OK button and the
// program's title as caption, which waits for the operator.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void show(QWidget* parent, const QString& title, const QString& text) = 0;
};

class ModalMessageBox final : public MessageSink {
public:
    void show(QWidget* parent, const QString& title, const QString& text) override;
};
