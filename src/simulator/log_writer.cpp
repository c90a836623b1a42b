#include "simulator/log_writer.h"

#include <QThread>
#include <QTimer>

#include <cerrno>

#include <poll.h>
#include <unistd.h>

LogWriter::LogWriter(int fd, QObject* parent) : QObject(parent), m_fd(fd), m_timer(new QTimer(this))
{
    m_buffer.reserve(kBufferBytes);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kFlushMs);
    connect(m_timer, &QTimer::timeout, this, &LogWriter::flush);
}

LogWriter::~LogWriter()
{
    flush();
}

void LogWriter::line(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::unique_lock lock(m_lock);
    if (m_buffer.isEmpty()) {
        if (QThread::currentThread() == thread())
            m_timer->start();
        else // a late start only flushes early
            QMetaObject::invokeMethod(m_timer, "start", Qt::QueuedConnection);
    }
    m_buffer += bytes;
    m_buffer += '\n';
    if (m_buffer.size() >= kBufferBytes)
        write_out(lock);
}

void LogWriter::flush()
{
    if (QThread::currentThread() == thread())
        m_timer->stop();
    std::unique_lock lock(m_lock);
    write_out(lock);
}

void LogWriter::write_out(std::unique_lock<std::mutex>& lock)
{
    // The full buffer is taken whole, and written while other threads add
    // to a fresh one; holding the write lock before letting the buffer go
    // keeps the writes in the order the buffers were taken.
    QByteArray out;
    out.reserve(kBufferBytes);
    out.swap(m_buffer);
    const std::lock_guard writing(m_writeLock);
    lock.unlock();
    const char* next = out.constData();
    qsizetype left = out.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, next, static_cast<std::size_t>(left));
        if (n > 0) {
            next += n;
            left -= n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 1000); // a pipe that a slow reader empties
        } else {
            break; // closed or failing: what is left is lost, the simulator goes on
        }
    }
}
