#include "TripListBox.h"

#include "trips/TripFiles.h"
#include "ui/controls/MessageBox.h"
#include "ui/controls/XListCtrl.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString TriggerText(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz"));
}

} // namespace

CTripListBox::CTripListBox(const QString &databaseFolder, QWidget *parent)
    : QGroupBox(QStringLiteral("Аварийные записи"), parent),
      m_folder(QDir(databaseFolder).filePath(QString::fromLatin1(kTripFolderName))),
      m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("trips"));
    auto *lay = new QVBoxLayout(this);
    m_list = new CXListCtrl(this);
    m_list->setObjectName(QStringLiteral("tripList"));
    // As wide as the day files' list beside it: the columns share the width,
    // the time never cut.
    m_list->addColumn(QStringLiteral("Срабатывание"), 150, Qt::AlignHCenter);
    m_list->addColumn(QStringLiteral("Авария"), 110, Qt::AlignLeft);
    m_list->addColumn(QStringLiteral("с"), 30, Qt::AlignRight);
    m_list->setProportionalColumns(true);
    m_list->setColumnTexts(0, {QStringLiteral("00.00.0000 00:00:00.000")});
    lay->addWidget(m_list, 1);
    auto *buttons = new QGridLayout;
    auto *refreshButton = new QPushButton(QStringLiteral("Обновить"), this);
    m_openButton = new QPushButton(QStringLiteral("Открыть"), this);
    m_reportButton = new QPushButton(QStringLiteral("Открыть отчёт"), this);
    m_folderButton = new QPushButton(QStringLiteral("Показать в папке"), this);
    m_openButton->setObjectName(QStringLiteral("tripOpen"));
    m_reportButton->setObjectName(QStringLiteral("tripReport"));
    m_folderButton->setObjectName(QStringLiteral("tripFolder"));
    buttons->addWidget(refreshButton, 0, 0);
    buttons->addWidget(m_openButton, 0, 1);
    buttons->addWidget(m_reportButton, 1, 0);
    buttons->addWidget(m_folderButton, 1, 1);
    lay->addLayout(buttons);
    connect(refreshButton, &QPushButton::clicked, this, &CTripListBox::refresh);
    connect(m_openButton, &QPushButton::clicked, this, [this] {
        if (const QString p = selectedCfgPath(); !p.isEmpty())
            emit openRequested(p);
    });
    connect(m_reportButton, &QPushButton::clicked, this, &CTripListBox::openReport);
    connect(m_folderButton, &QPushButton::clicked, this, &CTripListBox::showInFolder);
    connect(m_list, &QTableWidget::itemSelectionChanged, this, &CTripListBox::selectionChanged);
    connect(m_list, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (const QString p = cfgPathOf(row); !p.isEmpty())
            emit openRequested(p);
    });
    selectionChanged();
}

void CTripListBox::refresh()
{
    m_list->setUpdatesEnabled(false);
    m_list->deleteAllItems();
    m_cfgPaths.clear();
    for (const TripListEntry &t : ListTrips(QFile::encodeName(m_folder).toStdString())) {
        const int row = m_list->insertItem(m_list->itemCount(), TriggerText(t.triggerMs));
        m_list->setItemText(row, 1, QString::fromStdString(t.alarm));
        m_list->setItemText(row, 2, QString::number(t.seconds, 'f', 0));
        m_list->setItemData(row, qint64(m_cfgPaths.size()));
        m_cfgPaths.push_back(t.cfgPath);
    }
    m_list->clearSelection();
    m_list->setUpdatesEnabled(true);
    selectionChanged();
}

QString CTripListBox::cfgPathOf(int row) const
{
    if (row < 0 || row >= m_list->itemCount())
        return {};
    const qint64 i = m_list->itemData(row);
    return i >= 0 && size_t(i) < m_cfgPaths.size() ? QFile::decodeName(QByteArray::fromStdString(m_cfgPaths[size_t(i)]))
                                                   : QString();
}

QString CTripListBox::selectedCfgPath() const
{
    return cfgPathOf(m_list->selectedRow());
}

void CTripListBox::selectionChanged()
{
    const bool selected = m_list->selectedRow() >= 0;
    m_openButton->setEnabled(selected);
    m_reportButton->setEnabled(selected);
    m_folderButton->setEnabled(selected);
}

void CTripListBox::failed(const QString &text)
{
    ShowMessageBox(this, text, QStringLiteral("Ошибка"), MsgIcon::Warning);
}

void CTripListBox::openReport()
{
    const QString cfg = selectedCfgPath();
    if (cfg.isEmpty())
        return;
    const QString html = cfg.left(cfg.size() - 4) + QStringLiteral(".html");
    if (!QFileInfo::exists(html)) {
        failed(QStringLiteral("Отчёт \"") + html + QStringLiteral("\" не найден."));
        return;
    }
    if (!m_opener(QUrl::fromLocalFile(html)))
        failed(QStringLiteral("Не удалось открыть отчёт \"") + html + QStringLiteral("\"."));
}

void CTripListBox::showInFolder()
{
    const QString cfg = selectedCfgPath();
    if (cfg.isEmpty())
        return;
    const QString folder = QFileInfo(cfg).absolutePath();
    if (!m_opener(QUrl::fromLocalFile(folder)))
        failed(QStringLiteral("Не удалось открыть папку \"") + folder + QStringLiteral("\"."));
}
