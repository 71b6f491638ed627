#include "DataDlg.h"
#include "ViewerFixtures.h"

#include "GraphMix.h"
#include "IconButton.h"
#include "MessageBox.h"
#include "WaitFor.h"
#include "XListCtrl.h"

#include "app/SettingsStore.h"
#include "ORNI415DLL.h"
#include "history/recording/Recorder.h"
#include "trips/Comtrade.h"
#include "trips/TripFiles.h"
#include "trips/TripReport.h"
#include "trips/window/TripListBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QPushButton>
#include <QAbstractItemView>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace viewertest;

namespace {

const QString kExportCaption = QStringLiteral("База данных ОРНИ-415-07");

QString NoViewerTextFor(const QString &path)
{
    return QStringLiteral("Не найдена программа для просмотра файла:\r\n%1\r\nОткройте его вручную.").arg(path);
}

class DataDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("orni_db")));
        db = dir.filePath(QStringLiteral("orni_db"));
    }

    CDataDlg &open(Recorder *recorder = nullptr)
    {
        dlg = std::make_unique<CDataDlg>(
            recorder, store, [this](const _tagSTRUCT_PDB &p) { saved.push_back(p); }, db);
        return *dlg;
    }

    QString write(const DayDate &date, const std::vector<DayRecord> &records)
    {
        return QString::fromStdString(WriteDay(db, date, records));
    }

    template <typename T>
    T *ctl(int id)
    {
        return qobject_cast<T *>(dlg->control(id));
    }

    int rowOf(const QString &name)
    {
        for (int r = 0; r < dlg->fileList()->itemCount(); ++r)
            if (dlg->fileList()->itemText(r, 0) == name)
                return r;
        return -1;
    }

    QTemporaryDir dir;
    QString db;
    SettingsStore store{dir.filePath(QStringLiteral("settings.ini"))};
    std::vector<_tagSTRUCT_PDB> saved;
    std::unique_ptr<CDataDlg> dlg;
};

MsgResult AnswerYes(const MessageRequest &)
{
    return MsgResult::Yes;
}

// ---- the file list ----

TEST_F(DataDlgTest, FileListShowsDayFilesNewestFirstWithDateAndFirstRecordTime)
{
    const QString empty = write({5, 3, 2024}, {});
    const QString second = write({5, 3, 2024}, {Rec(10, 0, 0)});
    const QString newest = write({1, 1, 2025}, {Rec(7, 30, 15), Rec(7, 30, 16)});
    ASSERT_EQ(empty, "05032024.db");
    ASSERT_EQ(second, "05032024p1.db");

    ScopedMessageHook boxes;
    open();
    CXDBListCtrl *list = dlg->fileList();
    ASSERT_EQ(list->itemCount(), 3);
    EXPECT_EQ(list->itemText(0, 0), newest);
    EXPECT_EQ(list->itemText(0, 1), "01.01.2025");
    EXPECT_EQ(list->itemText(0, 2), "07:30:15");
    EXPECT_EQ(list->itemText(rowOf(empty), 2), "00:00:00");
    EXPECT_EQ(list->itemText(rowOf(second), 1), "05.03.2024");
    EXPECT_EQ(list->itemText(rowOf(second), 2), "10:00:00");
    EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "Название");
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Дата");
    EXPECT_EQ(list->horizontalHeaderItem(2)->text(), "Время");
    EXPECT_EQ(boxes.count(), 0u);

    // Nothing selected yet: nothing to delete or export.
    EXPECT_FALSE(ctl<QPushButton>(1039)->isEnabled());
    EXPECT_FALSE(ctl<QPushButton>(1169)->isEnabled());
    list->selectRow(1);
    EXPECT_TRUE(ctl<QPushButton>(1039)->isEnabled());
    EXPECT_TRUE(ctl<QPushButton>(1169)->isEnabled());
}

TEST_F(DataDlgTest, DamagedAndForeignFilesAreNotListedAndDeletedOnlyOnYes)
{
    struct Case {
        MsgResult answer;
        bool deleted;
    } cases[] = {{MsgResult::No, false}, {MsgResult::Yes, true}};
    for (const Case &c : cases) {
        QDir(db).removeRecursively();
        QDir().mkpath(db);
        write({2, 2, 2024}, {Rec(1, 2, 3)});
        WriteBytes(db + "/short.db", QByteArray("DB", 2) + QByteArray(40, '\0'));
        WriteBytes(db + "/junk.db", QByteArray(200, 'x'));
        const QString foreign = QString::fromStdString(WriteDay(db, {3, 2, 2024}, {Rec(1, 1, 1)}, 30));
        ASSERT_EQ(foreign, "03022024.db");
        WriteBytes(db + "/~$V.db", QByteArray(10, 'x')); // the day being recorded: never asked about

        ScopedMessageHook boxes([&](const MessageRequest &) { return c.answer; });
        open();
        ASSERT_EQ(dlg->fileList()->itemCount(), 1);
        EXPECT_EQ(dlg->fileList()->itemText(0, 0), "02022024.db");

        const auto asked = boxes.requests();
        ASSERT_EQ(asked.size(), 3u);
        QStringList texts;
        for (const MessageRequest &r : asked) {
            texts << r.text;
            EXPECT_EQ(r.caption, "Ошибка");
            EXPECT_EQ(r.icon, MsgIcon::Error);
            EXPECT_EQ(r.buttons, MsgButtons::YesNo);
            EXPECT_EQ(r.defaultButton, MsgResult::No);
        }
        EXPECT_TRUE(texts.contains("Файл \"short.db\" поврежден. Удалить?"));
        EXPECT_TRUE(texts.contains("Файл \"junk.db\" поврежден. Удалить?"));
        EXPECT_TRUE(texts.contains("Файл \"03022024.db\" несоответствует текущей версии программы. Удалить?"));
        for (const char *name : {"short.db", "junk.db", "03022024.db"})
            EXPECT_EQ(QFile::exists(db + "/" + name), !c.deleted) << name;
        EXPECT_TRUE(QFile::exists(db + "/~$V.db"));
        dlg.reset();
    }
}

