/*
 * Shows the journal in a window: filters above a table, figures and bytes below it, and buttons
 * that copy, clear, export or save. Entries reach the table through JournalModel and then
 * JournalFilter, so a table row has to be mapped back to the model before its entry can be read.
 * Exports are written on the window's own thread, while saves to the results store run in worker
 * threads and report back through the thread's finished signal. m_saves counts this window's
 * unfinished saves and g_savesRunning those of every window. after_saves holds back a callback
 * until m_saves is zero or a time bound runs out.
 */
#include "console/journal/journal_window.h"

#include "console/journal/journal_model.h"
#include "console/journal/journal_record.h"
#include "console/tool_window/export_folder.h"
#include "console/tool_window/tool_button.h"
#include "journal/figures.h"
#include "plan/journal_plan.h"
#include "protocol/frame.h"
#include "protocol/local_clock.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QSysInfo>
#include <QTableView>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

namespace {

// Saves being written, in every window: a thread of its own each.
std::atomic<int> g_savesRunning{0};

// The suffix includes its dot, as both the suggested name and the check of the chosen path use it
// unchanged. Plan leaves the switch and shares the final return.
QString suffix_of(journal::Format format)
{
    switch (format) {
    case journal::Format::Csv:
        return QStringLiteral(".csv");
    case journal::Format::JsonLines:
        return QStringLiteral(".jsonl");
    case journal::Format::Plan:
        break;
    }
    return QStringLiteral(".yaml");
}

// Ctrl+C on the table copies the selected rows, not only the current cell.
class CopyKey final : public QObject {
public:
    CopyKey(JournalWindow* window, QObject* parent) : QObject(parent), m_window(window) { }

protected:
    // The type is tested before the cast, as other events are no QKeyEvent. Returning true keeps
    // the key from the table, whose own copy would then replace the clipboard text with the
    // current cell.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            m_window->copy_selection();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    JournalWindow* m_window;
};

// A status line that takes the width it is given and never widens the
// window: a long text is drawn shortened in the middle (text() keeps it
// whole), and its tooltip shows it whole.
class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent)
    {
        // Ignored makes the layout disregard the width the text asks for; with the default policy
        // a long path would push the window wider.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    // Worked out afresh from the current width, so a resize needs no stored state. The painting
    // and the tooltip both use it and thus agree on whether the text is shortened.
    QString drawn() const { return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width()); }

protected:
    // Steps in when no tooltip was set and the text does not fit. A text that fits, or a tooltip
    // set by a caller, gets the normal QLabel handling.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::ToolTip && toolTip().isEmpty() && drawn() != text()) {
            QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text(), this);
            return true;
        }
        return QLabel::event(e);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), drawn(),
                              foregroundRole());
    }
};

// A negative time means there is none to show and becomes a dash; 0 is a real time and stays "0".
QString ms_text(qint64 ms)
{
    return ms < 0 ? QStringLiteral("—") : QString::number(ms);
}

// One row of figures as the table shows it.
QStringList figure_cells(const journal::Figures& f)
{
    // No rate gives a dash rather than 0%. A rate of 0.125 is shown as "12.5%". The eight cells
    // must stay in the order of the header labels of m_figures, since show_figures places them by
    // position.
    const std::optional<double> loss = f.loss_rate();
    return {f.command.isEmpty() ? QStringLiteral("全部") : f.command,
            QString::number(f.requests),
            QString::number(f.replies),
            loss ? QStringLiteral("%1%").arg(*loss * 100, 0, 'f', 1) : QStringLiteral("—"),
            ms_text(f.p50),
            ms_text(f.p95),
            ms_text(f.p99),
            ms_text(f.slowest)};
}

} // namespace

// A plan's name starts with "plan", the other formats share "journal". A CSV export made at
// 14:07:09 ends in "-140709.csv", so exports in different seconds get different names.
QString export_file_name(journal::Format format, const QDateTime& at)
{
    return QStringLiteral("%1-%2%3").arg(format == journal::Format::Plan ? QStringLiteral("plan")
                                                                         : QStringLiteral("journal"),
                                         at.toString(QStringLiteral("yyyyMMdd-HHmmss")), suffix_of(format));
}

