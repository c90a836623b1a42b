#pragma once

// A disk whose writes or syncs fail with a chosen error: the full disk, the
// I/O error and the quota, on demand and the same every run; and one that
// counts what a save does.

#include "settings/disk_io.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>

// Fails one step of every save with a given error, until disarmed.
class FailingDisk final : public settings::DiskIo {
public:
    enum class Step { FirstWrite, WriteAfterAShortOne, Sync };
    FailingDisk(Step step, int error) : m_step(step), m_error(error) { }
    void arm()
    {
        armed = true;
        m_writes = 0;
    }
    bool armed = true;

    ssize_t write(int fd, const void* data, std::size_t size) override
    {
        if (armed && m_step == Step::WriteAfterAShortOne && m_writes++ == 0)
            return DiskIo::write(fd, data, 1); // one byte goes out, the rest fails
        if (armed && m_step != Step::Sync)
            return fail();
        return DiskIo::write(fd, data, size);
    }
    int sync(int fd) override { return armed && m_step == Step::Sync ? static_cast<int>(fail()) : DiskIo::sync(fd); }

private:
    ssize_t fail() const
    {
        errno = m_error;
        return -1;
    }
    Step m_step;
    int m_error;
    int m_writes = 0;
};

// Every write and sync a save makes, with the path each sync was for.
class CountingDisk final : public settings::DiskIo {
public:
    ssize_t write(int fd, const void* data, std::size_t size) override
    {
        ++writes;
        return DiskIo::write(fd, data, size);
    }
    int sync(int fd) override
    {
        synced.append(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)));
        return DiskIo::sync(fd);
    }
    int writes = 0;
    QStringList synced;
};
