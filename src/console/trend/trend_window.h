#pragma once

#include "trend/trend.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QLabel;
class QSpinBox;
class QTimer;
class TrendChart;

namespace journal {
class Journal;
}

enum class TrendFormat { Png, Csv };
// Where an export goes, or the empty text when the operator gave none.
using TrendChooser = std::function<QString(QWidget* parent, TrendFormat format)>;
// The production chooser: a save dialog.
QString choose_trend_file(QWidget* parent, TrendFormat format);

// The chart's plugin: beside the program, or where the package installs it.
QString default_trend_chart_plugin();

// "曲线": the module's values, the round trips and the unanswered requests
// over time. Not modal; closing it only hides it, and the series live on in
// the console. It draws with a chart loaded from a plugin when first made.
class TrendWindow final : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        TrendChooser choose = &choose_trend_file;
        // A message for the operator, the console's way.
        std::function<void(const QString&)> message;
        // Runs a step that opens a dialog so that no reply is handled inside it.
        std::function<void(const std::function<void()>&)> held = [](const std::function<void()>& step) { step(); };
        // The status query as its button sends it, and whether the link is open.
        std::function<void()> query_status;
        std::function<bool()> link_ready = [] { return true; };
        // The channels' names as their boxes hold them.
        std::function<QStringList()> channel_names;
        QString chartPlugin; // empty: default_trend_chart_plugin()
    };

    static constexpr int kDefaultIntervalS = 5;

    TrendWindow(const trend::Trend& trend, const journal::Journal& journal, Hooks hooks, QWidget* parent = nullptr);
    ~TrendWindow() override;

    // Null when the plugin could not be loaded (the window says why).
    TrendChart* chart() const { return m_chart; }

    bool auto_query() const;
    void set_auto_query(bool on);
    void set_interval(int seconds);
    // Ends the auto-query and tells why in the window.
    void stop_auto_query(const QString& why);

    void show_series(int series, bool shown);
    // The values at a time (ms), as the cursor reads them out.
    void read_out(qint64 ms);
    QString readout() const;

    void export_png();
    void export_csv();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();
    void query_tick();
    QStringList titles() const;
    QString choose(TrendFormat format);

    const trend::Trend& m_trend;
    const journal::Journal& m_journal;
    Hooks m_hooks;
    TrendChart* m_chart = nullptr;
    QWidget* m_chartWidget = nullptr;
    std::array<QCheckBox*, trend::SeriesCount> m_shown{};
    QCheckBox* m_marksShown;
    QCheckBox* m_follow;
    QCheckBox* m_autoQuery;
    QSpinBox* m_interval;
    QLabel* m_readout;
    QLabel* m_counts;
    QLabel* m_note;
    QTimer* m_refresh;
    QTimer* m_query;
    QStringList m_titles;
    bool m_dirty = true;
};