QString choose_export_file(QWidget* parent, journal::Format format)
{
    const QString suffix = suffix_of(format);
    const bool plan = format == journal::Format::Plan;
    const QString suggested = QDir(export_folder()).filePath(export_file_name(format, local_clock::now()));
    const QString filter = format == journal::Format::Csv         ? QStringLiteral("CSV (*.csv)")
                           : format == journal::Format::JsonLines ? QStringLiteral("JSON Lines (*.jsonl)")
                                                                  : QStringLiteral("YAML (*.yaml)");
    QString path = QFileDialog::getSaveFileName(
        parent, plan ? QStringLiteral("导出为测试计划") : QStringLiteral("导出通信记录"), suggested, filter);
    // With CSV chosen, "a.txt" becomes "a.txt.csv" and "A.CSV" stays as it is. A cancelled dialog
    // gives an empty path, which must stay empty: callers take it as the sign to stop.
    if (!path.isEmpty() && !path.endsWith(suffix, Qt::CaseInsensitive))
        path += suffix;
    if (!path.isEmpty())
        export_folder(path);
    return path;
}

// The filter is built from *m_model, so the class must declare m_model before m_filter: members
// are initialised in the order of declaration, not of this list.
JournalWindow::JournalWindow(journal::Journal& journal, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), m_journal(journal), m_hooks(std::move(hooks)),
      m_model(new JournalModel(journal, this)), m_filter(new JournalFilter(*m_model, this))
{
    setObjectName(QStringLiteral("journalWindow"));
    setWindowTitle(QStringLiteral("通信记录"));
    setAccessibleName(QStringLiteral("通信记录"));
    resize(960, 540);

    auto* directionLabel = new QLabel(QStringLiteral("方向"), this);
    m_direction = new QComboBox(this);
    m_direction->setObjectName(QStringLiteral("journalDirection"));
    m_direction->setAccessibleName(QStringLiteral("方向"));
    // This item carries no data, so currentData() is invalid for it and apply_filters passes on no
    // direction at all.
    m_direction->addItem(QStringLiteral("全部"));
    m_direction->addItem(QStringLiteral("发送"), static_cast<int>(journal::Direction::Sent));
    m_direction->addItem(QStringLiteral("收到"), static_cast<int>(journal::Direction::Received));
    directionLabel->setBuddy(m_direction);

    auto* codeLabel = new QLabel(QStringLiteral("代码"), this);
    m_code = new QComboBox(this);
    m_code->setObjectName(QStringLiteral("journalCode"));
    m_code->setAccessibleName(QStringLiteral("代码"));
    m_code->addItem(QStringLiteral("全部"), QString());
    for (const QString& code : JournalFilter::codes())
        m_code->addItem(code, code);
    m_code->addItem(QStringLiteral("其他"), JournalFilter::kOtherCodes);
    codeLabel->setBuddy(m_code);

    m_timedOut = new QCheckBox(QStringLiteral("只看未应答和迟到"), this);
    m_timedOut->setObjectName(QStringLiteral("journalTimedOut"));
    m_timedOut->setAccessibleName(m_timedOut->text());

    auto* timeOutLabel = new QLabel(QStringLiteral("超时"), this);
    m_timeOut = new QSpinBox(this);
    m_timeOut->setObjectName(QStringLiteral("journalTimeOut"));
    m_timeOut->setAccessibleName(QStringLiteral("超时（毫秒）"));
    // The range comes before the value: a new spin box allows 0 to 99 and would cut 5000 down to
    // 99.
    m_timeOut->setRange(100, 600000);
    m_timeOut->setSingleStep(100);
    m_timeOut->setSuffix(QStringLiteral(" ms"));
    m_timeOut->setValue(journal.time_out_ms());
    // Only a finished value counts: typing 5000 must not pass through 500.
    m_timeOut->setKeyboardTracking(false);
    timeOutLabel->setBuddy(m_timeOut);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("journalTable"));
    m_table->setAccessibleName(QStringLiteral("通信记录表"));
    // The view sees the filter, not the model. Its indexes are filter rows and need mapToSource
    // before they go to m_model->entry.
    m_table->setModel(m_filter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setStretchLastSection(true);
    const int widths[] = {64, 170, 44, 44, 150, 70, 70, 84};
    for (int c = 0; c < static_cast<int>(std::size(widths)); ++c)
        m_table->setColumnWidth(c, widths[c]);
    // The filter object is a child of the window and is deleted with it.
    m_table->installEventFilter(new CopyKey(this, this));

    // Under the table: the figures of the rows shown, and the selected frame's bytes.
    m_figures = new QTableWidget(0, 8, this);
    m_figures->setObjectName(QStringLiteral("journalFigures"));
    m_figures->setAccessibleName(QStringLiteral("请求、应答、丢失率和往返时间"));
    m_figures->setHorizontalHeaderLabels(
        {QStringLiteral("命令"), QStringLiteral("请求"), QStringLiteral("应答"), QStringLiteral("丢失率"),
         QStringLiteral("p50(ms)"), QStringLiteral("p95(ms)"), QStringLiteral("p99(ms)"), QStringLiteral("最慢(ms)")});
    m_figures->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_figures->setSelectionMode(QAbstractItemView::NoSelection);
    m_figures->setWordWrap(false);
    m_figures->verticalHeader()->hide();
    // Takes the row height from the journal table, so this has to follow the setting of that
    // table's height.
    m_figures->verticalHeader()->setDefaultSectionSize(m_table->verticalHeader()->defaultSectionSize());
    m_figures->setColumnWidth(0, 130);
    for (int c = 1; c < m_figures->columnCount(); ++c)
        m_figures->setColumnWidth(c, 56);
    m_bytes = new QPlainTextEdit(this);
    m_bytes->setObjectName(QStringLiteral("journalBytes"));
    m_bytes->setAccessibleName(QStringLiteral("数据帧的字节"));
    m_bytes->setReadOnly(true);
    m_bytes->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_bytes->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_bytes->setPlaceholderText(QStringLiteral("选中一行，这里显示它的字节（十六进制和文本）"));
    auto* details = new QSplitter(Qt::Horizontal, this);
    details->addWidget(m_figures);
    details->addWidget(m_bytes);
    details->setSizes({560, 380}); // every column of the figures, and a row of bytes
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("journalSplit"));
    split->setAccessibleName(QStringLiteral("记录表和统计"));
    split->addWidget(m_table);
    split->addWidget(details);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setSizes({330, 130});
    m_figuresDue = new QTimer(this);
    m_figuresDue->setSingleShot(true);
    m_figuresDue->setInterval(200);
    m_counter = std::make_unique<journal::FigureCounter>();

    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("journalCounts"));
    m_counts->setAccessibleName(QStringLiteral("记录和拒收的数目"));
    m_exported = new ElidedLabel(this);
    m_exported->setObjectName(QStringLiteral("journalExported"));
    m_exported->setAccessibleName(QStringLiteral("导出结果"));

    QPushButton* copy = tool_button(QStringLiteral("journalCopy"), QStringLiteral("复制"), this);
    QPushButton* clear = tool_button(QStringLiteral("journalClear"), QStringLiteral("清空"), this);
    QPushButton* csv = tool_button(QStringLiteral("journalExportCsv"), QStringLiteral("导出CSV…"), this);
    QPushButton* jsonl = tool_button(QStringLiteral("journalExportJsonl"), QStringLiteral("导出JSON Lines…"), this);
    QPushButton* plan = tool_button(QStringLiteral("journalExportPlan"), QStringLiteral("导出为测试计划"), this);
    QPushButton* save = tool_button(QStringLiteral("journalSaveToStore"), QStringLiteral("保存到结果库"), this);

    auto* filters = new QHBoxLayout;
    filters->addWidget(directionLabel);
    filters->addWidget(m_direction);
    filters->addSpacing(12);
    filters->addWidget(codeLabel);
    filters->addWidget(m_code);
    filters->addSpacing(12);
    filters->addWidget(m_timedOut);
    filters->addStretch(1);
    filters->addWidget(timeOutLabel);
    filters->addWidget(m_timeOut);

    auto* actions = new QHBoxLayout;
    actions->addWidget(m_counts);
    actions->addStretch(1);
    actions->addWidget(copy);
    actions->addWidget(clear);
    actions->addWidget(csv);
    actions->addWidget(jsonl);
    actions->addWidget(plan);
    actions->addWidget(save);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(split, 1);
    layout->addLayout(actions);
    layout->addWidget(m_exported); // its own line, the window's width

    connect(m_direction, &QComboBox::currentIndexChanged, this, &JournalWindow::apply_filters);
    connect(m_code, &QComboBox::currentIndexChanged, this, &JournalWindow::apply_filters);
    connect(m_timedOut, &QCheckBox::toggled, this, &JournalWindow::apply_filters);
    // Connected after setValue above, so opening the window does not write the time-out back. From
    // here on a change goes straight to the journal, not to a setting of this window.
    connect(m_timeOut, &QSpinBox::valueChanged, &m_journal, &journal::Journal::set_time_out_ms);
    connect(copy, &QPushButton::clicked, this, &JournalWindow::copy_selection);
    // Empties the journal itself, whatever the filters or the selection show.
    connect(clear, &QPushButton::clicked, &m_journal, &journal::Journal::clear);
    connect(csv, &QPushButton::clicked, this, [this] { export_journal(journal::Format::Csv); });
    connect(jsonl, &QPushButton::clicked, this, [this] { export_journal(journal::Format::JsonLines); });
    connect(plan, &QPushButton::clicked, this, &JournalWindow::export_plan);
    connect(save, &QPushButton::clicked, this, &JournalWindow::save_to_store);

    // New rows keep the table at its end when it was there.
    connect(m_filter, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        // The position has to be read before the rows go in. A bar at 40 of 40 is at the end; once
        // the maximum has grown to 50, the same 40 would look as if the user had scrolled up.
        const QScrollBar* bar = m_table->verticalScrollBar();
        m_atBottom = bar->value() == bar->maximum();
    });
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_atBottom)
            m_table->scrollToBottom();
    });
    connect(m_model, &JournalModel::synced, this, &JournalWindow::show_counts);

    // The figures follow the rows shown, counted at most five times a second
    // however many changes came.
    connect(m_figuresDue, &QTimer::timeout, this, &JournalWindow::show_figures);
    // A running timer is left alone rather than restarted, or a steady stream of changes would put
    // the count off for ever. Changes at 0, 50 and 150 ms lead to one count at 200 ms.
    auto due = [this] {
        if (!m_figuresDue->isActive())
            m_figuresDue->start();
    };
    connect(m_model, &JournalModel::synced, this, due);
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, due);
    connect(m_filter, &QAbstractItemModel::modelReset, this, due);
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, due);
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, due);
    connect(m_filter, &QAbstractItemModel::dataChanged, this, due);
    // setModel gives the table a new selection model, so this connection has to come after it.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &JournalWindow::show_bytes);
    // A reset clears the current index without emitting currentRowChanged, so the bytes of a row
    // that is gone would stay on show without this.
    connect(m_filter, &QAbstractItemModel::modelReset, this, &JournalWindow::show_bytes);
    show_counts();

    m_saveBound = new QTimer(this);
    m_saveBound->setSingleShot(true);
    // The bound of after_saves has run out. The waiting callback runs although a save may still be
    // going on in its thread, and the user is told beforehand that the session may not be kept.
    connect(m_saveBound, &QTimer::timeout, this, [this] {
        if (!m_afterSaves)
            return;
        // Taken out before the message is shown and the callback run: a save that finishes in the
        // meantime then finds nothing to call, and the callback runs once.
        const std::function<void()> then = std::exchange(m_afterSaves, {});
        if (m_hooks.message)
            m_hooks.message(QStringLiteral("保存到结果库%1在%2秒内没有完成：关闭控制台后，这次会话可能没有保存")
                                .arg(QDir::toNativeSeparators(store::shown_location(m_hooks.store)))
                                .arg(std::chrono::duration<double>(m_saveBound->intervalAsDuration()).count()));
        then();
    });
    // The figures have no rows yet, so this first count goes through although the window is still
    // hidden.
    show_figures();
}

