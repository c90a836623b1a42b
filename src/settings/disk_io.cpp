#include "settings/disk_io.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtGlobal>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The cause of a failed Qt file call: errno, which Qt leaves as the system
// call set it, or Qt's own text when errno says nothing.
QString cause_of(int error, const QString& fallback)
{
    return error != 0 ? cause_text(error) : fallback;
}

QString folder_not_file()
{
    return QStringLiteral("这是一个文件夹，不是设置文件");
}

int make_folder_at(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0777) == 0)
        return 0;
    const int error = errno;
    struct stat st { };
    if (error == EEXIST)
        return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (error != ENOENT)
        return error;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0)
        return error;
    if (const int parent = make_folder_at(path.first(slash)))
        return parent;
    if (::mkdir(path.constData(), 0777) == 0)
        return 0;
    return errno == EEXIST && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : errno;
}

// True when the regular file at path holds exactly bytes (and, for
// ownerOnly, already has owner-only rights). Reads no more than bytes' size.
bool holds_already(const QByteArray& path, QByteArrayView bytes, bool ownerOnly)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st { };
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == bytes.size() &&
                (!ownerOnly || (st.st_mode & 07777) == 0600);
    if (same && !bytes.isEmpty()) {
        QByteArray held(bytes.size(), Qt::Uninitialized);
        qsizetype got = 0;
        while (got < held.size()) {
            const ssize_t n = ::read(fd, held.data() + got, static_cast<std::size_t>(held.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        same = got == held.size() && QByteArrayView(held) == bytes;
    }
    ::close(fd);
    return same;
}

// Syncs the folder that holds path, so that a rename into it survives a
// power cut. 0, or the error number; a file system that cannot sync a
// folder (EINVAL) has nothing more to do.
int sync_folder_of(DiskIo& io, const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = io.sync(fd) == 0 ? 0 : (errno != 0 ? errno : EIO);
    if (error == EINVAL)
        error = 0;
    ::close(fd);
    return error;
}

} // namespace

ssize_t DiskIo::write(int fd, const void* data, std::size_t size)
{
    return ::write(fd, data, size);
}

int DiskIo::sync(int fd)
{
    return ::fsync(fd);
}

DiskIo& system_disk()
{
    static DiskIo io;
    return io;
}

QString cause_text(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("磁盘已满");
    case EDQUOT:
        return QStringLiteral("超出了磁盘配额");
    case EIO:
        return QStringLiteral("磁盘读写出错");
    case EROFS:
        return QStringLiteral("所在的文件系统是只读的");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有访问权限");
    case ENOENT:
        return QStringLiteral("文件或文件夹不存在");
    case ENOTDIR:
        return QStringLiteral("路径中有一段不是文件夹");
    case EISDIR:
        return folder_not_file();
    case EMFILE:
    case ENFILE:
        return QStringLiteral("打开的文件太多");
    case ENAMETOOLONG:
        return QStringLiteral("路径太长");
    case EFBIG:
        return QStringLiteral("文件太大");
    default:
        return qt_error_string(error);
    }
}

int write_fully(DiskIo& io, int fd, QByteArrayView bytes)
{
    const char* next = bytes.data();
    auto left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = io.write(fd, next, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno != 0 ? errno : EIO;
        }
        if (n == 0)
            return EIO; // no progress and no error: never loop on it
        next += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

int write_and_sync(DiskIo& io, int fd, QByteArrayView bytes)
{
    if (const int error = write_fully(io, fd, bytes))
        return error;
    // A failed fsync leaves the state of the written pages unknown: the
    // file must not replace the old one.
    if (io.sync(fd) != 0)
        return errno != 0 ? errno : EIO;
    return 0;
}

QString DiskError::text() const
{
    return path + QStringLiteral("：") + cause;
}

DiskResult replace_file(const QString& path, QByteArrayView bytes, bool ownerOnly, DiskIo& io)
{
    if (QFileInfo(path).isDir())
        return fail(DiskError{path, folder_not_file()});
    // What the file already holds is not written again: no temporary, no
    // sync, no rename.
    if (holds_already(QFile::encodeName(path), bytes, ownerOnly))
        return {};
    QSaveFile out(path);
    errno = 0;
    if (!out.open(QIODevice::WriteOnly))
        return fail(DiskError{path, cause_of(errno, out.errorString())});
    // Set on the temporary file, so a password never lies in a file with
    // wider rights.
    if (ownerOnly && !out.setPermissions(kOwnerOnly)) {
        const QString why = out.errorString();
        out.cancelWriting();
        return fail(DiskError{path, QStringLiteral("无法设置文件权限：") + why});
    }
    // Straight to the temporary file's descriptor, past QSaveFile's buffer:
    // a buffered write fails only at flush, and commit() would rename the
    // temporary all the same.
    const int fd = out.handle();
    const int error = fd < 0 ? EBADF : write_and_sync(io, fd, bytes);
    if (error != 0) {
        out.cancelWriting(); // the destructor removes the temporary
        return fail(DiskError{path, cause_text(error)});
    }
    errno = 0;
    if (!out.commit())
        return fail(DiskError{path, cause_of(errno, out.errorString())});
    // The new bytes are in place; the rename itself is durable only once
    // the folder is synced.
    if (const int folderError = sync_folder_of(io, path))
        return fail(DiskError{path, cause_text(folderError)});
    return {};
}

DiskResult append_to_file(const QString& path, QByteArrayView bytes, bool ownerOnly, DiskIo& io)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, ownerOnly ? 0600 : 0666);
    if (fd < 0)
        return fail(DiskError{path, cause_text(errno)});
    int error = 0;
    // An existing file is narrowed before anything is written to it.
    if (ownerOnly && ::fchmod(fd, 0600) != 0)
        error = errno;
    if (error == 0)
        error = write_fully(io, fd, bytes);
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        return fail(DiskError{path, cause_text(error)});
    return {};
}

DiskResult make_folder(const QString& path)
{
    if (const int error = make_folder_at(QFile::encodeName(path)))
        return fail(DiskError{path, error == ENOTDIR && QFileInfo(path).isFile()
                                        ? QStringLiteral("同名的文件占着这个位置，不是文件夹")
                                        : cause_text(error)});
    return {};
}

} // namespace settings
