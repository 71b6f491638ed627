// "Сравнение параметров": the editor's list (as read from the relay, or as
// loaded) or a parameter file on the left, a parameter file on the right, and
// the rows where they differ: register, label, left, right, unit. Every row can
// be shown, the table saved as a UTF-8 HTML report, and the rows checked taken
// into the editor (the right side's values) as changes.
//
//   ParamCompareDlg dlg(SourceFromValues(ValuesOf(list), "Список редактора"), chooser, folder, this);
//   if (dlg.setRightFile(path) && dlg.exec() == QDialog::Accepted)
//       for (auto [reg, value] : dlg.chosen()) ...
#pragma once

#include "ParamDiff.h"
#include "ParamFileChooser.h"
#include "ParamValues.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

inline constexpr char kCompareCaption[] = "Сравнение параметров";
inline constexpr char kEditorListName[] = "Список редактора";

class ParamCompareDlg : public QDialog {
    Q_OBJECT
public:
    enum Column { kRegister, kLabel, kLeft, kRight, kUnit, kColumnCount };

    ParamCompareDlg(ParamSource editorList, ParamFileChooser chooser, QString folder, QWidget *parent = nullptr);

    // Sides. A file that cannot be read is told in a box; false then, and the
    // side stays as it was.
    bool setLeftFile(const QString &path);
    void setLeftToEditor();
    bool setRightFile(const QString &path);

    const std::vector<DiffRow> &rows() const { return m_rows; }
    // The checked rows: register and the right side's register value.
    ParamValues chosen() const;
    // Writes the report of the rows as shown; false (and a box) on failure.
    bool saveReport(const QString &path);

    QTableWidget *table() const { return m_table; }
    QComboBox *leftChoice() const { return m_leftKind; }
    QRadioButton *onlyDifferencesButton() const { return m_onlyDiff; }
    QRadioButton *allButton() const { return m_all; }
    QPushButton *checkAllButton() const { return m_checkAll; }
    QPushButton *reportButton() const { return m_report; }
    QPushButton *takeButton() const { return m_take; }
    QLabel *summary() const { return m_summary; }
    QLabel *notes() const { return m_notes; }

private:
    void compare();
    void fill();
    void updateTakeButton();
    void chooseLeft();
    void chooseRight();
    void askReport();
    bool load(const QString &path, ParamSource &into);

    ParamSource m_editor;
    ParamSource m_left;
    ParamSource m_right;
    bool m_haveRight = false;
    std::vector<DiffRow> m_rows;
    ParamFileChooser m_chooser;
    QString m_folder;

    QComboBox *m_leftKind = nullptr;
    QLineEdit *m_leftName = nullptr;
    QPushButton *m_leftBrowse = nullptr;
    QLineEdit *m_rightName = nullptr;
    QRadioButton *m_onlyDiff = nullptr;
    QRadioButton *m_all = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_notes = nullptr;
    QPushButton *m_checkAll = nullptr;
    QPushButton *m_report = nullptr;
    QPushButton *m_take = nullptr;
};
