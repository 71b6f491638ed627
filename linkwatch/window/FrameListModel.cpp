#include "FrameListModel.h"

#include <QBrush>
#include <QColor>

FrameListModel::FrameListModel(QObject *parent) : QAbstractTableModel(parent)
{
    m_all.capacity = kFrameLogCapacity;
    m_faults.capacity = 2 * kFaultLogCapacity; // a fault and its request
}

int FrameListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_visible.size());
}

int FrameListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const FrameLine &FrameListModel::line(int row) const
{
    const Store &store = shownStore();
    return store.lines[size_t(m_visible[size_t(row)] - store.base)];
}

QVariant FrameListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FrameLine &l = line(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case TimeColumn: return l.seq != 0 ? QString::fromStdString(TimeText(l.wallUs, TimeStyle::Clock)) : QString();
        case DirectionColumn: return QString::fromStdString(l.direction);
        case HexColumn: return QString::fromStdString(l.hex);
        case MeaningColumn: return QString::fromStdString(l.meaning);
        case RttColumn: return QString::fromStdString(l.rtt);
        case GapColumn: return QString::fromStdString(l.gap);
        default: return {};
        }
    }
    if (role == Qt::ForegroundRole && (l.fault || l.seq == 0))
        return QBrush(l.kind == FrameKind::Echo ? QColor(176, 96, 0) : QColor(192, 0, 0));
    if (role == Qt::TextAlignmentRole) {
        if (index.column() == RttColumn || index.column() == GapColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (index.column() == DirectionColumn)
            return int(Qt::AlignCenter);
    }
    return {};
}

QVariant FrameListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TimeColumn: return QStringLiteral("Время");
    case DirectionColumn: return QString();
    case HexColumn: return QStringLiteral("Кадр");
    case MeaningColumn: return QStringLiteral("Значение");
    case RttColumn: return QStringLiteral("RTT, мс");
    case GapColumn: return QStringLiteral("Интервал, мс");
    default: return {};
    }
}

bool FrameListModel::blockShown(const FrameLine &l) const
{
    return !m_block || l.seq == 0 || l.block == *m_block;
}

void FrameListModel::push(Store &store, const FrameLine &line, std::vector<uint64_t> &shown)
{
    store.lines.push_back(line);
    if (&store == &shownStore() && blockShown(line))
        shown.push_back(store.base + store.lines.size() - 1);
}

void FrameListModel::keepIfFault(const FrameLine &l, std::vector<uint64_t> &shown)
{
    if (l.seq == 0) { // frames lost before they were read: faults may be among them
        push(m_faults, l, shown);
        return;
    }
    if (l.kind == FrameKind::Request) {
        m_pendingRequest = l;
        return;
    }
    if (l.kind == FrameKind::Outage) {
        if (l.seq > m_lastFaultSeq) {
            push(m_faults, l, shown);
            m_lastFaultSeq = l.seq;
        }
        return;
    }
    if (l.fault && l.seq > m_lastFaultSeq) {
        if (m_pendingRequest && m_pendingRequest->seq > m_lastFaultSeq)
            push(m_faults, *m_pendingRequest, shown);
        push(m_faults, l, shown);
        m_lastFaultSeq = l.seq;
    }
    m_pendingRequest.reset();
}

void FrameListModel::showRows(std::vector<uint64_t> &shown)
{
    if (shown.empty())
        return;
    beginInsertRows({}, rowCount(), rowCount() + int(shown.size()) - 1);
    m_visible.insert(m_visible.end(), shown.begin(), shown.end());
    endInsertRows();
    shown.clear();
}

int FrameListModel::dropOldest(Store &store)
{
    if (store.lines.size() <= store.capacity)
        return 0;
    const size_t drop = store.lines.size() - store.capacity;
    const uint64_t newBase = store.base + drop;
    size_t gone = 0;
    if (&store == &shownStore()) {
        while (gone < m_visible.size() && m_visible[gone] < newBase)
            ++gone;
        if (gone > 0) {
            beginRemoveRows({}, 0, int(gone) - 1);
            m_visible.erase(m_visible.begin(), m_visible.begin() + long(gone));
            endRemoveRows();
        }
    }
    store.lines.erase(store.lines.begin(), store.lines.begin() + long(drop));
    store.base = newBase;
    return int(gone);
}

int FrameListModel::append(const std::vector<FrameLine> &lines)
{
    if (lines.empty())
        return 0;
    std::vector<uint64_t> shown;
    for (const FrameLine &l : lines) {
        push(m_all, l, shown);
        keepIfFault(l, shown);
    }
    showRows(shown);
    return dropOldest(m_all) + dropOldest(m_faults);
}

int FrameListModel::appendFaults(const std::vector<FrameLine> &lines)
{
    std::vector<uint64_t> shown;
    for (const FrameLine &l : lines) {
        if (l.seq == 0 || l.seq <= m_lastFaultSeq)
            continue;
        push(m_faults, l, shown);
        m_lastFaultSeq = l.seq;
    }
    showRows(shown);
    return dropOldest(m_faults);
}

void FrameListModel::clear()
{
    beginResetModel();
    for (Store *store : {&m_all, &m_faults}) {
        store->base += store->lines.size();
        store->lines.clear();
    }
    m_visible.clear();
    m_pendingRequest.reset();
    endResetModel();
}

void FrameListModel::rebuild()
{
    beginResetModel();
    m_visible.clear();
    const Store &store = shownStore();
    for (size_t i = 0; i < store.lines.size(); ++i)
        if (blockShown(store.lines[i]))
            m_visible.push_back(store.base + i);
    endResetModel();
}
void FrameListModel::setErrorsOnly(bool on)
{
    if (on == m_errorsOnly)
        return;
    m_errorsOnly = on;
    rebuild();
}

void FrameListModel::setBlock(std::optional<std::string> block)
{
    if (block == m_block)
        return;
    m_block = std::move(block);
    rebuild();
}
