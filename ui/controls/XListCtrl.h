// Report-view lists: rows of text cells under column headings, full-row
// selection and grid lines. CXDBListCtrl adds the sort by the date in column 1.
#pragma once

#include <QColor>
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

    // Background of the list, background and colour of the cell texts.
    void setListColors(const QColor &background, const QColor &textBackground,
                       const QColor &text);

protected:
    QTableWidgetItem *cell(int row, int column);
    std::vector<Qt::Alignment> alignments_;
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
