#pragma once

#include "console/journal/plan_choices_dialog.h"
#include "journal/export.h"
#include "journal/plan_choices.h"
#include "plan/calibration.h"
#include "store/store.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace journal {
class FigureCounter;
}

class JournalFilter;
class QDateTime;
class JournalModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;
class QTimer;

// Where an export goes: a path chosen for the format, or the empty text when
// the operator gave none.
using ExportChooser = std::function<QString(QWidget* parent, journal::Format format)>;
// The production chooser: a save dialog, in the last folder chosen (at first
// the documents folder), suggesting export_file_name at the current time.
QString choose_export_file(QWidget* parent, journal::Format format);
// journal-20261225-082115.csv, .jsonl; plan-20261225-082115.yaml.
QString export_file_name(journal::Format format, const QDateTime& at);

// "通信记录": the journal in a table, with filters, the refused datagrams,
// copy, clear, export and the time-out; under the table the figures of the
// rows shown (requests, replies, loss rate, round trips) and the selected
// frame's bytes. Not modal; closing it only hides it,
// and the journal it shows lives on in the console.
class JournalWindow final : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        ExportChooser choose = &choose_export_file;
        // A message for the operator, the console's way.
        std::function<void(const QString&)> message;
        // Runs a step that opens a dialog so that no reply is handled inside it.
        std::function<void(const std::function<void()>&)> held = [](const std::function<void()>& step) { step(); };
        // The analog channels' offsets and ratios in the console, which a test
        // plan's channel ranges are made with.
        std::function<cli::Calibration()> calibration = [] { return cli::Calibration::defaults(); };
        // "保存到结果库": the results store, and the account and password in
        // the console's boxes (the password only to keep it out of the store).
        QString store = store::chosen_location();
        std::function<QString()> account = [] { return QString(); };
        std::function<QString()> password = [] { return QString(); };
        // The plan export's choices, asked for before each export.
        PlanChoicesAsker choices = &ask_plan_choices;
    };

    JournalWindow(journal::Journal& journal, Hooks hooks, QWidget* parent = nullptr);
    ~JournalWindow() override;

    JournalModel& model() { return *m_model; }
    JournalFilter& filter() { return *m_filter; }

    // The selected rows onto the clipboard, in table order.
    void copy_selection();
    void export_journal(journal::Format format);
    // "导出为测试计划": the selected rows (with the request or reply each pairs
    // with), or the whole journal when none is selected, as a test plan, with
    // the choices asked for, which the next export starts from.
    void export_plan();
    const journal::PlanChoices& plan_choices() const { return m_planChoices; }
    // "保存到结果库": the selected exchanges, or the whole journal, as one
    // run of the console in the results store, written off the window's
    // thread; `saved` tells how it went.
    void save_to_store();
    // A save still being written.
    bool saving() const { return m_saves > 0; }
    // Runs `then` once every save of this window has ended and its outcome
    // been told, or once `bound` has passed, after telling the operator that
    // the session may not have been saved. For closing the console.
    void after_saves(std::chrono::milliseconds bound, std::function<void()> then);
    // Saves of every window still being written, which the process would end
    // under.
    static int saves_running();

signals:
    void saved(bool ok);

protected:
    // Opened again: the rows are brought up to date and the latest shown.
    void showEvent(QShowEvent* event) override;

private:
    QList<const journal::Entry*> selected_entries() const;
    // The selected rows with the request or reply each pairs with, or the
    // whole journal when none is selected.
    QList<const journal::Entry*> exchanges() const;
    void show_counts();
    void show_figures();
    void show_bytes();
    void apply_filters();

    journal::Journal& m_journal;
    Hooks m_hooks;
    JournalModel* m_model;
    JournalFilter* m_filter;
    QComboBox* m_direction;
    QComboBox* m_code;
    QCheckBox* m_timedOut;
    QSpinBox* m_timeOut;
    QTableView* m_table;
    QLabel* m_counts;
    QLabel* m_exported;
    QTableWidget* m_figures;
    QPlainTextEdit* m_bytes;
    QTimer* m_figuresDue;
    std::unique_ptr<journal::FigureCounter> m_counter;
    bool m_figuresStale = false;
    journal::PlanChoices m_planChoices; // as the last export took them
    int m_saves = 0; // being written
    QTimer* m_saveBound; // after_saves' bound
    std::function<void()> m_afterSaves;
    bool m_atBottom = true;
};
