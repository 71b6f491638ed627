#include "XListCtrl.h"

#include <QEvent>
#include <QHeaderView>
#include <QStyle>

#include <algorithm>
#include <array>

namespace {

constexpr int kDataRole = Qt::UserRole + 1;

} // namespace

CXListCtrl::CXListCtrl(QWidget *parent) : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
}

int CXListCtrl::addColumn(const QString &heading, int width, Qt::Alignment alignment)
{
    const int col = columnCount();
    setColumnCount(col + 1);
    auto *head = new QTableWidgetItem(heading);
    head->setTextAlignment(alignment | Qt::AlignVCenter);
    setHorizontalHeaderItem(col, head);
    setColumnWidth(col, width);
    m_alignments.resize(size_t(col) + 1, Qt::AlignLeft);
    m_alignments[size_t(col)] = alignment;
    m_weights.resize(size_t(col) + 1, 0);
    m_weights[size_t(col)] = std::max(width, 0);
    m_widestTexts.resize(size_t(col) + 1);
    fitColumns();
    return col;
}

void CXListCtrl::setProportionalColumns(bool on)
{
    m_proportional = on;
    if (on)
        horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    fitColumns();
}

void CXListCtrl::setColumnTexts(int column, const QStringList &widest)
{
    if (column < 0 || size_t(column) >= m_widestTexts.size())
        return;
    m_widestTexts[size_t(column)] = widest;
    fitColumns();
}

std::vector<int> CXListCtrl::ProportionalWidths(int available, const std::vector<int> &weights,
                                                const std::vector<int> &minimums)
{
    const size_t n = weights.size();
    std::vector<int> widths(n, 0);
    std::vector<bool> fixed(n, false);
    auto minimumOf = [&](size_t i) { return i < minimums.size() ? std::max(minimums[i], 0) : 0; };
    // Columns whose share falls below their minimum take the minimum; the
    // rest share what is left, until no share falls short.
    for (bool again = true; again;) {
        again = false;
        long long left = available, weight = 0;
        for (size_t i = 0; i < n; ++i) {
            if (fixed[i])
                left -= widths[i];
            else
                weight += std::max(weights[i], 0);
        }
        // Each share rounded where the running total falls, so the shares
        // fill `left` exactly and none is off by more than a pixel.
        long long before = 0, done = 0;
        for (size_t i = 0; i < n; ++i) {
            if (fixed[i])
                continue;
            before += std::max(weights[i], 0);
            const long long upTo = weight > 0 && left > 0 ? left * before / weight : 0;
            widths[i] = int(upTo - done);
            done = upTo;
        }
        for (size_t i = 0; i < n; ++i) {
            if (!fixed[i] && widths[i] < minimumOf(i)) {
                widths[i] = minimumOf(i);
                fixed[i] = true;
                again = true;
            }
        }
    }
    return widths;
}

void CXListCtrl::fitColumns()
{
    if (!m_proportional || columnCount() == 0)
        return;
    const std::vector<int> widths = ProportionalWidths(viewport()->width(), m_weights, columnMinimums());
    for (int c = 0; c < columnCount() && size_t(c) < widths.size(); ++c)
        if (columnWidth(c) != widths[size_t(c)])
            setColumnWidth(c, widths[size_t(c)]);
}

std::vector<int> CXListCtrl::columnMinimums() const
{
    // A cell's text sits inside the focus margin on both sides and the grid
    // line; the header keeps its own smallest section.
    const int padding = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 2;
    const QFontMetrics fm(font());
    std::vector<int> minimums(m_weights.size(), horizontalHeader()->minimumSectionSize());
    for (size_t i = 0; i < m_widestTexts.size(); ++i)
        for (const QString &text : m_widestTexts[i])
            minimums[i] = std::max(minimums[i], fm.horizontalAdvance(text) + padding);
    return minimums;
}

void CXListCtrl::resizeEvent(QResizeEvent *event)
{
    QTableWidget::resizeEvent(event);
    fitColumns();
}

void CXListCtrl::changeEvent(QEvent *event)
{
    QTableWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitColumns();
}

QTableWidgetItem *CXListCtrl::cell(int row, int column)
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return nullptr;
    QTableWidgetItem *it = item(row, column);
    if (!it) {
        it = new QTableWidgetItem;
        const Qt::Alignment a = size_t(column) < m_alignments.size() ? m_alignments[size_t(column)] : Qt::AlignLeft;
        it->setTextAlignment(a | Qt::AlignVCenter);
        setItem(row, column, it);
    }
    return it;
}