JournalWindow::~JournalWindow() = default;

// Counts the rows the filter lets through, not the whole journal. A hidden window that already has
// figures only marks them stale, which spares the count until showEvent asks for it.
void JournalWindow::show_figures()
{
    if (!isVisible() && m_figures->rowCount() > 0) {
        m_figuresStale = true; // counted again when shown
        return;
    }
    m_figuresStale = false;
    QList<const journal::Entry*> shown;
    shown.reserve(m_filter->rowCount());
    for (int r = 0; r < m_filter->rowCount(); ++r) {
        // An entry can have left the journal while its row waits for the next batch; such a row is
        // left out of the count.
        if (const journal::Entry* e = m_model->entry(m_filter->mapToSource(m_filter->index(r, 0)).row()))
            shown << e;
    }
    const QList<journal::Figures> figures = m_counter->count(m_journal, shown);
    // Shrinking deletes the surplus cells. Rows that are added start without items, which is why
    // the loop below creates them on demand; the existing ones just get new text.
    m_figures->setRowCount(static_cast<int>(figures.size()));
    for (int r = 0; r < figures.size(); ++r) {
        const QStringList cells = figure_cells(figures[r]);
        for (int c = 0; c < cells.size(); ++c) {
            QTableWidgetItem* item = m_figures->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
                // The table takes ownership of the item.
                m_figures->setItem(r, c, item);
            }
            item->setText(cells[c]);
        }
    }
}

