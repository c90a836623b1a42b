#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <mutex>

class QTimer;

// Lines to a file descriptor through a buffer: written when the buffer
// fills, at most 100 ms after a line came, on flush() and when the writer
// goes (a stop signal ends the event loop, so this runs too). Lines may come
// from any thread; each is written whole. The interval's timer runs on the
// writer's own thread.
class LogWriter final : public QObject {
    Q_OBJECT
public:
    static constexpr int kFlushMs = 100;
    static constexpr qsizetype kBufferBytes = qsizetype(64) * 1024;

    explicit LogWriter(int fd, QObject* parent = nullptr);
    ~LogWriter() override;

    // The line, UTF-8, then a line end.
    void line(const QString& text);
    void flush();

private:
    // Writes what the buffer holds; takes `lock` (on m_lock) and lets it go.
    void write_out(std::unique_lock<std::mutex>& lock);

    int m_fd;
    std::mutex m_lock; // m_buffer
    std::mutex m_writeLock; // the writes to m_fd, one at a time
    QByteArray m_buffer;
    QTimer* m_timer;
};
