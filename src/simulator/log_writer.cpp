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
    const std::lock_guard lock(m_lock);
    if (m_buffer.isEmpty()) {
        if (QThread::currentThread() == thread())
            m_timer->start();
        else // a late start only flushes early
            QMetaObject::invokeMethod(m_timer, "start", Qt::QueuedConnection);
    }
    m_buffer += bytes;
    m_buffer += '\n';
    if (m_buffer.size() >= kBufferBytes)
        write_out();
}

void LogWriter::flush()
{
    if (QThread::currentThread() == thread())
        m_timer->stop();
    const std::lock_guard lock(m_lock);
    write_out();
}

void LogWriter::write_out()
{
    const char* next = m_buffer.constData();
    qsizetype left = m_buffer.size();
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
    m_buffer.resize(0); // keeps its room
}