// Serves two signals with different arguments, so it reads the current index itself. Without a
// current row, or when its entry has left the journal, the text is emptied and the placeholder
// shows again.
void JournalWindow::show_bytes()
{
    const QModelIndex current = m_table->selectionModel()->currentIndex();
    const journal::Entry* e = current.isValid() ? m_model->entry(m_filter->mapToSource(current).row()) : nullptr;
    m_bytes->setPlainText(e ? journal::hex_view(e->datagram) : QString());
}

void JournalWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Rows waiting for the next batch go in first, otherwise the scroll would stop at an end that
    // is about to move.
    m_model->flush();
    m_table->scrollToBottom();
    if (m_figuresStale)
        show_figures();
}

// Any of the three controls leads here, and all three are read again, so the filter gets the
// complete state each time.
void JournalWindow::apply_filters()
{
    const QVariant d = m_direction->currentData();
    m_filter->set_direction(d.isValid() ? std::optional(static_cast<journal::Direction>(d.toInt())) : std::nullopt);
    m_filter->set_code(m_code->currentData().toString());
    m_filter->set_timed_out_only(m_timedOut->isChecked());
}

void JournalWindow::show_counts()
{
    m_counts->setText(QStringLiteral("共%1条，已移出%2条；拒收：其他发送方%3个，队列已满%4个")
                          .arg(m_journal.size())
                          .arg(m_journal.left())
                          .arg(m_journal.refused(Link::Refusal::OtherSender))
                          .arg(m_journal.refused(Link::Refusal::QueueFull)));
}

