#include "DataDlg.h"

#include "trips/TripRead.h"
#include "trips/window/TripListBox.h"

#include "ui/controls/DialogKeys.h"

#include "ColorRect.h"
#include "ColorRef.h"
#include "FileViewer.h"
#include "GraphMix.h"
#include "IconButton.h"
#include "MessageBox.h"
#include "Resources.h"
#include "WindowPlacement.h"
#include "XListCtrl.h"

#include "app/SettingsStore.h"
#include "history/export/DayExport.h"
#include "history/recording/DayFileReader.h"
#include "history/recording/Recorder.h"

#include "ORNI415DLL.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QTime>
#include <QFileInfo>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QAbstractItemView>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QString WindowCaption()
{
    return QStringLiteral("База данных ОРНИ-415-07");
}
QString ExportCaption()
{
    return QStringLiteral("База данных ОРНИ-415-07");
}

QString Utf16(const char16_t *s)
{
    return s ? QString::fromUtf16(s) : QString();
}

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

QString DamagedText(const QString &name)
{
    return QStringLiteral("Файл \"") + name + QStringLiteral("\" поврежден.");
}

// The busy pointer for the length of a scope.
class BusyPointer {
public:
    BusyPointer() { QApplication::setOverrideCursor(ResourceCursor(192)); }
    ~BusyPointer() { restore(); }
    void restore()
    {
        if (m_active) {
            QApplication::restoreOverrideCursor();
            m_active = false;
        }
    }

private:
    bool m_active = true;
};

QString DefaultSaveChooser(QWidget *parent, const QString &suggestedPath, const QString &filters,
                           QString *selectedFilter)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters.split(QStringLiteral(";;")));
    dialog.selectNameFilter(*selectedFilter);
    dialog.setDirectory(QFileInfo(suggestedPath).absolutePath());
    dialog.selectFile(QFileInfo(suggestedPath).fileName());
    auto suffixOf = [](const QString &filter) {
        return filter.contains(QStringLiteral("*.xlsx")) ? QStringLiteral("xlsx") : QStringLiteral("xls");
    };
    dialog.setDefaultSuffix(suffixOf(*selectedFilter));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&](const QString &f) { dialog.setDefaultSuffix(suffixOf(f)); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().constFirst();
}

CIconButton *MakeIconButton(QWidget *parent, int id, int picture, int size, const QString &tip)
{
    auto *b = new CIconButton(parent);
    b->setObjectName(QString::number(id));
    b->setPictures(picture, size, size);
    b->setCursorResource(161);
    b->setTipText(tip);
    b->setFixedSize(size + 6, size + 6);
    return b;
}

QPushButton *MakeButton(QWidget *parent, int id, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::number(id));
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

} // namespace

CDataDlg::CDataDlg(Recorder *recorder, SettingsStore &store, std::function<void(const _tagSTRUCT_PDB &)> pdbSaved,
                   QString databaseFolder, QWidget *parent)
    : QDialog(parent), m_recorder(recorder), m_store(store), m_pdbSaved(std::move(pdbSaved)),
      m_folder(std::move(databaseFolder)), m_chooser(DefaultSaveChooser), m_opener([this](const QUrl &url) {
          QPointer<CDataDlg> self(this);
          const QString path = url.toLocalFile();
          OpenFileForViewing(path, [self, path] {
              if (self)
                  ShowMessageBox(self, NoViewerText(path), ExportCaption(), MsgIcon::Warning);
          });
          return true;
      })
{
    setWindowTitle(WindowCaption());
    setWindowIcon(ResourceIcon(162));
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    setModal(false);
    buildUi();

    _tagSTRUCT_SETTINGS settings;
    m_store.load(settings);
    applyInterfaceColors(settings.bCustomColors != 0, ColorFromRef(settings.clrBack), ColorFromRef(settings.clrText));

    loadSettings();
    fillChannelLists();
    m_chart->setMode(CGraphMix::ZoomMode);
    updateRecordButtons();
    refreshFileList();

    m_statusTimer = new QTimer(this);
    m_statusTimer->setInterval(500);
    connect(m_statusTimer, &QTimer::timeout, this, [this] {
        if (isVisible())
            updateRecordButtons();
    });
    m_statusTimer->start();
}

CDataDlg::~CDataDlg() = default;

