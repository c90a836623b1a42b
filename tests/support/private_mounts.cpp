/*
 * Gives the calling thread a mount namespace of its own, mounts there, and takes everything back
 * on destruction. The constructor keeps a descriptor of the old namespace, and as root the mount
 * calls work only once it has set m_ok. Folders mounted or narrowed are noted in two lists, from
 * which the destructor undoes the work. Namespaces belong to a thread, so construction, calls and
 * destruction must happen on the same one.
 */
#include "support/private_mounts.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString system_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

PrivateMounts::PrivateMounts() : m_oldCwd(QDir::currentPath())
{
    if (::geteuid() != 0) {
        m_whyNot = QStringLiteral("mounting needs root");
        return;
    }
    // Opened before unshare, since afterwards this path would name the new namespace and the way
    // back would be lost.
    m_oldNamespace = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (m_oldNamespace < 0) {
        m_whyNot = QStringLiteral("cannot open this thread's mount namespace: ") + system_text(errno);
        return;
    }
    // A namespace of this thread's own; / private in it, so that no mount
    // made here propagates back to the machine.
    if (::unshare(CLONE_NEWNS) != 0) {
        m_whyNot = QStringLiteral("unshare(CLONE_NEWNS) is not allowed here: ") + system_text(errno);
        ::close(m_oldNamespace);
        // With -1 the destructor knows that the thread never left its namespace, and skips setns.
        m_oldNamespace = -1;
        return;
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        m_whyNot = QStringLiteral("cannot make / private in the new namespace: ") + system_text(errno);
        return; // the destructor still goes back
    }
    m_ok = true;
}

PrivateMounts::~PrivateMounts()
{
    for (const QString& dir : m_narrowed)
        ::chmod(native(dir).constData(), 0755);
    // Newest first, since a later mount may sit on or inside an earlier one and keep it busy. One
    // that is still busy is detached: it leaves the tree now and is released after its last use.
    // This comes before setns because the mounts exist in the private namespace only.
    for (auto it = m_mounted.crbegin(); it != m_mounted.crend(); ++it) {
        if (::umount2(native(*it).constData(), 0) != 0)
            ::umount2(native(*it).constData(), MNT_DETACH);
    }
    if (m_oldNamespace >= 0) {
        // setns moves the working folder to the namespace's root.
        ::setns(m_oldNamespace, CLONE_NEWNS);
        ::close(m_oldNamespace);
        QDir::setCurrent(m_oldCwd);
    }
}

bool PrivateMounts::fail(const QString& what)
{
    m_error = what + QStringLiteral(": ") + system_text(errno);
    return false;
}

bool PrivateMounts::tmpfs(const QString& dir, qint64 bytes)
{
    if (!m_ok)
        return fail(m_whyNot);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("norvik-test", native(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        return fail(QStringLiteral("mount tmpfs on ") + dir);
    m_mounted.append(dir);
    return true;
}

bool PrivateMounts::read_only_tmpfs(const QString& dir)
{
    if (!m_ok)
        return fail(m_whyNot);
    if (::mount("norvik-test", native(dir).constData(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") != 0)
        return fail(QStringLiteral("mount read-only tmpfs on ") + dir);
    m_mounted.append(dir);
    return true;
}

bool PrivateMounts::read_only(const QString& dir)
{
    const QByteArray path = native(dir);
    // Without root m_ok is false, so this branch stands before that check and needs no namespace.
    if (::geteuid() != 0) {
        // Permission bits bind everyone but root; given back at the end so
        // that the temporary folder can be removed.
        if (::chmod(path.constData(), 0555) != 0)
            return fail(QStringLiteral("chmod ") + dir);
        m_narrowed.append(dir);
        return true;
    }
    if (!m_ok)
        return fail(m_whyNot);
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
        return fail(QStringLiteral("bind mount ") + dir);
    // Noted before the remount, so that the bind mount is undone even when the remount fails.
    m_mounted.append(dir);
    // A bind mount takes its read-only flag only from a remount.
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return fail(QStringLiteral("remount read-only ") + dir);
    return true;
}

bool PrivateMounts::writable_again(const QString& dir)
{
    if (m_narrowed.contains(dir))
        return ::chmod(native(dir).constData(), 0755) == 0 || fail(QStringLiteral("chmod ") + dir);
    if (!m_ok)
        return fail(m_whyNot);
    // Leaving out MS_RDONLY clears the flag; the bind mount itself stays until the destructor
    // unmounts it.
    if (::mount(nullptr, native(dir).constData(), nullptr, MS_REMOUNT | MS_BIND, nullptr) != 0)
        return fail(QStringLiteral("remount writable ") + dir);
    return true;
}