int CXListCtrl::insertItem(int index, const QString &text)
{
    if (columnCount() == 0)
        addColumn(QString(), 100);
    index = std::clamp(index, 0, rowCount());
    insertRow(index);
    for (int c = 0; c < columnCount(); ++c)
        cell(index, c);
    cell(index, 0)->setText(text);
    return index;
}

void CXListCtrl::setItemText(int row, int column, const QString &text)
{
    if (QTableWidgetItem *it = cell(row, column); it && it->text() != text)
        it->setText(text);
}

QString CXListCtrl::itemText(int row, int column) const
{
    const QTableWidgetItem *it = item(row, column);
    return it ? it->text() : QString();
}

void CXListCtrl::setItemData(int row, qint64 data)
{
    if (QTableWidgetItem *it = cell(row, 0))
        it->setData(kDataRole, data);
}

qint64 CXListCtrl::itemData(int row) const
{
    const QTableWidgetItem *it = item(row, 0);
    return it ? it->data(kDataRole).toLongLong() : 0;
}

int CXListCtrl::findItemData(qint64 data) const
{
    for (int r = 0; r < rowCount(); ++r)
        if (const QTableWidgetItem *it = item(r, 0);
            it && it->data(kDataRole).isValid() && it->data(kDataRole).toLongLong() == data)
            return r;
    return -1;
}

bool CXListCtrl::deleteItem(int row)
{
    if (row < 0 || row >= rowCount())
        return false;
    removeRow(row);
    return true;
}

void CXListCtrl::deleteAllItems()
{
    setRowCount(0);
}

int CXListCtrl::selectedRow() const
{
    const auto rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CXListCtrl::selectRow(int row)
{
    if (row < 0 || row >= rowCount())
        clearSelection();
    else
        QTableWidget::selectRow(row);
}

void CXListCtrl::setListColors(const QColor &background, const QColor &textBackground, const QColor &text)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Base, background);
    pal.setColor(QPalette::AlternateBase, textBackground);
    pal.setColor(QPalette::Text, text);
    setPalette(pal);
    // Cells paint their own background only where it differs from the list's.
    setStyleSheet(textBackground == background
                      ? QString()
                      : QStringLiteral("QTableWidget::item { background-color: %1; }").arg(textBackground.name()));
}

namespace {

// Reads up to three integers separated by '.', the way "%d.%d.%d" does:
// leading blanks and a sign allowed, reading stops at the first mismatch.
std::array<int, 3> readDate(const QString &text)
{
    std::array<int, 3> v{0, 0, 0};
    const QByteArray s = text.toLatin1();
    size_t i = 0;
    const size_t n = size_t(s.size());
    for (int field = 0; field < 3; ++field) {
        if (field > 0) {
            if (i >= n || s[qsizetype(i)] != '.')
                break;
            ++i;
        }
        while (i < n && (s[qsizetype(i)] == ' ' || s[qsizetype(i)] == '\t'))
            ++i;
        bool negative = false;
        if (i < n && (s[qsizetype(i)] == '-' || s[qsizetype(i)] == '+'))
            negative = s[qsizetype(i++)] == '-';
        if (i >= n || s[qsizetype(i)] < '0' || s[qsizetype(i)] > '9')
            break;
        long long value = 0;
        while (i < n && s[qsizetype(i)] >= '0' && s[qsizetype(i)] <= '9') {
            value = std::min<long long>(value * 10 + (s[qsizetype(i)] - '0'), 1LL << 31);
            ++i;
        }
        v[size_t(field)] = int(negative ? -value : value);
    }
    return v;
}

} // namespace

int CXDBListCtrl::compareDates(const QString &a, const QString &b)
{
    const auto da = readDate(a), db = readDate(b);
    // Later year first, then later month, then later day.
    for (size_t k : {size_t(2), size_t(1), size_t(0)})
        if (da[k] != db[k])
            return da[k] > db[k] ? -1 : 1;
    return 0;
}

void CXDBListCtrl::sortByDate()
{
    const int rows = rowCount(), cols = columnCount();
    if (rows < 2)
        return;
    const qint64 selectedData = selectedRow() >= 0 ? itemData(selectedRow()) : -1;
    const bool hadSelection = selectedRow() >= 0;

    std::vector<std::vector<QTableWidgetItem *>> taken;
    taken.resize(size_t(rows));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            taken[size_t(r)].push_back(takeItem(r, c));
    auto dateOf = [](const std::vector<QTableWidgetItem *> &row) {
        return row.size() > 1 && row[1] ? row[1]->text() : QString();
    };
    std::stable_sort(taken.begin(), taken.end(),
                     [&](const auto &x, const auto &y) { return compareDates(dateOf(x), dateOf(y)) < 0; });
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            setItem(r, c, taken[size_t(r)][size_t(c)]);
    if (hadSelection)
        selectRow(findItemData(selectedData));
}