void CDataDlg::buildUi()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    outer->addWidget(m_scroll);

    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    m_scroll->setWidget(page);
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);

    // Chart with its mode and navigation buttons.
    auto *chartBox = new QWidget(page);
    auto *chartLay = new QVBoxLayout(chartBox);
    chartLay->setContentsMargins(0, 0, 0, 0);
    chartLay->setSpacing(4);
    auto *tools = new QHBoxLayout;
    tools->setSpacing(4);
    struct Tool {
        int id, picture;
        const char *tip;
    };
    static const Tool kTools[] = {
        {1008, 169, "Информационный курсор"},
        {1003, 153, "Увеличить / Уменьшить или Ctrl + (колесико мыши вверх / вниз)"},
        {1004, 168, "Увеличить / Уменьшить выделенный участок"},
        {1005, 167, "График целиком"},
        {1006, 154, "Прогрутить график влево или колесико мыши вверх"},
        {1007, 155, "Прокрутить график вправо или колесико мыши вниз"},
    };
    for (const Tool &t : kTools) {
        CIconButton *b = MakeIconButton(chartBox, t.id, t.picture, 24, QString::fromUtf8(t.tip));
        m_iconButtons.push_back(b);
        tools->addWidget(b);
    }
    tools->addStretch(1);
    chartLay->addLayout(tools);
    m_chart = new CGraphMix(chartBox);
    m_chart->setObjectName(QStringLiteral("1149"));
    m_chart->setMinimumSize(560, 300);
    chartLay->addWidget(m_chart, 1);
    grid->addWidget(chartBox, 0, 0, 1, 2);

    connect(qobject_cast<CIconButton *>(control(1008)), &QAbstractButton::clicked, this,
            [this] { m_chart->setMode(CGraphMix::CursorMode); });
    connect(qobject_cast<CIconButton *>(control(1003)), &QAbstractButton::clicked, this,
            [this] { m_chart->setMode(CGraphMix::ZoomMode); });
    connect(qobject_cast<CIconButton *>(control(1004)), &QAbstractButton::clicked, this,
            [this] { m_chart->setMode(CGraphMix::AreaZoomMode); });
    connect(qobject_cast<CIconButton *>(control(1005)), &QAbstractButton::clicked, m_chart, &CGraphMix::wholeDay);
    connect(qobject_cast<CIconButton *>(control(1006)), &QAbstractButton::clicked, m_chart, &CGraphMix::scrollLeft);
    connect(qobject_cast<CIconButton *>(control(1007)), &QAbstractButton::clicked, m_chart, &CGraphMix::scrollRight);

    // Channels.
    auto *channels = new QWidget(page);
    auto *chGrid = new QGridLayout(channels);
    chGrid->setContentsMargins(0, 0, 0, 0);
    chGrid->setHorizontalSpacing(6);
    chGrid->setVerticalSpacing(4);
    chGrid->addWidget(new QLabel(QStringLiteral("Выбор графических данных:"), channels), 0, 0, 1, 2);
    chGrid->addWidget(new QLabel(QStringLiteral("Макс:"), channels), 0, 2);
    chGrid->addWidget(new QLabel(QStringLiteral("Цвет:"), channels), 0, 3);
    for (int i = 0; i < kViewerChannels; ++i) {
        const int k = i + 1;
        auto *check = new QCheckBox(channels);
        check->setObjectName(QString::number(1160 + i));
        check->setChecked(true);
        auto *list = new QComboBox(channels);
        list->setObjectName(QString::number(1130 + i));
        list->setMinimumContentsLength(24); // the open list and the tip show a name whole
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        list->setMaxVisibleItems(20);
        auto *max = new QLineEdit(channels);
        max->setObjectName(QString::number(1107 + i));
        max->setReadOnly(true);
        max->setFixedWidth(80);
        max->setText(QStringLiteral("0"));
        auto *swatch = new CColorRect(channels);
        swatch->setObjectName(QString::number(1141 + i));
        swatch->setFixedSize(40, 20);
        chGrid->addWidget(check, k, 0);
        chGrid->addWidget(list, k, 1);
        chGrid->addWidget(max, k, 2);
        chGrid->addWidget(swatch, k, 3);
        m_channelChecks[size_t(i)] = check;
        m_channelLists[size_t(i)] = list;
        m_maxEdits[size_t(i)] = max;
        m_swatches[size_t(i)] = swatch;

        connect(list, &QComboBox::currentIndexChanged, this, [this, k, list](int index) {
            list->setToolTip(index > 0 ? list->itemText(index) : QString());
            if (!m_settingUp)
                setChannelRow(k, index - 1);
        });
        connect(check, &QCheckBox::toggled, this, [this, k](bool on) { m_chart->setChannelShown(k, on); });
        connect(swatch, &CColorRect::doubleClicked, this, [this, k] { chooseChannelColor(k); });
    }
    chGrid->setColumnStretch(1, 1);
    chGrid->setRowStretch(kViewerChannels + 1, 1);
    grid->addWidget(channels, 1, 0);

    // Alarm history of the loaded file.
    auto *alarmsGroup = new QGroupBox(QStringLiteral("История аварий"), page);
    auto *alarmsLay = new QVBoxLayout(alarmsGroup);
    m_alarmList = new CXListCtrl(alarmsGroup);
    m_alarmList->setObjectName(QStringLiteral("1128"));
    m_alarmList->addColumn(QStringLiteral("Наименование"), 320, Qt::AlignLeft);
    m_alarmList->addColumn(QStringLiteral("###"), 40, Qt::AlignHCenter);
    const int alarmTimeWidth = std::max(60,
                                        m_alarmList->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 12);
    m_alarmList->addColumn(QStringLiteral("Время"), alarmTimeWidth, Qt::AlignHCenter);
    m_alarmList->setMinimumWidth(320 + 40 + alarmTimeWidth + 24);
    alarmsLay->addWidget(m_alarmList);
    grid->addWidget(alarmsGroup, 1, 1);
    connect(m_alarmList, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { showAlarmRow(row); });

    // Recording files.
    auto *filesGroup = new QGroupBox(QStringLiteral("Список баз данных:"), page);
    auto *filesLay = new QVBoxLayout(filesGroup);
    m_fileList = new CXDBListCtrl(filesGroup);
    m_fileList->setObjectName(QStringLiteral("1129"));
    // The design widths, widened where the font would cut the texts.
    const int dateWidth = std::max(70, m_fileList->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000")) + 12);
    const int timeWidth = std::max(60, m_fileList->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 12);
    m_fileList->addColumn(QStringLiteral("Название"), 130, Qt::AlignLeft);
    m_fileList->addColumn(QStringLiteral("Дата"), dateWidth, Qt::AlignHCenter);
    m_fileList->addColumn(QStringLiteral("Время"), std::max(70, timeWidth), Qt::AlignHCenter);
    m_fileList->setMinimumWidth(130 + dateWidth + std::max(70, timeWidth) + 24);
    m_fileList->setContextMenuPolicy(Qt::CustomContextMenu);
    filesLay->addWidget(m_fileList, 1);
    auto *fileButtons = new QGridLayout;
    auto *refresh = MakeButton(filesGroup, 1147, QStringLiteral("Обновить"));
    m_deleteButton = MakeButton(filesGroup, 1039, QStringLiteral("Удалить"));
    auto *deleteAllButton = MakeButton(filesGroup, 1050, QStringLiteral("Удалить все"));
    m_exportButton = MakeButton(filesGroup, 1169, QStringLiteral("Экспортировать в Excel"));
    fileButtons->addWidget(refresh, 0, 0);
    fileButtons->addWidget(m_deleteButton, 0, 1);
    fileButtons->addWidget(deleteAllButton, 0, 2);
    fileButtons->addWidget(m_exportButton, 1, 0, 1, 3);
    filesLay->addLayout(fileButtons);
    // Trip captures beside the day files.
    m_trips = new CTripListBox(m_folder, page);
    auto *filesColumn = new QVBoxLayout;
    filesColumn->addWidget(filesGroup, 1);
    filesColumn->addWidget(m_trips, 1);
    grid->addLayout(filesColumn, 0, 2);
    connect(m_trips, &CTripListBox::openRequested, this, [this](const QString &cfg) { loadTrip(cfg); });
    m_deleteButton->setEnabled(false);
    m_exportButton->setEnabled(false);
    connect(refresh, &QPushButton::clicked, this, &CDataDlg::refreshFileList);
    connect(m_deleteButton, &QPushButton::clicked, this, &CDataDlg::deleteSelected);
    connect(deleteAllButton, &QPushButton::clicked, this, &CDataDlg::deleteAll);
    connect(m_exportButton, &QPushButton::clicked, this, &CDataDlg::exportSelected);
    connect(m_fileList, &QTableWidget::itemSelectionChanged, this, &CDataDlg::selectionChanged);
    connect(m_fileList, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { loadRow(row); });
    connect(m_fileList, &QWidget::customContextMenuRequested, this, &CDataDlg::fileListContextMenu);

    // Recorder.
    auto *recPanel = new QWidget(page);
    auto *recLay = new QVBoxLayout(recPanel);
    recLay->setContentsMargins(0, 0, 0, 0);
    auto *recButtons = new QHBoxLayout;
    struct RecTool {
        int id, picture;
        const char *text, *tip;
        CIconButton **slot;
    };
    const RecTool kRec[] = {
        {1138, 158, "Запись", "Возобновить запись данных", &m_recordButton},
        {1001, 159, "Пауза", "Приостановить запись данных", &m_pauseButton},
        {1002, 160, "Стоп", "Остановить запись данных", &m_stopButton},
    };
    for (const RecTool &t : kRec) {
        auto *cell = new QVBoxLayout;
        CIconButton *b = MakeIconButton(recPanel, t.id, t.picture, 32, QString::fromUtf8(t.tip));
        b->setText(QString::fromUtf8(t.text));
        b->setAccessibleName(QString::fromUtf8(t.text));
        m_iconButtons.push_back(b);
        *t.slot = b;
        auto *label = new QLabel(QString::fromUtf8(t.text), recPanel);
        label->setAlignment(Qt::AlignHCenter);
        cell->addWidget(b, 0, Qt::AlignHCenter);
        cell->addWidget(label);
        recButtons->addLayout(cell);
    }
    recButtons->addStretch(1);
    recLay->addLayout(recButtons);
    connect(m_recordButton, &QAbstractButton::clicked, this, &CDataDlg::onRecord);
    connect(m_pauseButton, &QAbstractButton::clicked, this, &CDataDlg::onPause);
    connect(m_stopButton, &QAbstractButton::clicked, this, &CDataDlg::onStop);

    auto *intervalRow = new QHBoxLayout;
    intervalRow->addWidget(new QLabel(QStringLiteral("Интервал записи, сек"), recPanel));
    m_intervalEdit = new QLineEdit(recPanel);
    m_intervalEdit->setObjectName(QStringLiteral("1015"));
    m_intervalEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), m_intervalEdit));
    m_intervalEdit->setFixedWidth(80);
    intervalRow->addWidget(m_intervalEdit);
    intervalRow->addStretch(1);
    recLay->addLayout(intervalRow);
    m_autoRecordBox = new QCheckBox(QStringLiteral("автозапись при запуске"), recPanel);
    m_autoRecordBox->setObjectName(QStringLiteral("1146"));
    recLay->addWidget(m_autoRecordBox);
    auto *bottom = new QHBoxLayout;
    m_saveButton = MakeButton(recPanel, 1140, QStringLiteral("Сохранить"));
    m_saveButton->setEnabled(false);
    auto *closeButton = MakeButton(recPanel, 1116, QStringLiteral("Закрыть"));
    bottom->addWidget(m_saveButton);
    bottom->addStretch(1);
    bottom->addWidget(closeButton);
    recLay->addStretch(1);
    recLay->addLayout(bottom);
    grid->addWidget(recPanel, 1, 2);
    connect(m_intervalEdit, &QLineEdit::textEdited, this, &CDataDlg::onIntervalEdited);
    connect(m_autoRecordBox, &QCheckBox::toggled, this, [this] {
        if (!m_settingUp)
            settingsChanged();
    });
    connect(m_saveButton, &QPushButton::clicked, this, &CDataDlg::onSave);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::hide);

    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);
    // The design size: every column of the lists and every measurement name
    // whole, the chart at its own size. A smaller window keeps this layout
    // and scrolls; nothing in it is squeezed. Where the screen allows, the
    // window opens taller, for a taller chart.
    const QSize design = page->minimumSizeHint();
    page->setMinimumSize(design);
    QSize size(design.width() + 4, std::max(design.height() + 4, 760));
    const QScreen *screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    resize(BoundedToScreen(size, screen).expandedTo(QSize(400, 300)));
}

