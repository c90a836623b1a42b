#include "settings/settings_session.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>

namespace settings {

namespace {

// One line per cause, naming its files; one sentence when every file failed
// for the same cause.
QString files_message(const QString& folder, const QList<std::pair<QString, DiskError>>& problems)
{
    QStringList causes;
    QList<QStringList> files;
    for (const auto& [file, error] : problems) {
        qsizetype at = causes.indexOf(error.cause);
        if (at < 0) {
            causes.append(error.cause);
            files.append(QStringList());
            at = causes.size() - 1;
        }
        files[at].append(file);
    }
    if (causes.size() == 1 && files[0].size() == all_keys(QString()).size())
        return QStringLiteral("设置文件夹%1中的设置文件都无法使用：%2。\n修改的设置不会保存。").arg(folder, causes[0]);
    QString text =
        QStringLiteral("设置文件夹%1中有些设置文件无法使用（读不出的用默认值，修改的不会保存）：").arg(folder);
    for (qsizetype i = 0; i < causes.size(); ++i)
        text += QStringLiteral("\n%1：%2").arg(causes[i], files[i].join(QStringLiteral("、")));
    return text;
}

} // namespace

SettingsSession::SettingsSession(const BaseChoice& where, DiskIo* io, Tell tell)
    : m_store(where.base, io), m_importFrom(where.importFrom), m_tell(std::move(tell))
{ }

void SettingsSession::folder_step()
{
    // Values are brought over once, into a sys that has no account file yet.
    const bool fresh = !QFileInfo::exists(m_store.path_of(QString::fromLatin1(kAccountFile)));
    if (DiskResult made = m_store.folder_step(); !made) {
        m_folderProblem = made.error();
        // The folder's message stands for every file in it.
        for (const SettingKey& key : all_keys(QString()))
            m_told.insert(key.file);
        return;
    }
    if (fresh && !m_importFrom.isEmpty())
        import_values();
}

void SettingsSession::import_values()
{
    int copied = 0;
    for (const SettingKey& key : all_keys(QString())) {
        QFile from(m_importFrom + u'/' + key.file);
        if (!from.exists())
            continue;
        // What the console reads of a settings file, its first line, lies
        // within this much.
        errno = 0;
        const QByteArray bytes = from.open(QIODevice::ReadOnly) ? from.read(kMaxLineBytes) : QByteArray();
        if (from.error() != QFileDevice::NoError) {
            const QString cause = errno != 0 ? cause_text(errno) : from.errorString();
            m_told.insert(key.file);
            m_startUpProblems.append({key.file, {from.fileName(), QStringLiteral("无法复制：") + cause}});
            continue;
        }
        if (DiskResult saved = m_store.save_bytes(key.file, bytes))
            ++copied;
        else
            failed(key.file, saved.error());
    }
    if (copied > 0) {
        m_tell(QStringLiteral("程序目录中的设置文件夹%1不能写入。原来的设置已复制到%2，今后的设置保存在那里。")
                   .arg(m_importFrom, m_store.folder()));
    }
}

void SettingsSession::ensure(const QString& defaultServer)
{
    // A missing file is made now, so that it can be loaded. An existing
    // one gets its line at the end of start-up, unless start-up saves it
    // first: the save rewrites the file whole, and one whose bytes stay the
    // same is not written at all.
    for (const SettingKey& key : all_keys(defaultServer)) {
        if (m_store.holds_file(key.file))
            m_lineDue.append(key.file);
        else
            append_line(key.file);
    }
}

void SettingsSession::append_line(const QString& file)
{
    if (DiskResult appended = m_store.append_line(file); !appended) {
        if (!m_told.contains(file)) {
            m_told.insert(file);
            m_startUpProblems.append({file, appended.error()});
        }
    }
}

std::optional<QString> SettingsSession::load(const QString& file, ValueKind kind)
{
    Result<StoredValue, DiskError> stored = m_store.read(file, kind);
    if (!stored) {
        failed(file, stored.error());
        return std::nullopt;
    }
    if (!stored->sameBytes)
        m_keepBytes.insert(file);
    return std::move(stored->value);
}

void SettingsSession::save(const QString& file, const QString& text)
{
    if (m_refused)
        return;
    // Start-up loading a box does not rewrite a file whose bytes would not
    // come back the same; the operator's own change of the box does.
    if (m_starting && m_keepBytes.contains(file))
        return;
    m_keepBytes.remove(file);
    const bool lineDue = m_lineDue.removeOne(file);
    const DiskResult saved = m_store.save(file, text);
    if (saved) {
        m_told.remove(file);
        return;
    }
    failed(file, saved.error());
    // The file keeps its old bytes, and gains the ensure step's line as it
    // would have before the save.
    if (lineDue)
        (void)m_store.append_line(file);
}

void SettingsSession::failed(const QString& file, const DiskError& error)
{
    if (m_told.contains(file))
        return;
    m_told.insert(file);
    if (m_starting) {
        m_startUpProblems.append({file, error});
        return;
    }
    m_tell(QStringLiteral("设置文件%1无法保存：%2。").arg(error.path, error.cause));
}

void SettingsSession::end_start_up()
{
    for (const QString& file : std::as_const(m_lineDue))
        append_line(file);
    m_lineDue.clear();
    m_starting = false;
    if (m_folderProblem) {
        m_tell(QStringLiteral("设置文件夹%1无法使用：%2。\n设置没有读出，修改的设置也不会保存。")
                   .arg(m_folderProblem->path, m_folderProblem->cause));
    } else if (!m_startUpProblems.isEmpty()) {
        m_tell(files_message(m_store.folder(), m_startUpProblems));
    }
    m_startUpProblems.clear();
}

} // namespace settings
