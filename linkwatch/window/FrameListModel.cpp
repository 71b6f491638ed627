#include "FrameListModel.h"

#include <QBrush>
#include <QColor>

FrameListModel::FrameListModel(QObject *parent) : QAbstractTableModel(parent), m_capacity(kFrameLogCapacity) {}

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
    return m_lines[size_t(m_visible[size_t(row)] - m_base)];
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

void FrameListModel::admit(uint64_t pos, std::vector<uint64_t> &shown)
{
    const FrameLine &l = m_lines[size_t(pos - m_base)];
    if (!blockShown(l))
        return;
    if (!m_errorsOnly || l.seq == 0) {
        shown.push_back(pos);
        return;
    }
    if (l.kind == FrameKind::Request) {
        m_pendingRequest = pos;
        return;
    }
    if (l.fault) {
        if (m_pendingRequest && *m_pendingRequest >= m_base)
            shown.push_back(*m_pendingRequest);
        shown.push_back(pos);
    }
    m_pendingRequest.reset();
}

int FrameListModel::append(const std::vector<FrameLine> &lines)
{
    if (lines.empty())
        return 0;
    std::vector<uint64_t> shown;
    for (const FrameLine &l : lines) {
        m_lines.push_back(l);
        admit(m_base + m_lines.size() - 1, shown);
    }
    if (!shown.empty()) {
        beginInsertRows({}, rowCount(), rowCount() + int(shown.size()) - 1);
        m_visible.insert(m_visible.end(), shown.begin(), shown.end());
        endInsertRows();
    }
    int removed = 0;
    if (m_lines.size() > m_capacity) {
        const size_t drop = m_lines.size() - m_capacity;
        const uint64_t newBase = m_base + drop;
        size_t gone = 0;
        while (gone < m_visible.size() && m_visible[gone] < newBase)
            ++gone;
        if (gone > 0) {
            beginRemoveRows({}, 0, int(gone) - 1);
            m_visible.erase(m_visible.begin(), m_visible.begin() + long(gone));
            endRemoveRows();
        }
        m_lines.erase(m_lines.begin(), m_lines.begin() + long(drop));
        m_base = newBase;
        removed = int(gone);
    }
    return removed;
}

void FrameListModel::clear()
{
    beginResetModel();
    m_base += m_lines.size();
    m_lines.clear();
    m_visible.clear();
    m_pendingRequest.reset();
    endResetModel();
}

void FrameListModel::rebuild()
{
    beginResetModel();
    m_visible.clear();
    m_pendingRequest.reset();
    std::vector<uint64_t> shown;
    for (uint64_t pos = m_base; pos < m_base + m_lines.size(); ++pos)
        admit(pos, shown);
    m_visible.assign(shown.begin(), shown.end());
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