QWidget *CDataDlg::control(int id) const
{
    return findChild<QWidget *>(QString::number(id));
}

void CDataDlg::applyInterfaceColors(bool custom, const QColor &background, const QColor &text)
{
    QPalette pal = QApplication::palette(this);
    if (custom) {
        pal.setColor(QPalette::Window, background);
        pal.setColor(QPalette::WindowText, text);
    }
    setPalette(pal);
    if (QWidget *page = m_scroll->widget()) {
        page->setAutoFillBackground(true);
        page->setPalette(pal);
    }
    for (CIconButton *b : m_iconButtons)
        b->setBackgroundColor(pal.color(QPalette::Window));
}

void CDataDlg::loadSettings()
{
    m_settingUp = true;
    m_pdb = DefaultPdb();
    m_store.loadPdb(m_pdb);
    for (int i = 0; i < kViewerChannels; ++i) {
        const QColor c = ColorFromRef(m_pdb.clrChannel[i]);
        m_swatches[size_t(i)]->setColor(c);
        m_chart->setChannelColor(i + 1, c);
    }
    m_intervalEdit->setText(QString::number(Recorder::ClampInterval(m_pdb.nRecordInterval)));
    m_autoRecordBox->setChecked(m_pdb.bAutoRecord == 1);
    m_saveButton->setEnabled(false);
    m_settingUp = false;
}

