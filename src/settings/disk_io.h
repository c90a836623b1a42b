// How settings bytes reach the disk: every byte written, flushed and synced
// before a file is replaced, and an operator text for what went wrong.
// QtCore and POSIX only.
#pragma once

#include "result/result.h"

#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

#include <cstddef>

namespace settings {

// The two system calls that carry every settings byte to the disk. The
// console uses ::write and ::fsync; a test puts in one that fails.
class DiskIo {
public:
    DiskIo() = default;
    DiskIo(const DiskIo&) = delete;
    DiskIo& operator=(const DiskIo&) = delete;
    virtual ~DiskIo() = default;

    // As ::write: the number of bytes written, or -1 with errno set.
    virtual ssize_t write(int fd, const void* data, std::size_t size);
    // As ::fsync: 0, or -1 with errno set.
    virtual int sync(int fd);
};

// ::write and ::fsync.
DiskIo& system_disk();

// A settings file or folder that could not be used, and why, for the operator.
struct DiskError {
    QString path;
    QString cause;

    QString text() const; // "path：cause"
};

// Done, or the file or folder that could not be used and why.
using DiskResult = Result<void, DiskError>;

// The operator's text for a system error number: Chinese for the common
// ones, the system's own text for the rest.
QString cause_text(int error);

// Writes all of bytes to fd, going on after short writes and interrupted
// calls, then syncs fd. 0, or the error number of the call that failed.
int write_fully(DiskIo& io, int fd, QByteArrayView bytes);
int write_and_sync(DiskIo& io, int fd, QByteArrayView bytes);

// Replaces the file at path by bytes: they go to a temporary file beside
// it, are written in full and synced, and only then is the temporary
// renamed over the file and the folder synced. On any failure before the
// rename the file keeps its old bytes and no temporary is left. ownerOnly:
// the new file is readable and writable by its owner only, from its first
// byte on. A file that already holds bytes (with owner-only rights when
// ownerOnly) is left alone: nothing is written.
DiskResult replace_file(const QString& path, QByteArrayView bytes, bool ownerOnly, DiskIo& io);

// Appends bytes to the file at path, creating it when missing (owner-only
// when ownerOnly, which also narrows an existing file). Not synced: the
// bytes already in the file are never touched.
DiskResult append_to_file(const QString& path, QByteArrayView bytes, bool ownerOnly, DiskIo& io);

// Creates the folder at path and any missing parents.
DiskResult make_folder(const QString& path);

} // namespace settings