// ---- loading a day ----

TEST_F(DataDlgTest, FileWithoutRecordsLoadsAnEmptyDay)
{
    const QString name = write({5, 3, 2024}, {});
    ScopedMessageHook boxes;
    open();
    dlg->setChannelRow(1, 0);
    ASSERT_TRUE(dlg->loadRow(rowOf(name)));
    EXPECT_TRUE(dlg->records().empty());
    EXPECT_TRUE(dlg->chart()->records().empty());
    EXPECT_EQ(dlg->alarmList()->itemCount(), 0);
    EXPECT_EQ(dlg->chart()->caption(), "Файл: 05032024.db");
    EXPECT_EQ(dlg->windowTitle(), "База данных ОРНИ-415-07");
    EXPECT_EQ(ctl<QLineEdit>(1107)->text(), "0");
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(DataDlgTest, DamagedOrVanishedFileLeavesAnEmptyDay)
{
    const QString good = write({5, 3, 2024}, {Rec(1, 0, 0), Rec(1, 0, 1)});
    ScopedMessageHook boxes;
    open();
    ASSERT_TRUE(dlg->loadFile(good));
    ASSERT_EQ(dlg->records().size(), 2u);

    WriteBytes(db + "/bad.db", QByteArray(47, 'D'));
    EXPECT_FALSE(dlg->loadFile("bad.db"));
    EXPECT_TRUE(dlg->records().empty());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].text, "Файл \"bad.db\" поврежден.");
    EXPECT_EQ(boxes.requests()[0].caption, "Ошибка");
    EXPECT_EQ(boxes.requests()[0].icon, MsgIcon::Warning);

    ASSERT_TRUE(dlg->loadFile(good));
    EXPECT_FALSE(dlg->loadFile("gone.db")); // silently
    EXPECT_TRUE(dlg->records().empty());
    EXPECT_TRUE(dlg->chart()->records().empty());
    EXPECT_EQ(boxes.count(), 1u);

    // A valid header and then a gigabyte (sparse): longer than any day.
    ASSERT_TRUE(QFile::copy(db + "/" + good, db + "/huge.db"));
    ASSERT_TRUE(QFile::resize(db + "/huge.db", qint64(1) << 30));
    ASSERT_TRUE(dlg->loadFile(good));
    EXPECT_FALSE(dlg->loadFile("huge.db"));
    EXPECT_TRUE(dlg->records().empty());
    ASSERT_EQ(boxes.count(), 2u);
    EXPECT_EQ(boxes.requests()[1].text, "Файл \"huge.db\" поврежден.");
}

TEST_F(DataDlgTest, AlarmHistoryListsEachAppearanceAndCentresTheChartOnDoubleClick)
{
    const QString name = write({5, 3, 2024}, {
                                                 Rec(8, 0, 0, true, 0),
                                                 Rec(8, 0, 1, true, 1u << 0),
                                                 Rec(8, 0, 2, true, 1u << 0),
                                                 Rec(12, 30, 0, true, (1u << 0) | (1u << 1)),
                                                 Rec(12, 30, 1, true, 0),
                                             });
    ScopedMessageHook boxes;
    open();
    ASSERT_TRUE(dlg->loadFile(name));
    CXListCtrl *alarms = dlg->alarmList();
    ASSERT_EQ(alarms->itemCount(), 2);
    EXPECT_EQ(alarms->itemText(0, 0), QString::fromUtf16(dll_nErrInfo[0].szText));
    EXPECT_EQ(alarms->itemText(0, 1), QString::fromUtf16(dll_nErrInfo[0].szCode));
    EXPECT_EQ(alarms->itemText(0, 2), "08:00:01");
    EXPECT_EQ(alarms->itemText(1, 0), QString::fromUtf16(dll_nErrInfo[1].szText));
    EXPECT_EQ(alarms->itemText(1, 2), "12:30:00");
    EXPECT_EQ(alarms->horizontalHeaderItem(1)->text(), "###");

    CGraphMix *chart = dlg->chart();
    chart->resize(800, 300);
    chart->zoomIn();
    chart->zoomIn();
    dlg->showAlarmRow(1);
    const double centre = 12 * 3600 + 30 * 60;
    EXPECT_EQ(chart->mode(), CGraphMix::CursorMode);
    EXPECT_NEAR((chart->view().start + chart->view().end) / 2, centre, 1.0);
    EXPECT_NEAR(chart->view().timeAtX(chart->cursorPoint().x()), centre, 2 * chart->view().secPerDiv);

    // A time that cannot be read leaves the chart as it is.
    const double start = chart->view().start, end = chart->view().end;
    chart->setMode(CGraphMix::ZoomMode);
    alarms->setItemText(0, 2, "в обед");
    dlg->showAlarmRow(0);
    EXPECT_EQ(chart->mode(), CGraphMix::ZoomMode);
    EXPECT_EQ(chart->view().start, start);
    EXPECT_EQ(chart->view().end, end);
}

TEST_F(DataDlgTest, ChannelListsOfferEveryMeasurementAfterNone)
{
    open();
    for (int id = 1130; id <= 1134; ++id) {
        auto *list = ctl<QComboBox>(id);
        ASSERT_NE(list, nullptr) << id;
        ASSERT_EQ(list->count(), 50);
        EXPECT_EQ(list->currentIndex(), 0);
        EXPECT_EQ(list->itemText(0), "Нет");
    }
    EXPECT_EQ(ctl<QComboBox>(1130)->itemText(29), "Частота сети, FFF, Гц");
    EXPECT_EQ(ctl<QComboBox>(1130)->itemText(34), "Нагрев, %") << "no empty part";
    EXPECT_EQ(ctl<QComboBox>(1130)->itemText(47), "Фаза 1 Косинус Фи");
    EXPECT_EQ(ctl<QComboBox>(1130)->itemText(1), "Действующее значение фазного тока Ф1, iF1, А");
}