void CDataDlg::fillChannelLists()
{
    m_settingUp = true;
    QStringList items{QStringLiteral("Нет")};
    for (int row = 0; row < kMeasureCount; ++row) {
        const _tagSTRUCT_MEASURE_INFO &m = dll_nMeasureInfo[row];
        items << QString::fromStdString(ChannelItemText(Utf16(m.szText).toStdString(), Utf16(m.szCode).toStdString(),
                                                        Utf16(m.szUnit).toStdString()));
    }
    for (QComboBox *list : m_channelLists) {
        list->clear();
        list->addItems(items);
        list->setCurrentIndex(0);
        // The names are longer than the box: the open list shows them whole.
        list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0) + 24);
    }
    m_settingUp = false;
    m_chart->setLargest({});
    m_chart->setSmallest({});
    m_chart->setDivisors({1, 1, 1, 1, 1});
}

int CDataDlg::channelRow(int k) const
{
    if (k < 1 || k > kViewerChannels)
        return kNoRow;
    const int index = m_channelLists[size_t(k - 1)]->currentIndex();
    return index >= 1 && index <= kMeasureCount ? index - 1 : kNoRow;
}

_tagSTRUCT_PDB CDataDlg::pdb() const
{
    return m_pdb;
}

void CDataDlg::showViewer()
{
    show();
    refreshFileList();
    m_trips->refresh();
    raise();
    activateWindow();
}

void CDataDlg::showEvent(QShowEvent *event)
{
    updateRecordButtons();
    QDialog::showEvent(event);
}

void CDataDlg::keyPressEvent(QKeyEvent *event)
{
    if (!SwallowEnterAndEscape(event))
        QDialog::keyPressEvent(event);
}

void CDataDlg::reject()
{
    // Esc does nothing; "Закрыть" and the close box hide the window.
}

void CDataDlg::closeEvent(QCloseEvent *event)
{
    event->ignore();
    hide();
}

QString CDataDlg::pathOf(const QString &name) const
{
    return QDir(m_folder).filePath(name);
}

// ---- file list ----