// The selected entries in the order of the table. Rows whose entry has left the journal are
// dropped, so the list can be shorter than the selection, or empty.
QList<const journal::Entry*> JournalWindow::selected_entries() const
{
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // selectedRows() promises no order: rows clicked as 7, 2, 5 have to come out as 2, 5, 7.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QList<const journal::Entry*> entries;
    for (const QModelIndex& row : std::as_const(rows)) {
        if (const journal::Entry* e = m_model->entry(m_filter->mapToSource(row).row()))
            entries << e;
    }
    return entries;
}

// What a plan or a save is made from: the selection together with its peers, so that a selected
// request brings its reply along. With nothing selected it is the whole journal, including rows
// the filters hide.
QList<const journal::Entry*> JournalWindow::exchanges() const
{
    if (const QList<const journal::Entry*> selected = selected_entries(); !selected.isEmpty())
        return journal::with_peers(m_journal, selected);
    QList<const journal::Entry*> all;
    all.reserve(m_journal.size());
    for (qsizetype i = 0; i < m_journal.size(); ++i)
        all << &m_journal.entry(i);
    return all;
}

void JournalWindow::copy_selection()
{
    const QList<const journal::Entry*> entries = selected_entries();
    // Without a selection the clipboard keeps what it had.
    if (!entries.isEmpty())
        QGuiApplication::clipboard()->setText(journal::clipboard_text(entries));
}