// On a 1280 x 1024 screen the whole window fits: no scroll bar, every list
// column and button in view.
TEST_F(DataDlgTest, FitsA1280By1024ScreenWithoutScrolling)
{
    open();
    dlg->show();
    dlg->resize(1280 - 8, 1024 - 60); // less a window manager's frame, title and panel
    QCoreApplication::processEvents();
    auto *scroll = dlg->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
        << "the window needs " << scroll->widget()->minimumSizeHint().width() << " pixels";
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
}

TEST_F(DataDlgTest, OpensWithinTheScreenAndShowsWholeMeasurementNames)
{
    open();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(dlg->width(), screen.width());
    EXPECT_LE(dlg->height(), screen.height());
    for (int id = 1130; id <= 1134; ++id) {
        auto *list = ctl<QComboBox>(id);
        ASSERT_NE(list, nullptr) << id;
        EXPECT_GE(list->view()->minimumWidth(), list->view()->sizeHintForColumn(0)) << id;
        list->setCurrentIndex(1);
        EXPECT_EQ(list->toolTip(), list->itemText(1)) << id;
        list->setCurrentIndex(0);
        EXPECT_TRUE(list->toolTip().isEmpty()) << id;
    }
}

TEST_F(DataDlgTest, GroupedChannelsShareOneScaleWhileMaximaStayTheirOwn)
{
    std::vector<DayRecord> day = {Rec(1, 0, 0), Rec(1, 0, 1), Rec(1, 0, 2)};
    day[0].values[0] = 1234; // 12.34 A
    day[1].values[1] = 5000; // 50 A
    day[2].values[1] = -200;
    day[0].values[28] = 501; // 50.1 Hz
    day[1].values[30] = 901; // timer not running
    day[2].values[30] = 45;
    const QString name = write({5, 3, 2024}, day);
    open();
    ASSERT_TRUE(dlg->loadFile(name));
    ctl<QComboBox>(1130)->setCurrentIndex(1);  // row 0
    ctl<QComboBox>(1131)->setCurrentIndex(2);  // row 1
    ctl<QComboBox>(1132)->setCurrentIndex(29); // row 28
    ctl<QComboBox>(1133)->setCurrentIndex(31); // row 30

    EXPECT_EQ(ctl<QLineEdit>(1107)->text(), "12.34");
    EXPECT_EQ(ctl<QLineEdit>(1108)->text(), "50");
    EXPECT_EQ(ctl<QLineEdit>(1109)->text(), "50.1");
    EXPECT_EQ(ctl<QLineEdit>(1110)->text(), "45");
    EXPECT_EQ(ctl<QLineEdit>(1111)->text(), "0");
    EXPECT_EQ(dlg->ranges().largest[0], 5000);
    EXPECT_EQ(dlg->ranges().largest[1], 5000);
    EXPECT_EQ(dlg->ranges().smallest[0], 0);
    EXPECT_EQ(dlg->ranges().smallest[1], -200);

    // The chart gets the counted values: the idle timer as 0.
    const auto &points = dlg->chart()->records();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[1].values[3], 0);
    EXPECT_EQ(points[2].values[3], 45);
    EXPECT_EQ(points[0].values[0], 1234);
    EXPECT_EQ(points[1].values[1], 5000);
}

TEST_F(DataDlgTest, ChoosingAMeasurementTicksTheChannelAndTheBoxOnlyHidesIt)
{
    const QString name = write({5, 3, 2024}, {Rec(1, 0, 0), Rec(1, 0, 1)});
    open();
    ASSERT_TRUE(dlg->loadFile(name));
    auto *check = ctl<QCheckBox>(1162);
    check->setChecked(false);
    EXPECT_FALSE(dlg->chart()->channelShown(3));
    ctl<QComboBox>(1132)->setCurrentIndex(15);
    EXPECT_TRUE(check->isChecked());
    EXPECT_TRUE(dlg->chart()->channelShown(3));
    EXPECT_EQ(dlg->channelRow(3), 14);
    check->setChecked(false);
    EXPECT_FALSE(dlg->chart()->channelShown(3));
    EXPECT_EQ(dlg->channelRow(3), 14);
}

TEST_F(DataDlgTest, RecordsMadeWhileDisconnectedBreakTheLines)
{
    std::vector<DayRecord> day;
    for (int m = 0; m < 60; ++m)
        day.push_back(Rec(8, m, 0));
    day.push_back(Rec(12, 0, 0, false));
    for (int m = 0; m < 60; ++m)
        day.push_back(Rec(16, m, 0));
    for (DayRecord &r : day)
        r.values[14] = r.linkState ? 230 : 0;
    const QString name = write({5, 3, 2024}, day);

    open();
    dlg->resize(1200, 800);
    dlg->show();
    ASSERT_TRUE(dlg->loadFile(name));
    dlg->setChannelRow(1, 14);
    CGraphMix *chart = dlg->chart();
    EXPECT_FALSE(chart->records()[60].linked);

    const QImage shot = chart->grab().toImage();
    const QColor colour = chart->channelColor(1);
    auto columnHasColour = [&](int seconds) {
        const int x = chart->view().xOfTime(seconds);
        for (int y = 0; y < shot.height(); ++y)
            if (shot.pixelColor(x, y) == colour)
                return true;
        return false;
    };
    EXPECT_TRUE(columnHasColour(8 * 3600 + 30 * 60));
    EXPECT_TRUE(columnHasColour(16 * 3600 + 30 * 60));
    EXPECT_FALSE(columnHasColour(10 * 3600)); // no line across the gap before the break
    dlg->hide();
}

// ---- deleting ----