void CDataDlg::refreshFileList()
{
    m_fileList->setUpdatesEnabled(false);
    m_fileList->deleteAllItems();
    const std::string folder = QFile::encodeName(m_folder).toStdString();
    std::vector<std::string> names = ListDayFileNames(folder);
    // The folder's own order is arbitrary here; a name order keeps files of
    // one date in a stable order.
    std::sort(names.begin(), names.end());
    qint64 number = 0;
    for (const std::string &n : names) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(n));
        const DayFile f = ReadDayFile(QFile::encodeName(pathOf(name)).toStdString(), 1);
        if (f.status == DayFileStatus::CannotOpen)
            continue;
        // Short of memory for one record the file is still listed: it is no
        // fault of the file's.
        if (f.status != DayFileStatus::Ok && f.status != DayFileStatus::OutOfMemory) {
            const QString text = f.status == DayFileStatus::Damaged
                                     ? QStringLiteral("Файл \"") + name + QStringLiteral("\" поврежден. Удалить?")
                                     : QStringLiteral("Файл \"") + name +
                                           QStringLiteral("\" несоответствует текущей версии программы. Удалить?");
            if (ShowMessageBox(this, text, QStringLiteral("Ошибка"), MsgIcon::Error, MsgButtons::YesNo,
                               MsgResult::No) == MsgResult::Yes)
                QFile::remove(pathOf(name));
            continue;
        }
        const int row = m_fileList->insertItem(m_fileList->itemCount(), name);
        m_fileList->setItemText(row, 1, Q(DayDateText(f.date)));
        const DayRecord first = f.records.empty() ? DayRecord{} : f.records.front();
        m_fileList->setItemText(row, 2, Q(TimeOfDayText(first.hour, first.minute, first.second)));
        m_fileList->setItemData(row, number++);
    }
    m_fileList->sortByDate();
    m_fileList->clearSelection();
    m_fileList->setUpdatesEnabled(true);
    selectionChanged();
}

void CDataDlg::selectionChanged()
{
    const bool selected = m_fileList->selectedRow() >= 0;
    m_deleteButton->setEnabled(selected);
    m_exportButton->setEnabled(selected);
}

void CDataDlg::fileListContextMenu(const QPoint &pos)
{
    const int row = m_fileList->rowAt(pos.y());
    if (row < 0 || row != m_fileList->selectedRow())
        return;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Обновить"), this, &CDataDlg::refreshFileList);
    menu.addAction(QStringLiteral("Удалить"), this, &CDataDlg::deleteSelected);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Отправить данные в Excel"), this, &CDataDlg::exportSelected);
    // The chart shows a part of this very file: that part alone can go out too.
    if (const std::optional<ExportRange> range = shownRange(); range && m_fileList->itemText(row, 0) == m_loadedFile)
        menu.addAction(QStringLiteral("Отправить данные с ") + Q(ExportRangeTimeText(range->from)) +
                           QStringLiteral(" по ") + Q(ExportRangeTimeText(range->to)) +
                           QStringLiteral(" (интервал графика)"),
                       this, &CDataDlg::exportShownRange);
    menu.exec(m_fileList->viewport()->mapToGlobal(pos));
}

void CDataDlg::deleteSelected()
{
    const int row = m_fileList->selectedRow();
    if (row < 0)
        return;
    const QString name = m_fileList->itemText(row, 0);
    const QString date = m_fileList->itemText(row, 1);
    const QString question = QStringLiteral("Вы действительно хотите удалить файл \"") + name +
                             QStringLiteral("\" за ") + date +
                             QStringLiteral("\r\nПосле удаления данные будут навсегда утеряны. Действительно удалить?");
    if (ShowMessageBox(this, question, QStringLiteral("Удаление базы данных"), MsgIcon::Warning, MsgButtons::YesNo,
                       MsgResult::No) != MsgResult::Yes)
        return;
    if (QFile::remove(pathOf(name)))
        m_fileList->deleteItem(row);
    else
        ShowMessageBox(this, QStringLiteral("Немогу удалить файл ") + name, QStringLiteral("Ошибка удаления"),
                       MsgIcon::Warning);
    selectionChanged();
}

void CDataDlg::deleteAll()
{
    const QString question = QStringLiteral(
        "Вы пытаетесь удалить ВСЕ хранилище базы данных.\r\nПосле удаления данные будут навсегда "
        "утеряны. Действительно удалить?");
    if (ShowMessageBox(this, question, QStringLiteral("Внимание"), MsgIcon::Warning, MsgButtons::YesNo,
                       MsgResult::No) != MsgResult::Yes)
        return;
    for (int row = m_fileList->itemCount() - 1; row >= 0; --row) {
        const QString name = m_fileList->itemText(row, 0);
        if (QFile::remove(pathOf(name)))
            m_fileList->deleteItem(row);
        else
            ShowMessageBox(this, QStringLiteral("Немогу удалить файл ") + name, QStringLiteral("Ошибка удаления"),
                           MsgIcon::Warning);
    }
    selectionChanged();
}

// ---- loading a day ----

bool CDataDlg::loadRow(int row)
{
    if (row < 0 || row >= m_fileList->itemCount())
        return false;
    return loadFile(m_fileList->itemText(row, 0));
}

