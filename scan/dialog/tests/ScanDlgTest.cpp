// "Найти ОРНИ…" from the settings window, offscreen, with the simulated relay
// on a pseudo-terminal paced as a line at its setting.
#include "LineScan.h"
#include "MessageBox.h"
#include "ORNI415DLL.h"
#include "ScanDlg.h"
#include "SettingsDlg.h"
#include "SimProcess.h"
#include "WaitFor.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>

namespace {

using namespace std::chrono_literals;

void SetPort(_tagSTRUCT_SETTINGS &s, const std::string &name)
{
    std::fill(std::begin(s.szPort), std::end(s.szPort), u'\0');
    std::copy(name.begin(), name.end(), s.szPort);
}

template <typename T>
T *Child(const QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QString::fromUtf8(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

QString Row(const QTableWidget *t, int row)
{
    QStringList cells;
    for (int c = 0; c < t->columnCount(); ++c)
        cells << t->item(row, c)->text();
    return cells.join(QStringLiteral(" | "));
}

// The link opens the port at once and reads the relay: nobody holds it.
void ExpectPortFreeForTheLink(const std::string &pty, int address)
{
    const std::u16string port(pty.begin(), pty.end());
    ASSERT_EQ(COM_Open(port.c_str()), ORNI_OK);
    ASSERT_EQ(COM_Setup(0, 3, 0, 2), ORNI_OK);
    DLL_SetIOTimeout(2000);
    uint8_t buf[2] = {};
    EXPECT_EQ(MODBUS_Read03(uint32_t(address), 217, 1, buf, sizeof buf), 2);
    COM_Close();
}

class ScanDlgTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    SettingsStore store{dir.filePath("store.ini")};
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    ScopedMessageHook boxes;
    std::string pty(const char *name) const { return dir.filePath(QString::fromUtf8(name)).toStdString(); }
};

} // namespace

TEST_F(ScanDlgTest, UseFillsTheLineSettingsAndAddressWithoutStoringThem)
{
    SimProcess sim({"--pty", pty("line"), "--line-pace", "--baud", "19200", "--parity", "even", "--stop", "1", "--addr",
                    "9", "--firmware", "40"});
    SetPort(settings, sim.ptyPath());
    settings.nBaudIdx = 0;
    settings.nParityIdx = 0;
    settings.nStopBitsIdx = 2;
    settings.nDevAddr = 1;
    const _tagSTRUCT_SETTINGS before = settings;
    CSettingsDlg dlg(settings, store);
    dlg.show();
    QPushButton *find = Child<QPushButton>(&dlg, CSettingsDlg::kScanButtonName);
    ASSERT_TRUE(find->isEnabled());

    QString found, firstLine;
    QTimer::singleShot(0, [&] {
        auto *scan = qobject_cast<CScanDlg *>(QApplication::activeModalWidget());
        ASSERT_NE(scan, nullptr);
        firstLine = Child<QListWidget>(scan, "scanLines")->item(0)->text();
        Child<QSpinBox>(scan, "scanFirst")->setValue(8);
        Child<QSpinBox>(scan, "scanLast")->setValue(10);
        Child<QPushButton>(scan, "scanStart")->click();
        auto *table = Child<QTableWidget>(scan, "scanFound");
        EXPECT_TRUE(WaitFor([&] { return table->rowCount() == 1 && !scan->running(); }, 60s));
        if (table->rowCount() == 1)
            found = Row(table, 0);
        table->selectRow(0);
        Child<QPushButton>(scan, "scanUse")->click();
        if (scan->isVisible())
            scan->reject(); // a failed check must not leave the window open
    });
    find->click();

    EXPECT_EQ(firstLine, QStringLiteral("9600 8N2 (текущая)"));
    EXPECT_EQ(found, QStringLiteral("9 | 19200 | 8 | Чет | 1 | 40 | ОРНИ-415-07"));
    EXPECT_EQ(dlg.control<QComboBox>(1007)->currentIndex(), 1);
    EXPECT_EQ(dlg.control<QComboBox>(1008)->currentIndex(), 3);
    EXPECT_EQ(dlg.control<QComboBox>(1009)->currentIndex(), 2);
    EXPECT_EQ(dlg.control<QComboBox>(1010)->currentIndex(), 0);
    EXPECT_EQ(dlg.control<QLineEdit>(1027)->text(), QStringLiteral("9"));
    EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0) << "nothing kept before the window's own save";
    _tagSTRUCT_SETTINGS kept{};
    EXPECT_FALSE(store.load(kept)) << "nothing stored";
}

TEST_F(ScanDlgTest, WhileConnectedTheButtonSaysToDisconnectFirst)
{
    SettingsDlgOptions options;
    options.linkInUse = [] { return true; };
    CSettingsDlg dlg(settings, store, nullptr, options);
    QPushButton *find = Child<QPushButton>(&dlg, CSettingsDlg::kScanButtonName);
    EXPECT_FALSE(find->isEnabled());
    EXPECT_EQ(find->toolTip(), QString::fromUtf8(CSettingsDlg::kScanNeedsDisconnectText));
}

TEST_F(ScanDlgTest, StopAndCloseEndTheScanAtOnceWithThePortFree)
{
    SimProcess sim({"--pty", pty("stop"), "--line-pace", "--addr", "200"});
    SetPort(settings, sim.ptyPath());
    settings.nBaudIdx = 0;
    settings.nParityIdx = 0;
    settings.nStopBitsIdx = 2;
    for (const bool close : {false, true}) {
        CScanDlg scan(settings);
        scan.show();
        Child<QPushButton>(&scan, "scanStart")->click();
        auto *status = Child<QLabel>(&scan, "scanStatus");
        ASSERT_TRUE(WaitFor([&] { return status->text().contains(QStringLiteral("адрес")); })) << close;
        EXPECT_TRUE(scan.running());
        if (close) {
            scan.reject();
        } else {
            Child<QPushButton>(&scan, "scanStop")->click();
            ASSERT_TRUE(WaitFor([&] { return !scan.running(); }, 5s));
            EXPECT_TRUE(status->text().startsWith(QStringLiteral("Поиск остановлен"))) << status->text().toStdString();
            EXPECT_TRUE(Child<QPushButton>(&scan, "scanStart")->isEnabled());
        }
        EXPECT_FALSE(scan.running());
        ExpectPortFreeForTheLink(sim.ptyPath(), 200);
    }
}