TEST_F(DataDlgTest, DeleteAsksWithNameAndDateAndRemovesOnlyOnYes)
{
    const QString name = write({5, 3, 2024}, {Rec(1, 0, 0)});
    {
        ScopedMessageHook boxes; // answers No, the default
        open();
        dlg->fileList()->selectRow(0);
        ctl<QPushButton>(1039)->click();
        ASSERT_EQ(boxes.count(), 1u);
        const MessageRequest q = boxes.requests()[0];
        EXPECT_EQ(q.text, "Вы действительно хотите удалить файл \"05032024.db\" за 05.03.2024\r\n"
                          "После удаления данные будут навсегда утеряны. Действительно удалить?");
        EXPECT_EQ(q.caption, "Удаление базы данных");
        EXPECT_EQ(q.icon, MsgIcon::Warning);
        EXPECT_EQ(q.defaultButton, MsgResult::No);
        EXPECT_TRUE(QFile::exists(db + "/" + name));
        EXPECT_EQ(dlg->fileList()->itemCount(), 1);
    }
    ScopedMessageHook boxes(AnswerYes);
    dlg->fileList()->selectRow(0);
    dlg->deleteSelected();
    EXPECT_FALSE(QFile::exists(db + "/" + name));
    EXPECT_EQ(dlg->fileList()->itemCount(), 0);
    EXPECT_FALSE(ctl<QPushButton>(1039)->isEnabled());
}

TEST_F(DataDlgTest, RightClickOnTheSelectedRowOffersRefreshDeleteAndExport)
{
    write({5, 3, 2024}, {Rec(1, 0, 0)});
    write({6, 3, 2024}, {Rec(1, 0, 0)});
    ScopedMessageHook boxes; // the delete question is answered No
    open();
    dlg->resize(1200, 800);
    dlg->show();
    CXDBListCtrl *list = dlg->fileList();
    list->selectRow(1);
    const QPoint onRow1(10, list->rowViewportPosition(1) + 2);
    const QPoint onRow0(10, list->rowViewportPosition(0) + 2);

    QStringList seen;
    auto pickFromMenu = [&](int actionIndex) {
        QTimer::singleShot(0, [&, actionIndex] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *a : menu->actions())
                seen << (a->isSeparator() ? QStringLiteral("-") : a->text());
            if (actionIndex >= 0)
                menu->actions()[actionIndex]->trigger();
            menu->close();
        });
    };
    pickFromMenu(1); // "Удалить"
    emit list->customContextMenuRequested(onRow1);
    EXPECT_EQ(seen, (QStringList{"Обновить", "Удалить", "-", "Отправить данные в Excel"}));
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_TRUE(boxes.requests()[0].text.startsWith("Вы действительно хотите удалить файл"));

    // A row that is not the selected one opens no menu.
    seen.clear();
    pickFromMenu(-1);
    emit list->customContextMenuRequested(onRow0);
    QApplication::processEvents();
    EXPECT_TRUE(seen.isEmpty());
    dlg->hide();
}

TEST_F(DataDlgTest, FileThatCannotBeDeletedKeepsItsRowWithAMessage)
{
    const QString name = write({5, 3, 2024}, {Rec(1, 0, 0)});
    ScopedMessageHook boxes(AnswerYes);
    open();
    QFile::remove(db + "/" + name); // gone behind the window's back
    dlg->fileList()->selectRow(0);
    dlg->deleteSelected();
    ASSERT_EQ(boxes.count(), 2u);
    EXPECT_EQ(boxes.requests()[1].text, "Немогу удалить файл 05032024.db");
    EXPECT_EQ(boxes.requests()[1].caption, "Ошибка удаления");
    EXPECT_EQ(boxes.requests()[1].icon, MsgIcon::Warning);
    EXPECT_EQ(dlg->fileList()->itemCount(), 1);
}

TEST_F(DataDlgTest, DeleteAllRemovesEveryListedFileAfterOneQuestion)
{
    write({5, 3, 2024}, {Rec(1, 0, 0)});
    write({6, 3, 2024}, {Rec(1, 0, 0)});
    write({7, 3, 2024}, {});
    const QString stranger = db + "/notes.txt";
    WriteBytes(stranger, "keep");
    ScopedMessageHook boxes(AnswerYes);
    open();
    ASSERT_EQ(dlg->fileList()->itemCount(), 3);
    ctl<QPushButton>(1050)->click();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].text, "Вы пытаетесь удалить ВСЕ хранилище базы данных.\r\n"
                                        "После удаления данные будут навсегда утеряны. Действительно удалить?");
    EXPECT_EQ(boxes.requests()[0].caption, "Внимание");
    EXPECT_EQ(boxes.requests()[0].defaultButton, MsgResult::No);
    EXPECT_EQ(dlg->fileList()->itemCount(), 0);
    EXPECT_EQ(QDir(db).entryList({"*.db"}, QDir::Files).size(), 0);
    EXPECT_TRUE(QFile::exists(stranger));
}

// ---- the recorder's buttons and settings ----

TEST_F(DataDlgTest, RecorderButtonsDriveARealRecorder)
{
    std::atomic<int> samples{0};
    Recorder recorder({.folder = QFile::encodeName(db).toStdString(),
                       .sample =
                           [&](DayRecord &r) {
                               r.linkState = 1;
                               r.values[0] = 100 + samples.fetch_add(1);
                           },
                       .settings = [] { return DefaultPdb(); }});
    ASSERT_TRUE(recorder.start());
    ASSERT_TRUE(recorder.waitUntilActive(std::chrono::seconds(10)));

    ScopedMessageHook boxes;
    open(&recorder);
    auto *rec = ctl<CIconButton>(1138), *pause = ctl<CIconButton>(1001), *stop = ctl<CIconButton>(1002);
    auto state = [&] { return std::array<bool, 3>{rec->isEnabled(), pause->isEnabled(), stop->isEnabled()}; };
    EXPECT_EQ(state(), (std::array<bool, 3>{true, false, false}));
    EXPECT_EQ(dlg->fileList()->itemCount(), 0);

    rec->click();
    EXPECT_EQ(recorder.status(), RecorderStatus::Recording);
    EXPECT_EQ(state(), (std::array<bool, 3>{false, true, true}));
    ASSERT_TRUE(WaitFor([&] { return samples.load() >= 1; }));

    pause->click();
    EXPECT_EQ(recorder.status(), RecorderStatus::Paused);
    EXPECT_EQ(state(), (std::array<bool, 3>{false, true, false}));
    pause->click();
    EXPECT_EQ(recorder.status(), RecorderStatus::Recording);

    stop->click();
    EXPECT_EQ(recorder.status(), RecorderStatus::Off);
    EXPECT_FALSE(recorder.recordFileOpen());
    EXPECT_EQ(state(), (std::array<bool, 3>{true, false, false}));
    ASSERT_EQ(dlg->fileList()->itemCount(), 1);
    const QString today = QDate::currentDate().toString("dd.MM.yyyy");
    EXPECT_EQ(dlg->fileList()->itemText(0, 1), today);
    ASSERT_TRUE(dlg->loadRow(0));
    EXPECT_GE(dlg->records().size(), 1u);
    EXPECT_EQ(dlg->records()[0].values[0], 100);
    EXPECT_EQ(boxes.count(), 0u);

    dlg.reset();
    EXPECT_TRUE(recorder.shutdown());
}

