#include "plan/calibration.h"

#include "rules/analog/analog.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

Calibration Calibration::defaults()
{
    // Built from the settings table at the first call, then shared.
    static const Calibration built = [] {
        Calibration c;
        const QList<settings::SettingKey> keys = settings::all_keys(QString());
        for (int k = 0; k < 8; ++k) {
            const auto i = static_cast<std::size_t>(k);
            c.offset[i] = settings::key_of(keys, settings::Box::Offset, k).emptyDefault;
            c.ratio[i] = settings::key_of(keys, settings::Box::Ratio, k).emptyDefault;
            c.name[i] = settings::key_of(keys, settings::Box::Name, k).emptyDefault;
        }
        return c;
    }();
    return built;
}

Result<Calibration> Calibration::from_settings(const QString& folder)
{
    const QFileInfo info(folder);
    QString base;
    // Both forms end in the folder that holds sys: "/a/sys" gives "/a", and "/a" gives itself when
    // it has a folder sys in it. With neither, base stays empty and the folder is refused below.
    if (info.isDir() && info.fileName() == u"sys")
        base = info.absolutePath();
    else if (QFileInfo(QDir(folder).filePath(QStringLiteral("sys"))).isDir())
        base = info.absoluteFilePath();
    if (base.isEmpty())
        return fail(QStringLiteral("%1: not a console settings folder (sys, or the folder holding sys)").arg(folder));
    const settings::SettingsStore store(base);
    const QList<settings::SettingKey> keys = settings::all_keys(QString());
    Calibration c = defaults();
    for (const settings::SettingKey& key : keys) {
        // A negative channel marks a setting that belongs to no channel; as an index into the
        // arrays below it would be out of range.
        if (key.channel < 0)
            continue;
        const Result<QString, settings::DiskError> value = store.load(key.file, key.kind);
        if (!value || value->isEmpty())
            continue; // missing or empty: the default, as at the console's start-up
        const auto k = static_cast<std::size_t>(key.channel);
        // Whatever has a channel and is neither Offset nor Ratio is taken as the name, so another
        // box per channel would need its own branch here.
        if (key.box == settings::Box::Offset)
            c.offset[k] = *value;
        else if (key.box == settings::Box::Ratio)
            c.ratio[k] = *value;
        else
            c.name[k] = *value;
    }
    return c;
}

// Names are left out because calibrated() does not use them: two calibrations that differ only in
// names are the same here.
bool Calibration::same_values(const Calibration& other) const
{
    for (std::size_t k = 0; k < offset.size(); ++k) {
        if (analog::to_number(offset[k]) != analog::to_number(other.offset[k]) ||
            analog::to_number(ratio[k]) != analog::to_number(other.ratio[k]))
            return false;
    }
    return true;
}

// k counts from 0 and must be 0 to 7, since the array access does not check it.
std::optional<QString> calibrated(const Calibration& c, int k, const QString& raw)
{
    const auto i = static_cast<std::size_t>(k);
    return analog::channel_result(raw, c.offset[i], c.ratio[i]);
}

} // namespace cli
