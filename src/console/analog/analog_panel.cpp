/*
 * Shows the analog channels of a reply and works out each result from the offset and ratio in the
 * same row. The boxes are the only copy of these values: calibration and channel_names read them
 * afresh on each call. Edits to offsets, ratios and names go out through tell with their channel
 * number, while raw values and results are only displayed.
 */
#include "console/analog/analog_panel.h"

#include <QLineEdit>

using settings::Box;

AnalogPanel::AnalogPanel(QWidget* window, const layout::Groups& groups, QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("analog"));
    const layout::Built built(layout::Room::Analog, window, groups);
    built.take(m_raw, "Textadda");
    built.take(m_offset, "Textcs");
    built.take(m_ratio, "Textbl");
    built.take(m_name, "Textadname");
    built.take(m_result, "Textjg");
    // The rows have to be filled by the takes above before row hands out their boxes to connect.
    for (Box box : {Box::Offset, Box::Ratio, Box::Name}) {
        for (int k = 0; k < analog::kChannelCount; ++k) {
            connect(row(box)[static_cast<std::size_t>(k)], &QLineEdit::textChanged, this,
                    [this, box, k](const QString& t) { tell(box, k, t); });
        }
    }
}

void AnalogPanel::show_analog(const reply::Reply& r)
{
    // Without a status block every box keeps what it shows.
    if (!r.has_status_block())
        return;
    for (std::size_t k = 0; k < m_raw.size(); ++k) {
        m_raw[k]->setText(r.analog_raw(static_cast<int>(k)));
        // A channel whose boxes do not read as numbers keeps its last result.
        if (const std::optional<QString> result =
                analog::channel_result(m_raw[k]->text(), m_offset[k]->text(), m_ratio[k]->text()))
            m_result[k]->setText(*result);
    }
}

cli::Calibration AnalogPanel::calibration() const
{
    // The defaults supply the names; offsets and ratios are then replaced by the box texts as they
    // stand, with no check here that they are numbers.
    cli::Calibration c = cli::Calibration::defaults();
    for (std::size_t k = 0; k < m_offset.size(); ++k) {
        c.offset[k] = m_offset[k]->text();
        c.ratio[k] = m_ratio[k]->text();
    }
    return c;
}

QStringList AnalogPanel::channel_names() const
{
    QStringList names;
    for (const QLineEdit* box : m_name)
        names << box->text();
    return names;
}

const AnalogPanel::Row& AnalogPanel::row(Box box) const
{
    switch (box) {
    case Box::Offset:
        return m_offset;
    case Box::Ratio:
        return m_ratio;
    default:
        // Any other box also lands on the names, so holds has to be asked first.
        return m_name;
    }
}

bool AnalogPanel::holds(Box box) const
{
    return box == Box::Offset || box == Box::Ratio || box == Box::Name;
}

QString AnalogPanel::text(Box box, int channel) const
{
    // The channel has to be from 0 to kChannelCount - 1. The array does not check it, and a
    // negative number would turn into a huge index.
    return row(box)[static_cast<std::size_t>(channel)]->text();
}

void AnalogPanel::set_text(Box box, int channel, const QString& text)
{
    row(box)[static_cast<std::size_t>(channel)]->setText(text);
}