TEST_F(DataDlgTest, WithoutARunningRecorderItsButtonsAreOff)
{
    open(nullptr);
    for (int id : {1138, 1001, 1002})
        EXPECT_FALSE(dlg->control(id)->isEnabled()) << id;
}

TEST_F(DataDlgTest, IntervalIsKeptWithinADayAndSaveStoresTheSettings)
{
    _tagSTRUCT_PDB start = DefaultPdb();
    start.nRecordInterval = 5;
    ASSERT_TRUE(store.savePdb(start));
    open();
    auto *interval = ctl<QLineEdit>(1015);
    auto *save = ctl<QPushButton>(1140);
    auto *autoRecord = ctl<QCheckBox>(1146);
    EXPECT_EQ(interval->text(), "5");
    EXPECT_FALSE(autoRecord->isChecked());
    EXPECT_FALSE(save->isEnabled());

    struct Case {
        const char *typed, *kept;
    } cases[] = {{"0", "1"}, {"90000", "86400"}, {"86400", "86400"}, {"30", "30"}};
    for (const Case &c : cases) {
        interval->setText(QString());
        interval->setFocus();
        interval->insert(c.typed); // as typed: reported as an edit
        EXPECT_EQ(interval->text(), c.kept) << c.typed;
    }
    EXPECT_TRUE(save->isEnabled());
    autoRecord->setChecked(true);

    save->click();
    EXPECT_FALSE(save->isEnabled());
    _tagSTRUCT_PDB stored{};
    ASSERT_TRUE(store.loadPdb(stored));
    EXPECT_EQ(stored.nRecordInterval, 30);
    EXPECT_EQ(stored.bAutoRecord, 1);
    EXPECT_EQ(stored.clrChannel[0], DefaultPdb().clrChannel[0]);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].nRecordInterval, 30);
}

TEST_F(DataDlgTest, SaveThatCannotBeStoredSaysSoAndStaysEnabled)
{
    WriteBytes(dir.filePath("blocker"), "file, not a folder");
    SettingsStore broken(dir.filePath("blocker/settings.ini"));
    ScopedMessageHook boxes;
    dlg = std::make_unique<CDataDlg>(
        nullptr, broken, [this](const _tagSTRUCT_PDB &p) { saved.push_back(p); }, db);
    ctl<QCheckBox>(1146)->setChecked(true);
    ctl<QPushButton>(1140)->click();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].text, "Неудалося сохранить изменения.");
    EXPECT_EQ(boxes.requests()[0].caption, "Ошибка");
    EXPECT_EQ(boxes.requests()[0].icon, MsgIcon::Warning);
    EXPECT_TRUE(ctl<QPushButton>(1140)->isEnabled());
    EXPECT_TRUE(saved.empty());
}

// ---- export ----

TEST_F(DataDlgTest, ExportOffersBothWorkbookKindsAndOpensTheResultOnYes)
{
    std::vector<DayRecord> day = {Rec(8, 0, 0), Rec(8, 0, 1, false)};
    day[0].values[28] = 500;
    const QString name = write({5, 3, 2024}, day);

    struct Case {
        const char *returned; // what the save dialog answers
        const char *pick;     // the filter chosen in it; null: the one offered
        const char *written;  // the file expected
        QByteArray magic;
        MsgResult answer;
    } cases[] = {
        {"out.xls", nullptr, "out.xls", QByteArray("\xD0\xCF\x11\xE0", 4), MsgResult::Yes},
        {"out2", "Книга Excel (*.xlsx)", "out2.xlsx", QByteArray("PK"), MsgResult::No},
        {"out3.xlsx", nullptr, "out3.xlsx", QByteArray("PK"), MsgResult::Yes},
        {"out4", "Файлы CSV (*.csv)", "out4.csv", QByteArray("\xEF\xBB\xBF"), MsgResult::No},
        {"out5.CSV", nullptr, "out5.CSV", QByteArray("\xEF\xBB\xBF"), MsgResult::No},
    };
    for (const Case &c : cases) {
        ScopedMessageHook boxes([&](const MessageRequest &) { return c.answer; });
        open();
        QString suggested, filters;
        std::vector<QUrl> opened;
        dlg->setSaveFileChooser([&](QWidget *, const QString &s, const QString &f, QString *selected) {
            suggested = s;
            filters = f;
            EXPECT_EQ(*selected, "Файлы Excel (*.xls)");
            if (c.pick)
                *selected = c.pick;
            return dir.filePath(c.returned);
        });
        dlg->setUrlOpener([&](const QUrl &u) {
            opened.push_back(u);
            return true;
        });
        dlg->fileList()->selectRow(rowOf(name));
        ctl<QPushButton>(1169)->click();

        EXPECT_TRUE(suggested.endsWith("/Table_05032024")) << suggested.toStdString();
        EXPECT_EQ(filters, "Файлы Excel (*.xls);;Книга Excel (*.xlsx);;Файлы CSV (*.csv)");
        QFile out(dir.filePath(c.written));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << c.written;
        EXPECT_TRUE(out.read(4).startsWith(c.magic)) << c.written;
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.requests()[0].text, "Сохранение завершено успешно.\r\nОткрыть файл для просмотра?");
        EXPECT_EQ(boxes.requests()[0].caption, kExportCaption);
        EXPECT_EQ(boxes.requests()[0].icon, MsgIcon::Information);
        EXPECT_EQ(boxes.requests()[0].buttons, MsgButtons::YesNo);
        if (c.answer == MsgResult::Yes) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0], QUrl::fromLocalFile(dir.filePath(c.written)));
        } else {
            EXPECT_TRUE(opened.empty());
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr); // busy pointer restored
        dlg.reset();
    }
}