bool CDataDlg::loadFile(const QString &name)
{
    setWindowTitle(WindowCaption());
    DayFile f = ReadDayFile(QFile::encodeName(pathOf(name)).toStdString());
    bool loaded = false;
    if (f.status == DayFileStatus::Ok) {
        m_records = std::move(f.records);
        m_loadedFile = name;
        loaded = true;
    } else {
        // Whatever was shown belongs to another file: the window shows an
        // empty day rather than a chart that no longer matches its data.
        m_records.clear();
        m_loadedFile.clear();
    }

    m_recordTimes.clear();
    fillAlarmHistory();
    recomputeChannels();
    redrawChartData();
    m_chart->setCaption(loaded ? QStringLiteral("Файл: ") + name : QString());

    if (f.status == DayFileStatus::Damaged || f.status == DayFileStatus::ForeignVersion)
        ShowMessageBox(this, DamagedText(name), QStringLiteral("Ошибка"), MsgIcon::Warning);
    else if (f.status == DayFileStatus::OutOfMemory)
        ShowMessageBox(this, QString::fromUtf8(kOutOfMemoryText), WindowCaption(), MsgIcon::Error);
    return loaded;
}

void CDataDlg::fillAlarmHistory()
{
    m_alarmList->setUpdatesEnabled(false);
    m_alarmList->deleteAllItems();
    for (const AlarmAppearance &a : BuildAlarmHistory(m_records)) {
        const _tagSTRUCT_ERR_INFO &info = dll_nErrInfo[a.alarm];
        const int row = m_alarmList->insertItem(m_alarmList->itemCount(), Utf16(info.szText));
        m_alarmList->setItemText(row, 1, Utf16(info.szCode));
        m_alarmList->setItemText(row, 2, Q(TimeOfDayText(a.hour, a.minute, a.second)));
    }
    m_alarmList->setUpdatesEnabled(true);
}

bool CDataDlg::loadTrip(const QString &cfgPath)
{
    const TripReadResult r = ReadTripCapture(QFile::encodeName(cfgPath).toStdString());
    if (!r.ok) {
        ShowMessageBox(this, QString::fromStdString(r.error), QStringLiteral("Ошибка"), MsgIcon::Warning);
        return false;
    }
    const std::vector<TripSample> &samples = r.record.samples;
    m_records.clear();
    m_recordTimes.clear();
    m_loadedFile.clear(); // no day file: nothing of it to export
    // Times count from the local midnight of the first pass.
    const QDateTime first = samples.empty() ? QDateTime::fromMSecsSinceEpoch(r.record.triggerMs)
                                            : QDateTime::fromMSecsSinceEpoch(samples.front().wallMs);
    const int64_t midnightMs = QDateTime(first.date(), QTime(0, 0)).toMSecsSinceEpoch();
    m_records.reserve(samples.size());
    m_recordTimes.reserve(samples.size());
    for (const TripSample &sample : samples) {
        const double t = double(sample.wallMs - midnightMs) / 1000.0;
        const int whole = std::clamp(int(t), 0, GraphMixView::kDay - 1);
        DayRecord d;
        d.hour = uint16_t(whole / 3600);
        d.minute = uint16_t(whole / 60 % 60);
        d.second = uint16_t(whole % 60);
        d.alarmMask = sample.alarmMask;
        for (int row = 0; row < kMeasureCount; ++row) {
            const float v = sample.values[size_t(row)];
            if (std::isnan(v))
                continue;
            d.linkState = 1; // a pass that read the relay
            d.values[row] = int32_t(std::lround(double(v) * ChannelDivisor(row)));
        }
        m_records.push_back(d);
        m_recordTimes.push_back(t);
    }
    fillAlarmHistory();
    recomputeChannels();
    redrawChartData();
    const QDateTime trigger = QDateTime::fromMSecsSinceEpoch(r.record.triggerMs);
    m_chart->setCaption(QStringLiteral("Аварийная запись: ") + QFileInfo(cfgPath).completeBaseName() +
                        QStringLiteral(", срабатывание ") + trigger.toString(QStringLiteral("HH:mm:ss.zzz")));
    if (!m_recordTimes.empty())
        m_chart->showSpan(m_recordTimes.front(), m_recordTimes.back());
    // The cursor stands on the trip.
    const int triggerSecond = int(std::lround(double(r.record.triggerMs - midnightMs) / 1000.0));
    if (triggerSecond >= 0 && triggerSecond <= GraphMixView::kDay)
        m_chart->centreOn(triggerSecond / 3600, triggerSecond / 60 % 60, triggerSecond % 60);
    return true;
}

void CDataDlg::recomputeChannels()
{
    std::array<int, kViewerChannels> rows{};
    for (int k = 1; k <= kViewerChannels; ++k)
        rows[size_t(k - 1)] = channelRow(k);
    m_ranges = ComputeChannelRanges(m_records, rows);
    std::array<double, CGraphMix::kChannels> divisors{};
    for (int i = 0; i < kViewerChannels; ++i) {
        m_maxEdits[size_t(i)]->setText(Q(MaxText(rows[size_t(i)], m_ranges.ownLargest[size_t(i)])));
        divisors[size_t(i)] = ChannelDivisor(rows[size_t(i)]);
    }
    m_chart->setDivisors(divisors);
    m_chart->setSmallest(m_ranges.smallest);
    m_chart->setLargest(m_ranges.largest);
}

