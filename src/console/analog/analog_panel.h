#pragma once

#include "console/settings/setting_boxes.h"
#include "console/window/layout.h"
#include "plan/calibration.h"
#include "protocol/reply.h"
#include "rules/analog/analog.h"

#include <QObject>

#include <array>

class QLineEdit;

// The eight analog channels: raw value, offset, ratio, name and result per
// row. Offsets, ratios and names are mirrored by their settings files.
class AnalogPanel final : public QObject, public SettingBoxes {
    Q_OBJECT
public:
    AnalogPanel(QWidget* window, const layout::Groups& groups, QObject* parent = nullptr);

    // Reply step (show_analog): raw values and calibrated results, from a
    // whole status block.
    void show_analog(const reply::Reply& r);

    // The offsets and ratios as the boxes hold them (the names as the
    // defaults), for what calibrates as this room does: a plan's ranges.
    cli::Calibration calibration() const;
    // The channels' names as their boxes hold them.
    QStringList channel_names() const;

    bool holds(settings::Box box) const override;
    QString text(settings::Box box, int channel) const override;
    void set_text(settings::Box box, int channel, const QString& text) override;

private:
    using Row = std::array<QLineEdit*, analog::kChannelCount>;
    const Row& row(settings::Box box) const;

    Row m_raw{};
    Row m_offset{};
    Row m_ratio{};
    Row m_name{};
    Row m_result{};
};
