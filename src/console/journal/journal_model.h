#pragma once

#include "journal/journal.h"

#include <QAbstractTableModel>
#include <QSet>
#include <QSortFilterProxyModel>

#include <optional>

class QTimer;

// The journal as table rows. Rows follow the journal in batches, at most
// once per kBatchMs: a flood of datagrams costs the view one insertion per
// batch, never one per datagram.
class JournalModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kBatchMs = 100;
    // A frame's cell shows at most this many characters, then "…"; copies
    // and exports take it whole.
    static constexpr qsizetype kShownChars = 1000;

    explicit JournalModel(const journal::Journal& journal, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The entry of a row; null when it left the journal since the last batch.
    const journal::Entry* entry(int row) const;

    // Brings the rows up to the journal now rather than at the next batch.
    void flush();

signals:
    // A batch went in: rows, changes, counts.
    void synced();

private:
    void schedule();
    void reset();

    const journal::Journal& m_journal;
    qint64 m_first; // the number of the entry in row 0
    int m_rows = 0;
    QSet<qint64> m_changed;
    QTimer* m_batch;
};

// The rows the window's filters let through: a direction, a code, and the
// requests and replies that timed out.
class JournalFilter final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    // The code filter's "any other code".
    static const QString kOtherCodes;
    // The codes the filter offers by name.
    static const QStringList& codes();

    explicit JournalFilter(JournalModel& model, QObject* parent = nullptr);

    void set_direction(std::optional<journal::Direction> d);
    // Empty: every code; kOtherCodes: none of codes().
    void set_code(const QString& code);
    void set_timed_out_only(bool only);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    JournalModel& m_model;
    std::optional<journal::Direction> m_direction;
    QString m_code;
    bool m_timedOutOnly = false;
};
