// Calibration files and the channels of a plan's calibration: the YAML side
// of a calibration, apart so that what reads no YAML loads no YAML library.
#include "plan/calibration.h"

#include "plan/yaml_tree.h"
#include "protocol/bounded_file.h"
#include "rules/analog/analog.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

namespace {

QString text_of(const YamlNode& n)
{
    return QString::fromUtf8(n.text().data(), static_cast<qsizetype>(n.text().size()));
}

} // namespace

Result<Calibration> Calibration::from_file(const QString& path)
{
    const bounded_file::Read read = bounded_file::read(path, bounded_file::kCalibration);
    if (!read)
        return fail(read.error());
    std::optional<YamlTree> tree;
    try {
        tree.emplace(YamlTree::parse(std::string_view(read->constData(), static_cast<std::size_t>(read->size()))));
    } catch (const YamlError& e) {
        return fail(QStringLiteral("%1:%2:%3: %4")
                        .arg(path)
                        .arg(e.mark.line + 1)
                        .arg(e.mark.column + 1)
                        .arg(QString::fromStdString(e.msg)));
    }
    const auto refuse = [&](int line, int column, const QString& why) {
        return fail(QStringLiteral("%1:%2:%3: %4").arg(path).arg(line).arg(column).arg(why));
    };
    const auto refuse_at = [&](const YamlNode& at, const QString& why) {
        return refuse(at.mark().line + 1, at.mark().column + 1, why);
    };
    const YamlNode root = tree->root();
    if (!root.is_map())
        return refuse_at(root, QStringLiteral("expected a mapping with the key channels"));
    Calibration c = defaults();
    for (const auto& top : root.pairs()) {
        if (top.first.text() != "channels")
            return refuse_at(top.first, QStringLiteral("unknown key \"%1\" (known: channels)").arg(text_of(top.first)));
        if (const Result<void, ChannelsError> channels = c.read_channels(top.second); !channels)
            return refuse(channels.error().line, channels.error().column, channels.error().why);
    }
    return c;
}

Result<void, ChannelsError> Calibration::read_channels(const YamlNode& channels)
{
    const auto refuse = [](const YamlNode& where, const QString& why) {
        return fail(ChannelsError{why, where.mark().line + 1, where.mark().column + 1});
    };
    if (!channels.is_map())
        return refuse(channels, QStringLiteral("expected a mapping of channel 1 to 8 to {offset, ratio, name}"));
    std::array<bool, 8> given{};
    for (const auto& ch : channels.pairs()) {
        bool ok = false;
        const int number = text_of(ch.first).toInt(&ok);
        if (!ok || number < 1 || number > 8)
            return refuse(ch.first, QStringLiteral("a channel is 1 to 8, not \"%1\"").arg(text_of(ch.first)));
        const auto k = static_cast<std::size_t>(number - 1);
        // By its number, however it is written ("1", "01").
        if (std::exchange(given[k], true))
            return refuse(ch.first, QStringLiteral("channel %1 is given twice").arg(number));
        if (!ch.second.is_map())
            return refuse(ch.second, QStringLiteral("channel %1: expected offset, ratio, name").arg(number));
        std::vector<std::string_view> fields;
        for (const auto& field : ch.second.pairs()) {
            const std::string_view key = field.first.text();
            if (std::find(fields.begin(), fields.end(), key) != fields.end())
                return refuse(field.first,
                              QStringLiteral("channel %1: %2 is given twice").arg(number).arg(text_of(field.first)));
            fields.push_back(key);
            if (!field.second.is_scalar())
                return refuse(field.second,
                              QStringLiteral("channel %1: %2 wants a value").arg(number).arg(text_of(field.first)));
            const QString value = text_of(field.second);
            if (key == "offset" || key == "ratio") {
                if (!analog::to_number(value))
                    return refuse(field.second, QStringLiteral("channel %1: %2 \"%3\" is not a number")
                                                    .arg(number)
                                                    .arg(text_of(field.first), value));
                (key == "offset" ? offset : ratio)[k] = value;
            } else if (key == "name") {
                name[k] = value;
            } else {
                return refuse(field.first, QStringLiteral("channel %1: unknown key \"%2\" (known: offset, ratio, name)")
                                               .arg(number)
                                               .arg(text_of(field.first)));
            }
        }
    }
    return {};
}

} // namespace cli
