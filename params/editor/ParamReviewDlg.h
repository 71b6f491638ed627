// The rows a write is about to send, shown before anything is sent: register,
// label, the value the relay held when last read, the new value, the unit and
// the limits. Rows that change how the relay is reached, its access codes, or
// reset it are marked and say what will happen. "Записать" goes on, "Отмена"
// (and Esc, and the close box) sends nothing.
//
//   ParamReviewDlg dlg(ReviewRows(list, regs, device), this);
//   if (dlg.exec() == QDialog::Accepted) ...
#pragma once

#include "ParamReview.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

inline constexpr char kReviewCaption[] = "Запись параметров в устройство";

class ParamReviewDlg : public QDialog {
    Q_OBJECT
public:
    enum Column { kRegister, kLabel, kDevice, kNew, kUnit, kRange, kColumnCount };

    explicit ParamReviewDlg(std::vector<ReviewRow> rows, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    QPushButton *writeButton() const { return m_write; }
    QPushButton *cancelButton() const { return m_cancel; }
    // Shows only the rows whose new value the relay does not hold.
    QCheckBox *onlyDifferingBox() const { return m_onlyDiffering; }
    QLabel *riskList() const { return m_risks; }

private:
    void fill();

    std::vector<ReviewRow> m_rows;
    QTableWidget *m_table = nullptr;
    QCheckBox *m_onlyDiffering = nullptr;
    QLabel *m_risks = nullptr;
    QPushButton *m_write = nullptr;
    QPushButton *m_cancel = nullptr;
};

// Shows the review modally; true when the user chose to write.
bool ShowParamReview(QWidget *parent, const std::vector<ReviewRow> &rows);