void CDataDlg::redrawChartData()
{
    std::array<int, kViewerChannels> rows{};
    for (int k = 1; k <= kViewerChannels; ++k)
        rows[size_t(k - 1)] = channelRow(k);
    std::vector<CGraphMix::Record> points(m_records.size());
    for (size_t i = 0; i < m_records.size(); ++i) {
        const DayRecord &r = m_records[i];
        CGraphMix::Record &p = points[i];
        p.time = m_recordTimes.size() == m_records.size() ? m_recordTimes[i] : double(RecordSeconds(r));
        p.linked = r.linkState != 0;
        for (int k = 0; k < kViewerChannels; ++k) {
            const int row = rows[size_t(k)];
            p.values[size_t(k)] = row >= 0 ? ChannelValue(row, r.values[row]) : 0;
        }
    }
    m_chart->setRecords(std::move(points));
}

void CDataDlg::setChannelRow(int k, int row)
{
    if (k < 1 || k > kViewerChannels)
        return;
    if (row < 0 || row >= kMeasureCount)
        row = kNoRow;
    QComboBox *list = m_channelLists[size_t(k - 1)];
    if (list->currentIndex() != row + 1) {
        m_settingUp = true;
        list->setCurrentIndex(row + 1);
        m_settingUp = false;
    }
    m_channelChecks[size_t(k - 1)]->setChecked(true);
    m_chart->setChannelShown(k, true);
    recomputeChannels();
    redrawChartData();
}

void CDataDlg::showAlarmRow(int row)
{
    if (row < 0 || row >= m_alarmList->itemCount())
        return;
    int h = 0, m = 0, s = 0;
    if (!ParseHistoryTime(m_alarmList->itemText(row, 2).toStdString(), h, m, s))
        return;
    m_chart->centreOn(h, m, s);
    m_chart->update();
}

void CDataDlg::chooseChannelColor(int k)
{
    CColorRect *swatch = m_swatches[size_t(k - 1)];
    if (!swatch->chooseColor())
        return;
    m_chart->setChannelColor(k, swatch->color());
    settingsChanged();
}

// ---- recorder and its settings ----

void CDataDlg::updateRecordButtons()
{
    const RecorderStatus status = m_recorder ? m_recorder->status() : RecorderStatus::NotRunning;
    // Without a running recorder the buttons would change nothing.
    m_recordButton->setEnabled(status == RecorderStatus::Off);
    m_pauseButton->setEnabled(status == RecorderStatus::Recording || status == RecorderStatus::Paused);
    m_stopButton->setEnabled(status == RecorderStatus::Recording);
}

void CDataDlg::onRecord()
{
    if (m_recorder)
        m_recorder->record();
    updateRecordButtons();
}

void CDataDlg::onPause()
{
    if (m_recorder)
        m_recorder->togglePause();
    updateRecordButtons();
}

void CDataDlg::onStop()
{
    if (m_recorder) {
        BusyPointer busy;
        m_recorder->stop();
    }
    updateRecordButtons();
    refreshFileList();
}

void CDataDlg::onIntervalEdited()
{
    const QString text = m_intervalEdit->text();
    if (!text.isEmpty()) {
        bool ok = false;
        const long long v = text.toLongLong(&ok);
        if (ok && (v == 0 || v > 86400))
            m_intervalEdit->setText(QString::number(Recorder::ClampInterval(v)));
    }
    settingsChanged();
}

void CDataDlg::settingsChanged()
{
    m_saveButton->setEnabled(true);
}

void CDataDlg::onSave()
{
    m_saveButton->setEnabled(false);
    _tagSTRUCT_PDB p = m_pdb;
    for (int i = 0; i < kViewerChannels; ++i)
        p.clrChannel[i] = ColorToRef(m_swatches[size_t(i)]->color());
    p.nRecordInterval = Recorder::ClampInterval(m_intervalEdit->text().toLongLong());
    p.bAutoRecord = m_autoRecordBox->isChecked() ? 1 : 0;
    m_intervalEdit->setText(QString::number(p.nRecordInterval));
    if (!m_store.savePdb(p)) {
        ShowMessageBox(this, QStringLiteral("Неудалося сохранить изменения."), QStringLiteral("Ошибка"),
                       MsgIcon::Warning);
        m_saveButton->setEnabled(true);
        return;
    }
    m_pdb = p;
    if (m_pdbSaved)
        m_pdbSaved(p);
}

// ---- export ----

QString CDataDlg::xlsFilter()
{
    return QStringLiteral("Файлы Excel (*.xls)");
}

QString CDataDlg::xlsxFilter()
{
    return QStringLiteral("Книга Excel (*.xlsx)");
}

QString CDataDlg::csvFilter()
{
    return QStringLiteral("Файлы CSV (*.csv)");
}

void CDataDlg::exportSelected()
{
    const int row = m_fileList->selectedRow();
    if (row >= 0)
        exportFile(m_fileList->itemText(row, 0));
}

