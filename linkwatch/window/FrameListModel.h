// The frame monitor's list: the frame lines the window has pulled, at most
// the frame log's 10,000 (the oldest go first), and the rows shown under the
// filters. "Errors only" shows the faulty replies with the requests they
// answer; the block filter shows the frames of one block.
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
    void clear();

    void setErrorsOnly(bool on);
    // The block whose frames alone are shown; nullopt shows every block.
    void setBlock(std::optional<std::string> block);
    bool errorsOnly() const { return m_errorsOnly; }

    // Rows as shown, for saving and for tests.
    const FrameLine &line(int row) const;
    size_t keptLines() const { return m_lines.size(); }

private:
    bool blockShown(const FrameLine &l) const;
    // Feeds one line (at absolute position pos) through the filters; appends
    // what becomes visible to `shown`.
    void admit(uint64_t pos, std::vector<uint64_t> &shown);
    void rebuild();

    std::deque<FrameLine> m_lines;
    uint64_t m_base = 0;                      // absolute position of m_lines.front()
    std::deque<uint64_t> m_visible;           // absolute positions of the rows shown
    std::optional<uint64_t> m_pendingRequest; // errors only: a request waiting for its reply
    bool m_errorsOnly = false;
    std::optional<std::string> m_block;
    size_t m_capacity;
};
