#include "console/journal/journal_model.h"

#include "journal/export.h"

#include <QBrush>
#include <QColor>
#include <QTimer>

JournalModel::JournalModel(const journal::Journal& journal, QObject* parent)
    : QAbstractTableModel(parent), m_journal(journal), m_first(journal.next_seq() - journal.size()),
      m_rows(static_cast<int>(journal.size())), m_batch(new QTimer(this))
{
    m_batch->setSingleShot(true);
    m_batch->setInterval(kBatchMs);
    connect(m_batch, &QTimer::timeout, this, &JournalModel::flush);
    connect(&journal, &journal::Journal::appended, this, &JournalModel::schedule);
    // A refusal changes no row, but the flush it starts still emits synced.
    connect(&journal, &journal::Journal::refusedChanged, this, &JournalModel::schedule);
    connect(&journal, &journal::Journal::entryChanged, this, [this](qint64 seq) {
        // Numbers are stored, not rows, because rows may shift before the next flush.
        m_changed.insert(seq);
        schedule();
    });
    connect(&journal, &journal::Journal::cleared, this, &JournalModel::reset);
}

int JournalModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int JournalModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : journal::ColumnCount;
}

const journal::Entry* JournalModel::entry(int row) const
{
    // An entry can leave the journal before flush takes its row away, so callers have to be ready
    // for null.
    return row >= 0 && row < m_rows ? m_journal.find(m_first + row) : nullptr;
}

QVariant JournalModel::data(const QModelIndex& index, int role) const
{
    const journal::Entry* e = entry(index.row());
    if (!e)
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        // A row shows one line: a datagram of 64 KB would be laid out whole
        // at every paint only to be cut at the column's edge.
        const QString text = journal::cell(*e, index.column());
        if (index.column() == journal::Frame && text.size() > kShownChars)
            return QVariant(text.left(kShownChars) + QChar(0x2026));
        return text;
    }
    case Qt::ToolTipRole:
        return index.column() == journal::Frame ? QVariant(e->text()) : QVariant();
    case Qt::ForegroundRole:
        return journal::timed_out(e->state) ? QVariant(QBrush(QColor(192, 0, 0))) : QVariant();
    case Qt::TextAlignmentRole:
        if (index.column() == journal::Seq || index.column() == journal::Peer || index.column() == journal::RoundTrip)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= journal::ColumnCount)
        return {};
    return journal::column_titles()[section];
}

void JournalModel::schedule()
{
    // A running timer is left alone. Restarting it on each entry would let steady traffic put the
    // flush off again and again.
    if (!m_batch->isActive())
        m_batch->start();
}

// Suppose the window is 1 to 100 and the journal now holds 21 to 120. Then 20 rows leave the top,
// m_first becomes 21 with 80 rows left, and rows 80 to 99 are added at the end.
void JournalModel::flush()
{
    m_batch->stop();
    const qint64 first = m_journal.next_seq() - m_journal.size();
    // Entries that left the journal leave the top of the table.
    if (m_rows > 0 && first > m_first) {
        // No more rows can go than the table has, even if the journal has moved on further.
        const int gone = static_cast<int>(std::min<qint64>(first - m_first, m_rows));
        beginRemoveRows({}, 0, gone - 1);
        m_first += gone;
        m_rows -= gone;
        endRemoveRows();
    }
    // With an empty table the window jumps to the oldest entry still held, past those that came
    // and went between two flushes. From a window of 1 to 100 with the journal at 201 to 300, the
    // removal leaves m_first at 101 and this sets 201.
    if (m_rows == 0)
        m_first = first;
    const int rows = static_cast<int>(m_journal.next_seq() - m_first);
    if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
    // Runs after the window has moved, so that new entries have their rows. A number whose entry
    // has left gives a negative row and is skipped.
    for (const qint64 seq : std::as_const(m_changed)) {
        const qint64 row = seq - m_first;
        if (row >= 0 && row < m_rows)
            emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), journal::ColumnCount - 1));
    }
    m_changed.clear();
    emit synced();
}

void JournalModel::reset()
{
    m_batch->stop();
    beginResetModel();
    // The next entry recorded becomes row 0, whatever its sequence number.
    m_first = m_journal.next_seq();
    m_rows = 0;
    m_changed.clear();
    endResetModel();
    emit synced();
}

const QString JournalFilter::kOtherCodes = QStringLiteral("*");

// Also settles what kOtherCodes matches: a code added to this list no longer counts as one of the
// others.
const QStringList& JournalFilter::codes()
{
    static const QStringList all = {QStringLiteral("LK"), QStringLiteral("LD"), QStringLiteral("LE"),
                                    QStringLiteral("YK"), QStringLiteral("LO"), QStringLiteral("LR")};
    return all;
}

JournalFilter::JournalFilter(JournalModel& model, QObject* parent) : QSortFilterProxyModel(parent), m_model(model)
{
    setSourceModel(&model);
}

void JournalFilter::set_direction(std::optional<journal::Direction> d)
{
    m_direction = d;
    invalidateFilter();
}

void JournalFilter::set_code(const QString& code)
{
    m_code = code;
    invalidateFilter();
}

void JournalFilter::set_timed_out_only(bool only)
{
    m_timedOutOnly = only;
    invalidateFilter();
}

// The conditions set have to hold together. The row is one of the source model, so it can go to
// entry directly.
bool JournalFilter::filterAcceptsRow(int row, const QModelIndex&) const
{
    // With no condition set, rows pass without a lookup in the journal.
    if (!m_direction && m_code.isEmpty() && !m_timedOutOnly)
        return true;
    const journal::Entry* e = m_model.entry(row);
    if (!e)
        return false;
    if (m_direction && e->direction != *m_direction)
        return false;
    if (m_timedOutOnly && !journal::timed_out(e->state))
        return false;
    if (!m_code.isEmpty()) {
        const QString code = e->code();
        // With * chosen, YK is hidden, and a code outside the list, or an empty one, is shown.
        // With YK chosen, only YK passes.
        if (m_code == kOtherCodes ? codes().contains(code) : code != m_code)
            return false;
    }
    return true;
}