std::optional<ExportRange> CDataDlg::shownRange() const
{
    const GraphMixView &view = m_chart->view();
    ExportRange range{std::max(0, view.wholeStart()), std::min(view.wholeEnd(), GraphMixView::kDay - 1)};
    if (m_loadedFile.isEmpty() || range.wholeDay() || range.from > range.to)
        return std::nullopt;
    return range;
}

void CDataDlg::exportShownRange()
{
    const std::optional<ExportRange> range = shownRange();
    if (range)
        exportFile(m_loadedFile, *range);
}

void CDataDlg::exportFile(const QString &name, const ExportRange &range)
{
    static QString lastFolder;
    if (lastFolder.isEmpty() || !QDir(lastFolder).exists()) {
        lastFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (lastFolder.isEmpty() || !QDir(lastFolder).exists())
            lastFolder = QDir::homePath();
    }
    QString suggestedName = Q(ExportDefaultName(name.toStdString()));
    if (!range.wholeDay()) {
        auto digits = [](int t) { return Q(ExportRangeTimeText(t)).remove(QLatin1Char(':')); };
        suggestedName += QLatin1Char('_') + digits(range.from) + QLatin1Char('-') + digits(range.to);
    }
    const QString suggested = QDir(lastFolder).filePath(suggestedName);
    QString filter = xlsFilter();
    QString target = m_chooser(this, suggested,
                               xlsFilter() + QStringLiteral(";;") + xlsxFilter() + QStringLiteral(";;") + csvFilter(),
                               &filter);
    if (target.isEmpty())
        return;

    std::optional<ExportFormat> format = ExportFormatOfPath(QFile::encodeName(target).toStdString());
    if (!format) {
        format = filter == xlsxFilter()  ? ExportFormat::Xlsx
                 : filter == csvFilter() ? ExportFormat::Csv
                                         : ExportFormat::Xls;
        target += *format == ExportFormat::Xlsx  ? QStringLiteral(".xlsx")
                  : *format == ExportFormat::Csv ? QStringLiteral(".csv")
                                                 : QStringLiteral(".xls");
    }
    lastFolder = QFileInfo(target).absolutePath();

    BusyPointer busy;
    DayFile day = ReadDayFile(QFile::encodeName(pathOf(name)).toStdString());
    if (day.status == DayFileStatus::CannotOpen) {
        busy.restore();
        ShowMessageBox(this, QStringLiteral("Невозможно открыть файл базы данных."), ExportCaption(), MsgIcon::Error);
        return;
    }
    if (day.status == DayFileStatus::OutOfMemory) {
        busy.restore();
        ShowMessageBox(this, QString::fromUtf8(kOutOfMemoryText), ExportCaption(), MsgIcon::Error);
        return;
    }
    if (day.status != DayFileStatus::Ok) {
        busy.restore();
        const QString text = day.status == DayFileStatus::ForeignVersion
                                 ? QStringLiteral("Файл \"") + name +
                                       QStringLiteral("\" несоответствует текущей версии программы.")
                                 : DamagedText(name);
        ShowMessageBox(this, text, QStringLiteral("Ошибка"), MsgIcon::Warning);
        return;
    }
    const size_t skipped = DropImpossibleRecords(day.records, {day.date.day, day.date.month, day.date.year});

    QProgressDialog progress(QStringLiteral("Сохранение данных в файл\r\n") + QFileInfo(target).fileName(),
                             QStringLiteral("Отмена"), 0, 1000, this);
    progress.setWindowTitle(ExportCaption());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    std::vector<DayRecord> part;
    if (!range.wholeDay())
        part = RecordsInRange(day.records, range);
    const std::span<const DayRecord> records = range.wholeDay() ? std::span<const DayRecord>(day.records)
                                                                : std::span<const DayRecord>(part);
    const ExportResult result = ExportDayWorkbook(QFile::encodeName(target).toStdString(), *format,
                                                  {day.date.day, day.date.month, day.date.year}, records,
                                                  [&](double done) {
                                                      progress.setValue(int(std::clamp(done, 0.0, 1.0) * 1000));
                                                      return !progress.wasCanceled();
                                                  });
    progress.close();
    busy.restore();

    if (result.status == ExportStatus::Cancelled)
        return;
    if (!result.ok()) {
        ShowMessageBox(this, Q(ExportErrorMessage(result, target.toStdString())), ExportCaption(), MsgIcon::Warning,
                       MsgButtons::Ok, MsgResult::Ok, true);
        return;
    }
    // Damaged records left out are said under the result.
    const QString skippedNote = skipped > 0 ? Q(SkippedRecordsText(skipped)) + QStringLiteral("\r\n") : QString();
    if (ShowMessageBox(this,
                       QStringLiteral("Сохранение завершено успешно.\r\n") + skippedNote +
                           QStringLiteral("Открыть файл для просмотра?"),
                       ExportCaption(), MsgIcon::Information, MsgButtons::YesNo, MsgResult::Yes) == MsgResult::Yes &&
        !m_opener(QUrl::fromLocalFile(target)))
        ShowMessageBox(this, NoViewerText(target), ExportCaption(), MsgIcon::Warning);
}
