// "Журнал событий": the relay's events of a chosen day from the event journal,
// newest first, filtered by kind; a parameter write opens to the registers it
// wrote; "Проверить целостность" checks the journal's chain.
#pragma once

#include <QDate>
#include <QDialog>
#include <QString>

class QComboBox;
class QDateEdit;
class QLabel;
class QTreeWidget;

class EventLogDlg : public QDialog {
    Q_OBJECT
public:
    // `folder`: the journal's folder (orni_db/events).
    explicit EventLogDlg(QString folder, QWidget *parent = nullptr);

    // Shows the day's events again (the day, the kind chosen).
    void reload();
    void showDay(const QDate &day);
    // Checks the chain and says the result in a box.
    void verify();

    // "Авария", "Запись параметров", ... for a kind's name in the journal.
    static QString KindText(const QString &kind);

private:
    QString m_folder;
    QDateEdit *m_day;
    QComboBox *m_kind;
    QTreeWidget *m_list;
    QLabel *m_status;
};