// "Да" to viewing the written file when the desktop has no program for it:
// said, whether no opener runs at all or the opener finds no program.
TEST_F(DataDlgTest, OpeningTheExportWithoutAViewerSaysSo)
{
    const QString name = write({5, 3, 2024}, {Rec(8, 0, 0)});
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    struct Case {
        const char *name;
        const char *opener; // the shell script standing for xdg-open; null: none
        bool said;
    };
    const Case cases[] = {
        {"no opener on this desktop", nullptr, true},
        {"the opener finds no program", "#!/bin/sh\nexit 3\n", true},
        {"the opener starts a program", "#!/bin/sh\necho \"$1\" > \"${0%/*}/opened\"\nexit 0\n", false},
    };
    qputenv("PATH", bin.path().toLocal8Bit());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(bin.filePath("xdg-open"));
        QFile::remove(bin.filePath("opened"));
        if (c.opener) {
            QFile script(bin.filePath("xdg-open"));
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write(c.opener);
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        ScopedMessageHook boxes([](const MessageRequest &) { return MsgResult::Yes; });
        open();
        const QString target = dir.filePath(QStringLiteral("view-%1.csv").arg(c.said ? 1 : 0));
        dlg->setSaveFileChooser([&](QWidget *, const QString &, const QString &, QString *selected) {
            *selected = CDataDlg::csvFilter();
            return target;
        });
        dlg->fileList()->selectRow(rowOf(name));
        ctl<QPushButton>(1169)->click();
        if (c.said) {
            ASSERT_TRUE(WaitFor([&] { return boxes.count() == 2; }));
            EXPECT_EQ(boxes.requests()[1].text, NoViewerTextFor(target));
            EXPECT_EQ(boxes.requests()[1].caption, kExportCaption);
            EXPECT_EQ(boxes.requests()[1].icon, MsgIcon::Warning);
        } else {
            ASSERT_TRUE(WaitFor([&] { return QFile::exists(bin.filePath("opened")); }));
            EXPECT_EQ(boxes.count(), 1u);
        }
        dlg.reset();
    }
    qputenv("PATH", path);
}

TEST_F(DataDlgTest, ExportCanTakeThePartOfTheDayTheChartShows)
{
    const QString name = write({5, 3, 2024}, {Rec(7, 0, 0), Rec(8, 0, 0), Rec(8, 0, 1), Rec(12, 0, 0)});
    const QString other = write({6, 3, 2024}, {Rec(8, 0, 0)});
    ScopedMessageHook boxes([](const MessageRequest &) { return MsgResult::No; });
    open();
    EXPECT_EQ(dlg->shownRange(), std::nullopt) << "nothing loaded";
    ASSERT_TRUE(dlg->loadFile(name));
    CGraphMix *chart = dlg->chart();
    chart->resize(800, 300);
    EXPECT_EQ(dlg->shownRange(), std::nullopt) << "the whole day is shown";
    chart->centreOn(8, 0, 0);
    for (int i = 0; i < 12; ++i) // a span of about an hour around 08:00
        chart->zoomIn();
    const std::optional<ExportRange> range = dlg->shownRange();
    ASSERT_TRUE(range.has_value());
    ASSERT_LE(range->from, 8 * 3600);
    ASSERT_GE(range->to, 8 * 3600 + 1);
    ASSERT_LT(range->to, 12 * 3600);
    ASSERT_GT(range->from, 7 * 3600);

    // Offered in the file list's menu for the loaded file only.
    dlg->resize(1200, 800);
    dlg->show();
    CXDBListCtrl *list = dlg->fileList();
    auto menuOf = [&](const QString &file) {
        QStringList seen;
        list->selectRow(rowOf(file));
        QTimer::singleShot(0, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                for (QAction *a : menu->actions())
                    seen << a->text();
                menu->close();
            }
        });
        emit list->customContextMenuRequested(QPoint(10, list->rowViewportPosition(rowOf(file)) + 2));
        return seen;
    };
    const QString offer = "Отправить данные с " + QString::fromStdString(ExportRangeTimeText(range->from)) + " по " +
                          QString::fromStdString(ExportRangeTimeText(range->to)) + " (интервал графика)";
    EXPECT_TRUE(menuOf(name).contains(offer)) << menuOf(name).join('|').toStdString();
    EXPECT_FALSE(menuOf(other).contains(offer));

    QString suggested;
    dlg->setSaveFileChooser([&](QWidget *, const QString &s, const QString &, QString *selected) {
        suggested = s;
        *selected = CDataDlg::csvFilter();
        return dir.filePath("part");
    });
    dlg->exportShownRange();
    auto digits = [](int t) { return QString::fromStdString(ExportRangeTimeText(t)).remove(':'); };
    EXPECT_TRUE(suggested.endsWith("/Table_05032024_" + digits(range->from) + "-" + digits(range->to)))
        << suggested.toStdString();
    QFile out(dir.filePath("part.csv"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = out.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4) << "the header, two records and the end";
    EXPECT_TRUE(lines[1].startsWith("2024-03-05T08:00:00,"));
    EXPECT_TRUE(lines[2].startsWith("2024-03-05T08:00:01,"));
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].text, "Сохранение завершено успешно.\r\nОткрыть файл для просмотра?");
}

TEST_F(DataDlgTest, ExportLeavesOutRecordsOfImpossibleTimesAndSaysHowManyUnderTheResult)
{
    std::vector<DayRecord> day = {Rec(8, 0, 0), Rec(8, 0, 1), Rec(8, 0, 2)};
    day[1].hour = 65535;
    day[2].minute = 61;
    const QString name = write({5, 3, 2024}, day);
    ScopedMessageHook boxes([](const MessageRequest &) { return MsgResult::No; });
    open();
    dlg->setSaveFileChooser(
        [&](QWidget *, const QString &, const QString &, QString *) { return dir.filePath("out.csv"); });
    dlg->exportFile(name);
    QFile out(dir.filePath("out.csv"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = out.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3) << "the header, the one whole record and the end";
    EXPECT_TRUE(lines[1].startsWith("2024-03-05T08:00:00,"));
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].text, "Сохранение завершено успешно.\r\nПропущено поврежденных записей "
                                        "(невозможное время или дата): 2.\r\nОткрыть файл для просмотра?");
}