// Writes the whole journal, regardless of filters and selection. The file dialog runs inside the
// `held` hook, which has to call its argument before it returns, as `path` is read right after it.
void JournalWindow::export_journal(journal::Format format)
{
    QString path;
    m_hooks.held([&] { path = m_hooks.choose(this, format); });
    if (path.isEmpty())
        return;
    const Result<void> exported = journal::export_to(m_journal, format, path);
    if (!exported) {
        if (m_hooks.message)
            m_hooks.message(
                QStringLiteral("通信记录无法导出到%1：%2").arg(QDir::toNativeSeparators(path), exported.error()));
        return;
    }
    m_exported->setText(QStringLiteral("已导出%1条到%2").arg(m_journal.size()).arg(QDir::toNativeSeparators(path)));
}

// Asks twice, for the choices and then for the file, and either can be cancelled without a
// message. The plan is made between the two, so no file is asked for when there is nothing to
// write.
void JournalWindow::export_plan()
{
    m_model->flush();
    const QList<const journal::Entry*> entries = exchanges();
    auto nothing = [this] {
        if (m_hooks.message)
            m_hooks.message(QStringLiteral("没有可导出为测试计划的请求"));
    };
    // Checked before the dialogs, so that a journal holding nothing but received frames does not
    // make the user choose options in vain.
    if (std::none_of(entries.cbegin(), entries.cend(),
                     [](const journal::Entry* e) { return e->direction == journal::Direction::Sent; })) {
        nothing();
        return;
    }
    // The dialog works on a copy of the last choices. Cancelling leaves m_planChoices as it was;
    // accepting makes the new ones the start for the next export.
    journal::PlanChoices choices = m_planChoices;
    bool chosen = false;
    m_hooks.held([&] { chosen = m_hooks.choices(this, choices); });
    if (!chosen)
        return;
    m_planChoices = choices;

    QList<cli::JournalLine> lines;
    for (const journal::Entry* e : std::as_const(entries))
        lines.append({journal::json_object(*e), 0});

    cli::JournalPlanOptions options;
    // Copies just the PlanChoices part of the options; the fields that cli::JournalPlanOptions
    // adds are set separately below.
    static_cast<journal::PlanChoices&>(options) = m_planChoices;
    options.calibration = m_hooks.calibration();
    options.origin = QStringLiteral("通信记录");
    options.name = options.origin;
    const cli::JournalPlan made = cli::plan_from_journal(lines, options);
    // Requests can be present and still yield no plan, so the first check does not replace this
    // one.
    if (made.yaml.isEmpty()) {
        nothing();
        return;
    }
    QString path;
    m_hooks.held([&] { path = m_hooks.choose(this, journal::Format::Plan); });
    if (path.isEmpty())
        return;
    // QSaveFile puts the new content in place at commit(), so a failed open or write leaves an
    // existing file untouched. The || stops at the first step that fails, and errorString() then
    // tells of that step.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(made.yaml.toUtf8()) < 0 || !file.commit()) {
        if (m_hooks.message)
            m_hooks.message(
                QStringLiteral("测试计划无法导出到%1：%2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    m_exported->setText(QStringLiteral("已导出%1步的测试计划到%2").arg(made.steps).arg(QDir::toNativeSeparators(path)));
}

// Gathers everything the run needs here, on the window's thread, and hands the worker copies. The
// result comes back through finished, so this returns before the run is stored.
void JournalWindow::save_to_store()
{
    m_model->flush();
    const QList<const journal::Entry*> entries = exchanges();
    journal_record::Context context;
    context.account = m_hooks.account();
    context.station = QSysInfo::machineHostName();
    context.client = QStringLiteral("norvik-console ") + QCoreApplication::applicationVersion();
    // Each save gets a batch of its own, so saving the same session twice gives two distinct
    // batches.
    context.batch = QUuid::createUuid().toString(QUuid::WithoutBraces);
    context.calibration = m_hooks.calibration();
    store::Run run = journal_record::run_of(m_journal, entries, context, {m_hooks.password()});
    if (run.steps.isEmpty()) {
        if (m_hooks.message)
            m_hooks.message(QStringLiteral("没有可保存到结果库的请求"));
        return;
    }
    // The store may be a server far away: the window does not wait for it.
    m_exported->setText(m_afterSaves ? QStringLiteral("正在保存到结果库…完成后关闭")
                                     : QStringLiteral("正在保存到结果库…"));
    // Read now, because the run is moved into the worker below and the final message still needs
    // the number.
    const qsizetype steps = run.steps.size();
    // Written by the worker, read once it has finished.
    auto outcome = std::make_shared<std::pair<bool, QString>>(false, QString());
    // Both counts go up before the thread starts, so an after_saves call that follows at once
    // already finds the save.
    ++m_saves;
    ++g_savesRunning;
    // The lambda captures values and the shared outcome but not `this`, so the worker does not
    // depend on the window and can finish after it has been destroyed.
    QThread* worker = QThread::create([outcome, run = std::move(run), location = m_hooks.store] {
        const Result<std::unique_ptr<store::Store>> db = store::Store::open(location);
        const Result<qint64> id = db ? (*db)->record(run) : Result<qint64>(fail(db.error()));
        *outcome = {id.ok(), id ? QString() : id.error()};
        // Lowered in the worker rather than in the finished handler, which does not run once the
        // window is gone; the count would then stay too high.
        --g_savesRunning;
    });
    // With `this` as context the handler runs on the window's thread, which is why m_saves needs
    // no atomic, and the connection ends with the window.
    connect(worker, &QThread::finished, this, [this, outcome, steps] {
        --m_saves;
        if (outcome->first) {
            m_exported->setText(QStringLiteral("已保存%1步到结果库%2")
                                    .arg(steps)
                                    .arg(QDir::toNativeSeparators(store::shown_location(m_hooks.store))));
        } else {
            m_exported->clear();
            if (m_hooks.message)
                m_hooks.message(
                    QStringLiteral("无法保存到结果库：%1").arg(frame::hidden(outcome->second, {m_hooks.password()})));
        }
        // Emitted before the waiting callback, so listeners learn the result before the callback
        // acts on the window.
        emit saved(outcome->first);
        // With two saves going on, the first to finish leaves m_saves at 1 and the second releases
        // the callback. A failed save counts as finished too. The callback is taken out before it
        // is called, so it cannot run a second time.
        if (m_saves == 0 && m_afterSaves) {
            m_saveBound->stop();
            std::exchange(m_afterSaves, {})();
        }
    });
    // The thread object has no parent; it deletes itself once it has finished.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

// Runs `then` at once, before returning, when this window has no unfinished save. Otherwise it
// keeps `then` for the last save or the bound, whichever comes first, and brings the window up so
// the status line can be seen. A further call while waiting replaces the earlier callback and
// starts the bound anew.
void JournalWindow::after_saves(std::chrono::milliseconds bound, std::function<void()> then)
{
    if (m_saves == 0) {
        then();
        return;
    }
    m_afterSaves = std::move(then);
    m_exported->setText(QStringLiteral("正在保存到结果库…完成后关闭"));
    show();
    raise();
    m_saveBound->start(bound);
}

// Covers the saves of every window, including windows already destroyed, whereas after_saves waits
// for those of its own window.
int JournalWindow::saves_running()
{
    return g_savesRunning.load();
}
