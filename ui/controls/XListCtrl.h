// Report-view lists: rows of text cells under column headings, full-row
// selection and grid lines. CXDBListCtrl adds the sort by the date in column 1.
#pragma once

#include <QColor>
#include <QStringList>
#include <QTableWidget>

#include <vector>

class CXListCtrl : public QTableWidget {
    Q_OBJECT
public:
    explicit CXListCtrl(QWidget *parent = nullptr);

    // Appends a column; cells added later in it take its alignment.
    int addColumn(const QString &heading, int width, Qt::Alignment alignment = Qt::AlignLeft);
    // Inserts a row at index (clamped to the row count) with text in column 0;
    // returns the row's index.
    int insertItem(int index, const QString &text);
    void setItemText(int row, int column, const QString &text);
    QString itemText(int row, int column) const;
    // A number kept with the row wherever sorting moves it.
    void setItemData(int row, qint64 data);
    qint64 itemData(int row) const;
    // Row holding data, or -1.
    int findItemData(qint64 data) const;
    bool deleteItem(int row);
    void deleteAllItems();
    int itemCount() const { return rowCount(); }
    // Selected row, or -1.
    int selectedRow() const;
    void selectRow(int row);

    // Columns share the list's width in the proportions of their widths at
    // addColumn; a column given texts here is never narrower than the widest
    // of them at the list's font, the others giving way in proportion.
    void setProportionalColumns(bool on);
    void setColumnTexts(int column, const QStringList &widest);
    // The narrowest each column may be at the present font.
    std::vector<int> columnMinimums() const;
    // Widths for the weights within `available` pixels, each at least its
    // minimum; when the minimums do not fit, each column gets its minimum.
    static std::vector<int> ProportionalWidths(int available, const std::vector<int> &weights,
                                               const std::vector<int> &minimums);

    // Background of the list, background and colour of the cell texts.
    void setListColors(const QColor &background, const QColor &textBackground, const QColor &text);

protected:
    QTableWidgetItem *cell(int row, int column);
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void fitColumns();
    std::vector<Qt::Alignment> m_alignments;
    std::vector<int> m_weights; // widths given at addColumn
    std::vector<QStringList> m_widestTexts;
    bool m_proportional = false;
};

class CXDBListCtrl : public CXListCtrl {
    Q_OBJECT
public:
    explicit CXDBListCtrl(QWidget *parent = nullptr) : CXListCtrl(parent) {}

    // Sorts all rows by the "%d.%d.%d" (day, month, year) date in column 1,
    // newest first; rows of equal dates keep their order.
    void sortByDate();

    // Negative when the row dated a goes before the row dated b, positive
    // when after, 0 when the dates are equal. Unreadable parts count as 0.
    static int compareDates(const QString &a, const QString &b);
};