TEST_F(DataDlgTest, ExportFailuresAreReportedAndCancelWritesNothing)
{
    const QString name = write({5, 3, 2024}, {Rec(8, 0, 0)});
    WriteBytes(db + "/bad.db", QByteArray(20, 'x'));
    const QString foreign = QString::fromStdString(
        WriteDay(db, {3, 2, 2024}, {Rec(8, 0, 0)}, uint16_t(RunningLibraryVersion() ^ 1)));
    ASSERT_EQ(foreign, "03022024.db");
    struct Case {
        const char *file;
        const char *target; // empty: the save dialog is cancelled
        const char *textStart;
        const char *caption;
        MsgIcon icon;
    } cases[] = {
        {"05032024.db", "", nullptr, nullptr, MsgIcon::None},
        {"missing.db", "a.xls", "Невозможно открыть файл базы данных.", "База данных ОРНИ-415-07", MsgIcon::Error},
        {"bad.db", "b.xls", "Файл \"bad.db\" поврежден.", "Ошибка", MsgIcon::Warning},
        {"03022024.db", "d.xls", "Файл \"03022024.db\" несоответствует текущей версии программы.", "Ошибка",
         MsgIcon::Warning},
        {"05032024.db", "no/such/folder/c.xls", "Невозможно создать файл.\r\n('", "База данных ОРНИ-415-07",
         MsgIcon::Warning},
    };
    for (const Case &c : cases) {
        ScopedMessageHook boxes;
        open();
        boxes.clear(); // the damaged file was asked about while listing
        bool openedAny = false;
        dlg->setSaveFileChooser([&](QWidget *, const QString &, const QString &, QString *) {
            return *c.target ? dir.filePath(c.target) : QString();
        });
        dlg->setUrlOpener([&](const QUrl &) { return openedAny = true; });
        dlg->exportFile(c.file);
        EXPECT_FALSE(openedAny) << c.file;
        if (!c.textStart) {
            EXPECT_EQ(boxes.count(), 0u);
        } else {
            ASSERT_EQ(boxes.count(), 1u) << c.file;
            EXPECT_TRUE(boxes.requests()[0].text.startsWith(c.textStart)) << boxes.requests()[0].text.toStdString();
            EXPECT_EQ(boxes.requests()[0].caption, c.caption);
            EXPECT_EQ(boxes.requests()[0].icon, c.icon);
            if (*c.target) {
                EXPECT_FALSE(QFile::exists(dir.filePath(c.target)));
            }
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        dlg.reset();
    }
    (void)name;
}

// ---- the window itself ----

TEST_F(DataDlgTest, CloseAndEscapeOnlyHideOrDoNothing)
{
    const QString name = write({5, 3, 2024}, {Rec(1, 0, 0)});
    open();
    dlg->showViewer();
    ASSERT_TRUE(dlg->isVisible());
    ASSERT_TRUE(dlg->loadFile(name));
    dlg->reject();
    EXPECT_TRUE(dlg->isVisible());
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->records().size(), 1u); // hiding keeps the loaded day
    dlg->showViewer();
    ctl<QPushButton>(1116)->click();
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(DataDlgTest, ChartButtonsSwitchModesAndMoveTheView)
{
    open();
    CGraphMix *chart = dlg->chart();
    chart->resize(800, 300);
    struct Case {
        int id, mode;
    } modes[] = {{1008, CGraphMix::CursorMode}, {1004, CGraphMix::AreaZoomMode}, {1003, CGraphMix::ZoomMode}};
    EXPECT_EQ(chart->mode(), CGraphMix::ZoomMode);
    for (const Case &c : modes) {
        ctl<QAbstractButton>(c.id)->click();
        EXPECT_EQ(chart->mode(), c.mode) << c.id;
    }

    chart->setCursorPoint({400, 100});
    chart->zoomIn();
    const double start = chart->view().start;
    ASSERT_GT(start, 0);
    ctl<QAbstractButton>(1006)->click(); // left
    const double left = chart->view().start;
    EXPECT_LT(left, start);
    ctl<QAbstractButton>(1007)->click(); // right
    EXPECT_GT(chart->view().start, left);
    ctl<QAbstractButton>(1005)->click(); // whole day
    EXPECT_EQ(chart->view().start, 0);
    EXPECT_EQ(chart->view().end, 86400);
}

TEST_F(DataDlgTest, AWindowSmallerThanItsDesignKeepsItsLayoutAndScrolls)
{
    open();
    dlg->show();
    QApplication::processEvents();
    auto *scroll = dlg->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QWidget *page = scroll->widget();
    dlg->resize(page->minimumSize());
    QApplication::processEvents();
    const QSize chartAtDesign = dlg->chart()->size();

    for (QSize small : {QSize(1000, 700), QSize(700, 500), QSize(400, 300)}) {
        dlg->resize(small);
        QApplication::processEvents();
        SCOPED_TRACE(::testing::Message() << small.width() << "x" << small.height());
        EXPECT_GE(dlg->chart()->width(), chartAtDesign.width()) << "the chart is not squeezed";
        EXPECT_GE(dlg->chart()->height(), chartAtDesign.height()) << "the chart is not squeezed";
        // Every column of both lists in view, without scrolling inside the list.
        for (CXListCtrl *list : {dlg->alarmList(), static_cast<CXListCtrl *>(dlg->fileList())}) {
            int columns = 0;
            for (int c = 0; c < list->columnCount(); ++c)
                columns += list->columnWidth(c);
            EXPECT_LE(columns, list->viewport()->width()) << list->objectName().toStdString();
        }
        // The channel lists keep room for the measurement names.
        for (int id = 1130; id <= 1134; ++id) {
            auto *list = ctl<QComboBox>(id);
            EXPECT_GE(list->width(), list->minimumSizeHint().width()) << id;
        }
        EXPECT_GE(page->width(), page->minimumWidth());
        EXPECT_GE(page->height(), page->minimumHeight());
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum() > 0, scroll->viewport()->width() < page->minimumWidth());
        EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, scroll->viewport()->height() < page->minimumHeight());
    }
    dlg->hide();
}

