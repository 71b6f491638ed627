// "Аварийные записи": the trip captures of a recording folder's trips/, newest
// first, for the history window. A double click (or "Открыть") asks the owner
// to show the capture; "Открыть отчёт" opens its HTML report and "Показать в
// папке" the folder that holds it, both through the desktop.
//
//     auto *trips = new CTripListBox(databaseFolder, this);
//     connect(trips, &CTripListBox::openRequested, this, &CDataDlg::loadTrip);
//     trips->refresh();
#pragma once

#include <QGroupBox>
#include <QString>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

class CXListCtrl;
class QPushButton;

class CTripListBox : public QGroupBox {
    Q_OBJECT
public:
    using UrlOpener = std::function<bool(const QUrl &url)>;

    CTripListBox(const QString &databaseFolder, QWidget *parent = nullptr);

    // Reads the folder again.
    void refresh();
    CXListCtrl *list() const { return m_list; }
    // The .cfg of a row, or empty.
    QString cfgPathOf(int row) const;
    QString selectedCfgPath() const;
    // Replaces the desktop's opening of files and folders (tests).
    void setUrlOpener(UrlOpener opener) { m_opener = std::move(opener); }

    void openReport();
    void showInFolder();

signals:
    void openRequested(const QString &cfgPath);

private:
    void selectionChanged();
    void failed(const QString &text);

    QString m_folder; // the trips folder
    CXListCtrl *m_list = nullptr;
    QPushButton *m_openButton = nullptr;
    QPushButton *m_reportButton = nullptr;
    QPushButton *m_folderButton = nullptr;
    std::vector<std::string> m_cfgPaths; // by row data
    UrlOpener m_opener;
};
