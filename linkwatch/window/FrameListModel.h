// The frame monitor's list: the frame lines the window has pulled, at most
// the frame log's 10,000 (the oldest go first), and the rows shown under the
// filters. "Errors only" shows the faulty replies with the requests they
// answer, and the outages, from a store of their own that ordinary traffic
// does not push out (the latest 1,000 faults); it is fed by the log's fault
// ring and by the faults among the lines appended. The block filter shows the
// frames of one block.
#pragma once

#include "FrameText.h"

#include <QAbstractTableModel>

#include <deque>
#include <optional>
#include <vector>

class FrameListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TimeColumn, DirectionColumn, HexColumn, MeaningColumn, RttColumn, GapColumn, ColumnCount };

    explicit FrameListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Adds lines in the order they were recorded; drops the oldest beyond the
    // capacity. Returns how many shown rows went from the top.
    int append(const std::vector<FrameLine> &lines);
    // Adds lines of the log's fault ring (faults, their requests, outages);
    // those already taken from append() are skipped. Returns as append().
    int appendFaults(const std::vector<FrameLine> &lines);
    void clear();

    void setErrorsOnly(bool on);
    // The block whose frames alone are shown; nullopt shows every block.
    void setBlock(std::optional<std::string> block);
    bool errorsOnly() const { return m_errorsOnly; }

    // Rows as shown, for saving and for tests.
    const FrameLine &line(int row) const;
    size_t keptLines() const { return m_all.lines.size(); }
    size_t keptFaultLines() const { return m_faults.lines.size(); }

private:
    // Lines in the order recorded, the oldest dropped beyond the capacity.
    struct Store {
        std::deque<FrameLine> lines;
        uint64_t base = 0; // absolute position of lines.front()
        size_t capacity = 0;
    };

    const Store &shownStore() const { return m_errorsOnly ? m_faults : m_all; }
    bool blockShown(const FrameLine &l) const;
    // Puts one line into the store; a row to show goes to `shown`.
    void push(Store &store, const FrameLine &line, std::vector<uint64_t> &shown);
    // A line appended: a fault goes to the fault store with its request.
    void keepIfFault(const FrameLine &l, std::vector<uint64_t> &shown);
    // Inserts the rows collected in `shown`.
    void showRows(std::vector<uint64_t> &shown);
    // Drops the lines beyond the store's capacity; returns how many shown rows went from the top.
    int dropOldest(Store &store);
    void rebuild();

    Store m_all;
    Store m_faults;
    uint64_t m_lastFaultSeq = 0;               // the latest frame in the fault store
    std::optional<FrameLine> m_pendingRequest; // a request appended, until its reply
    std::deque<uint64_t> m_visible;            // absolute positions of the rows shown, in the store shown
    bool m_errorsOnly = false;
    std::optional<std::string> m_block;
};
