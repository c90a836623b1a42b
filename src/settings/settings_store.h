// Settings kept as small text files in the folder "sys" beside the program:
// the account, the password, the relay server and port, and for each of the
// eight analog channels its offset, ratio and name. Each file holds its value
// on the first line, GB18030 (GBK) encoded, ended by CR LF. QtCore only.
#pragma once

#include "settings/disk_io.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace settings {

inline constexpr int kChannelCount = 8;

// A first line longer than this is cut: a stray large or binary file is
// never read whole.
inline constexpr qint64 kMaxLineBytes = qint64(64) * 1024;

inline constexpr char kAccountFile[] = "id.txt";
inline constexpr char kPasswordFile[] = "ky.txt"; // owner read/write only
inline constexpr char kServerFile[] = "ser.txt";
inline constexpr char kPortFile[] = "spro.txt";

// Production relay server used when ser.txt is empty.
inline constexpr char kDefaultServer[] = "127.0.0.1";

// How a file's first field is taken: Text as written; General turns a
// decimal number into its plain form ("1.50" -> "1.5") and keeps anything
// else as text.
enum class ValueKind { Text, General };

// The window's box that a setting mirrors; channel boxes come eight times.
enum class Box { Account, Password, Server, Port, Offset, Ratio, Name };

struct SettingKey {
    QString file; // name inside sys, e.g. "textcs3.txt"
    ValueKind kind;
    QString emptyDefault; // value used at start-up when the stored value is empty
    Box box;
    int channel = -1; // 0..7 for the channel boxes
};

// Per-channel file names, k = 0..7: "textcs<k>.txt", "textbl<k>.txt", "textadname<k>.txt".
QString offset_file(int k);
QString ratio_file(int k);
QString name_file(int k);

// The one table of settings: each box with its file, value kind and default,
// in the order the ensure step creates the 28 files: id, ky, ser, spro, then
// offset, ratio and name of channels 0..7.
QList<SettingKey> all_keys(const QString& defaultServer);

// The row of one box.
SettingKey key_of(const QList<SettingKey>& keys, Box box, int channel = -1);

// The value held by a file's first line (without its line ending): the first
// field, quotes removed, as described for ValueKind.
QString read_value(const QString& firstLine, ValueKind kind);

// The first line a value is written as: the value itself, or, where the
// reading rules would cut it (a comma, blanks at its ends, a leading double
// quote), the value in double quotes, which they give back whole. A value
// that needs the quotes and holds a double quote itself has no such form and
// is written as it is.
QString stored_line(const QString& value);

// A file's first line as read: its value, and whether its bytes are the
// ones the value is written as again (false for bytes the charset does not
// carry both ways, shown as replacement characters or read as code page
// 936's euro sign).
struct StoredValue {
    QString value;
    bool sameBytes = true;
};

class SettingsStore {
public:
    // baseDir: the folder that holds sys. io: the system calls every write
    // goes through (null: the system's own).
    explicit SettingsStore(QString baseDir, DiskIo* io = nullptr);

    QString folder() const; // baseDir + "/sys"

    // Creates sys unless sys/id.txt is already there, else the folder and
    // why it cannot be created.
    DiskResult folder_step();

    // Appends one CR LF to each of the 28 files, creating the missing ones,
    // so every file exists with its first line untouched. ky.txt is set to
    // owner read/write. Returns the files (as in the key table) that could
    // not be appended to, each with its path and cause; empty when all went
    // well.
    QList<std::pair<QString, DiskError>> ensure(const QString& defaultServer);
    // The ensure step for one file.
    DiskResult append_line(const QString& file);
    // sys/<file> exists as a regular file.
    bool holds_file(const QString& file) const;

    // The value on the first line of sys/<file>, or why not: the file is
    // missing, is a directory or cannot be read.
    Result<QString, DiskError> load(const QString& file, ValueKind kind) const;
    // The same, telling whether the line would be written back as it is.
    Result<StoredValue, DiskError> read(const QString& file, ValueKind kind) const;

    // Replaces sys/<file> atomically with stored_line(text) + CR LF. text
    // must be one line. On failure the file keeps the bytes it had.
    DiskResult save(const QString& file, const QString& text);
    // The same with the file's bytes given whole.
    DiskResult save_bytes(const QString& file, QByteArrayView bytes);

    QString path_of(const QString& file) const;

private:
    QString baseDir_;
    DiskIo* io_;
};

// The folder that holds sys for the running program, as choose_base()
// decides it (base_folder.h): the per-user application data folder for an
// installed console; otherwise the program's folder when its sys folder is
// there and writable, or missing and the program's folder writable; else the
// per-user folder. Creates nothing.
QString default_base_folder();

} // namespace settings
