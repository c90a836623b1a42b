#pragma once

// Real file systems for tests that need one: a tiny tmpfs that a test can
// fill, or a folder made read-only for root too. The mounts live in a mount
// namespace of the calling thread's own, so nothing else on the machine sees
// them; the destructor unmounts them all and returns to the namespace the
// thread came from. Needs root (CAP_SYS_ADMIN); where the machine does not
// allow it, ok() is false and why_not() says why.

#include <QString>
#include <QStringList>

class PrivateMounts {
public:
    PrivateMounts();
    ~PrivateMounts();
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    bool ok() const { return m_ok; }
    QString why_not() const { return m_whyNot; }

    // A tmpfs of `bytes` bytes on the folder dir (which must exist).
    bool tmpfs(const QString& dir, qint64 bytes);
    // An empty read-only tmpfs on dir.
    bool read_only_tmpfs(const QString& dir);
    // dir, as it is, made read-only for this process: a read-only bind
    // mount on itself as root, the permission bits otherwise.
    bool read_only(const QString& dir);
    // A read-only mount made by read_only() writable again.
    bool writable_again(const QString& dir);

    // Why the last mount call failed.
    QString error() const { return m_error; }

private:
    bool fail(const QString& what);

    bool m_ok = false;
    QString m_whyNot;
    QString m_error;
    int m_oldNamespace = -1;
    QString m_oldCwd;
    QStringList m_mounted; // in mount order
    QStringList m_narrowed; // made read-only by their permission bits
};