TEST_F(DataDlgTest, AWindowSmallerThanItsDesignScrolls)
{
    open();
    dlg->show();
    auto *scroll = dlg->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    dlg->resize(dlg->sizeHint());
    QApplication::processEvents();
    dlg->resize(400, 300);
    QApplication::processEvents();
    EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    dlg->hide();
}

} // namespace

namespace {

// ---- trip captures ----

// 200 passes 50 ms apart from 10:00:00.250 on 5 March 2024, the trip at pass 100.
TripRecord SampleCapture()
{
    const QDateTime start(QDate(2024, 3, 5), QTime(10, 0, 0, 250));
    TripRecord rec;
    rec.address = 2;
    rec.firmware = 31;
    rec.utcOffsetMinutes = UtcOffsetMinutesAt(start.toMSecsSinceEpoch());
    for (int i = 0; i < 200; ++i) {
        TripSample s;
        s.wallMs = start.toMSecsSinceEpoch() + 50 * i;
        for (int c = 0; c < kMeasureCount; ++c)
            s.values[size_t(c)] = 1.0f;
        s.values[0] = i < 100 ? 12.34f : 0.0f;
        s.alarmMask = i >= 100 ? 1u : 0u;
        rec.samples.push_back(s);
    }
    rec.triggerMs = rec.samples[100].wallMs;
    rec.alarmBit = 0;
    rec.alarmCode = "Ai^";
    rec.alarmName = "Максимальный ток фазы";
    rec.alarmValue = "12.50 А";
    return rec;
}

TEST_F(DataDlgTest, TripCapturesAreListedBesideTheDayFilesAndShownAtTheirPassTimes)
{
    const TripRecord rec = SampleCapture();
    const ComtradeFiles f = BuildComtrade(rec, ComtradeFormat::Binary);
    const std::string trips = (db + QStringLiteral("/trips")).toStdString();
    const TripWriteResult w = WriteTripFileSet(
        trips, {TripBaseName(rec.triggerMs, rec.address),
                {{".dat", f.dat}, {".hdr", TripHeaderText(rec)}, {".html", TripReportHtml(rec)}, {".cfg", f.cfg}}});
    ASSERT_TRUE(w.ok) << w.message;
    write({5, 3, 2024}, {Rec(10, 0, 0)});

    open().showViewer();
    CTripListBox *box = dlg->tripList();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), QStringLiteral("Аварийные записи"));
    ASSERT_EQ(box->list()->itemCount(), 1);
    EXPECT_EQ(box->list()->itemText(0, 0), QStringLiteral("05.03.2024 10:00:05.250"));
    EXPECT_EQ(box->list()->itemText(0, 1), QStringLiteral("Ai^ Максимальный ток фазы 12.50 А"));
    EXPECT_EQ(dlg->fileList()->itemCount(), 1) << "the day files are listed as before";

    ASSERT_TRUE(dlg->loadTrip(box->cfgPathOf(0)));
    dlg->setChannelRow(1, 0);
    const std::vector<CGraphMix::Record> &points = dlg->chart()->records();
    ASSERT_EQ(points.size(), 200u);
    EXPECT_DOUBLE_EQ(points[0].time, 36000.25);
    EXPECT_DOUBLE_EQ(points[1].time, 36000.30);
    EXPECT_EQ(points[0].values[0], 1234); // 12.34 A at the chart's 0.01 A
    EXPECT_EQ(points[150].values[0], 0);
    EXPECT_TRUE(dlg->chart()->caption().contains(QStringLiteral("срабатывание 10:00:05.250")))
        << dlg->chart()->caption().toStdString();
    // The view holds the capture, the cursor stands on the trip.
    const GraphMixView &view = dlg->chart()->view();
    EXPECT_LE(view.start, 36000.25);
    EXPECT_GE(view.end, 36010.2);
    EXPECT_LT(view.end - view.start, 120);
    EXPECT_NEAR(view.timeAtX(dlg->chart()->cursorPoint().x()), 36005.25, 2.0);
    // The alarm that came with the trip is in the alarm history.
    ASSERT_EQ(dlg->alarmList()->itemCount(), 1);
    EXPECT_EQ(dlg->alarmList()->itemText(0, 1), QStringLiteral("Ai^"));

    std::vector<QUrl> opened;
    box->setUrlOpener([&](const QUrl &u) {
        opened.push_back(u);
        return true;
    });
    box->list()->selectRow(0);
    box->openReport();
    box->showInFolder();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toLocalFile(), box->cfgPathOf(0).chopped(4) + QStringLiteral(".html"));
    EXPECT_EQ(QDir(opened[1].toLocalFile()).canonicalPath(), QDir(db + QStringLiteral("/trips")).canonicalPath());

    // A day file loaded afterwards is drawn at its records' own times again.
    ASSERT_TRUE(dlg->loadRow(0));
    EXPECT_TRUE(dlg->recordTimes().empty());
    EXPECT_EQ(dlg->chart()->records().size(), 1u);
}

TEST_F(DataDlgTest, CaptureThatCannotBeReadSaysSo)
{
    ASSERT_TRUE(QDir(db).mkdir(QStringLiteral("trips")));
    QFile bad(db + QStringLiteral("/trips/20240305_100005_250_addr2.cfg"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("garbage\r\n");
    bad.close();
    open();
    ScopedMessageHook boxes;
    EXPECT_FALSE(dlg->loadTrip(bad.fileName()));
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_TRUE(boxes.requests()[0].text.startsWith(QStringLiteral("Не удалось прочитать аварийную запись")));
}

} // namespace
