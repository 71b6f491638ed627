#include "Autostart.h"
#include "FakeSysTree.h"
#include "IpAddressEdit.h"
#include "MessageBox.h"
#include "PasswordDlg.h"
#include "PasswordHash.h"
#include "SettingsDlg.h"
#include "XLed.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QAbstractItemView>
#include <QSpinBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <utility>

namespace {

const QStringList kPorts{"ttyS0", "ttyUSB0"};

QString Port(const _tagSTRUCT_SETTINGS &s)
{
    return QString::fromUtf16(s.szPort);
}

void SetPort(_tagSTRUCT_SETTINGS &s, std::u16string_view name)
{
    std::fill(std::begin(s.szPort), std::end(s.szPort), u'\0');
    std::copy(name.begin(), name.end(), s.szPort);
}

bool Same(const _tagSTRUCT_SETTINGS &a, const _tagSTRUCT_SETTINGS &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class SettingsDlgTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    SettingsStore store{dir.filePath("store.ini")};
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    ScopedMessageHook boxes; // answers every box with its default button
    std::unique_ptr<FakeTree> machine;

    // The window over a machine whose serial devices are `ports`.
    std::unique_ptr<CSettingsDlg> open(const QStringList &ports = kPorts)
    {
        machine = std::make_unique<FakeTree>();
        for (const QString &name : ports)
            machine->file("dev/" + name.toStdString());
        return openOn(*machine);
    }
    std::unique_ptr<CSettingsDlg> openOn(const FakeTree &tree)
    {
        SettingsDlgOptions options;
        options.portRoot = tree.path();
        auto dlg = std::make_unique<CSettingsDlg>(settings, store, nullptr, options);
        dlg->show();
        return dlg;
    }
    template <typename T>
    static T *ctl(const CSettingsDlg &dlg, int id)
    {
        T *c = dlg.control<T>(id);
        EXPECT_NE(c, nullptr) << id;
        return c;
    }
    _tagSTRUCT_SETTINGS stored()
    {
        _tagSTRUCT_SETTINGS s{};
        EXPECT_TRUE(store.load(s));
        return s;
    }
    static void setText(const CSettingsDlg &dlg, int id, const QString &text)
    {
        QLineEdit *e = ctl<QLineEdit>(dlg, id);
        e->clear();
        QTest::keyClicks(e, text);
    }
};

} // namespace

TEST_F(SettingsDlgTest, OpensWithTheListsAndTheStoredValues)
{
    SetPort(settings, u"ttyUSB0");
    settings.nBaudIdx = 1;
    settings.nParityIdx = 2;
    settings.nStopBitsIdx = 1;
    settings.nIOTimeout = 750;
    settings.nRetries = 5;
    settings.nDevAddr = 12;
    settings.nIpAddr = 0xC0A80001;
    settings.bAutoConnect = 1;
    settings.nAskPassword = 0x10 | 0x02;
    settings.bOffTemp2 = 1;
    auto dlg = open();
    EXPECT_EQ(dlg->windowTitle(), "Настройки");
    QComboBox *port = ctl<QComboBox>(*dlg, 1006);
    ASSERT_EQ(port->count(), 3);
    EXPECT_EQ(port->itemText(0), "ttyS0");
    EXPECT_EQ(port->itemText(2), "Modbus TCP");
    EXPECT_EQ(port->currentText(), "ttyUSB0");

    const std::pair<int, QStringList> lists[] = {{1007, {"9600", "19200"}},
                                                 {1008, {"5", "6", "7", "8"}},
                                                 {1009, {"Нет", "Нечет", "Чет"}},
                                                 {1010, {"1", "1.5", "2"}}};
    for (const auto &[id, items] : lists) {
        QComboBox *list = ctl<QComboBox>(*dlg, id);
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown << list->itemText(i);
        EXPECT_EQ(shown, items) << id;
    }
    EXPECT_EQ(ctl<QComboBox>(*dlg, 1007)->currentIndex(), 1);
    EXPECT_EQ(ctl<QComboBox>(*dlg, 1008)->currentIndex(), 3);
    EXPECT_EQ(ctl<QComboBox>(*dlg, 1009)->currentIndex(), 2);
    EXPECT_EQ(ctl<QComboBox>(*dlg, 1010)->currentIndex(), 1);
    EXPECT_EQ(ctl<QLineEdit>(*dlg, 1012)->text(), "750");
    EXPECT_EQ(ctl<QLineEdit>(*dlg, 1167)->text(), "5");
    EXPECT_EQ(ctl<QLineEdit>(*dlg, 1027)->text(), "12");
    EXPECT_EQ(ctl<QLineEdit>(*dlg, 1030)->text(), "502");
    EXPECT_EQ(ctl<CIpAddressEdit>(*dlg, 1168)->address(), 0xC0A80001u);
    EXPECT_TRUE(ctl<QCheckBox>(*dlg, 1025)->isChecked());
    EXPECT_TRUE(ctl<QCheckBox>(*dlg, 1020)->isChecked());
    EXPECT_TRUE(ctl<QCheckBox>(*dlg, 1026)->isChecked());
    EXPECT_FALSE(ctl<QCheckBox>(*dlg, 1021)->isChecked());
    EXPECT_TRUE(ctl<QCheckBox>(*dlg, 1174)->isChecked());
    EXPECT_TRUE(ctl<QRadioButton>(*dlg, 1017)->isChecked());
    QLineEdit *placeholder = ctl<QLineEdit>(*dlg, 1018);
    EXPECT_EQ(placeholder->text(), "Rw5%Lc9#Tb2&");
    EXPECT_TRUE(placeholder->isReadOnly());
    EXPECT_EQ(placeholder->echoMode(), QLineEdit::Password);
    EXPECT_EQ(placeholder->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, placeholder), int('*'));
    EXPECT_EQ(boxes.count(), 0u); // opening says nothing
}

TEST_F(SettingsDlgTest, NoSerialPortLeavesOnlyTheNetworkLink)
{
    auto dlg = open({});
    QComboBox *port = ctl<QComboBox>(*dlg, 1006);
    ASSERT_EQ(port->count(), 1);
    EXPECT_EQ(port->currentText(), "Modbus TCP");
}

TEST_F(SettingsDlgTest, InterfaceRuleSwitchesLineListsAgainstNetworkFields)
{
    struct Case {
        std::u16string_view stored;
        int choose; // -1: as opened
        bool tcp;
    };
    const Case cases[] = {
        {u"Modbus TCP", -1, true}, {u"ttyS0", -1, false}, {u"ttyS0", 2, true},
        {u"Modbus TCP", 1, false}, {u"", -1, false},
    };
    for (const Case &c : cases) {
        SetPort(settings, c.stored);
        auto dlg = open();
        if (c.choose >= 0)
            ctl<QComboBox>(*dlg, 1006)->setCurrentIndex(c.choose);
        for (int id : {1007, 1008, 1009, 1010})
            EXPECT_EQ(ctl<QWidget>(*dlg, id)->isEnabled(), !c.tcp) << id;
        EXPECT_EQ(ctl<QWidget>(*dlg, 1168)->isEnabled(), c.tcp);
        EXPECT_EQ(ctl<QWidget>(*dlg, 1030)->isEnabled(), c.tcp);
    }
}

TEST_F(SettingsDlgTest, PasswordRuleFollowsTheProtectionBox)
{
    auto dlg = open();
    const int guarded[] = {1018, 1023, 1020, 1021, 1022, 1026, 1024};
    CXLed *led = ctl<CXLed>(*dlg, 1125);
    for (int id : guarded)
        EXPECT_FALSE(ctl<QWidget>(*dlg, id)->isEnabled()) << id;
    EXPECT_FALSE(led->showsOnPicture());
    ctl<QCheckBox>(*dlg, 1019)->click();
    for (int id : guarded)
        EXPECT_TRUE(ctl<QWidget>(*dlg, id)->isEnabled()) << id;
    EXPECT_TRUE(led->showsOnPicture());
    ctl<QCheckBox>(*dlg, 1019)->click();
    for (int id : guarded)
        EXPECT_FALSE(ctl<QWidget>(*dlg, id)->isEnabled()) << id;
    EXPECT_FALSE(led->showsOnPicture());
}

TEST_F(SettingsDlgTest, SaveStoresTheShownValuesAndClosesAccepted)
{
    auto dlg = open();
    ctl<QComboBox>(*dlg, 1006)->setCurrentIndex(1);
    ctl<QComboBox>(*dlg, 1007)->setCurrentIndex(1);
    ctl<QComboBox>(*dlg, 1008)->setCurrentIndex(0);
    ctl<QComboBox>(*dlg, 1009)->setCurrentIndex(1);
    ctl<QComboBox>(*dlg, 1010)->setCurrentIndex(0);
    setText(*dlg, 1012, "1500");
    setText(*dlg, 1167, "0");
    setText(*dlg, 1027, "247");
    setText(*dlg, 1030, "");
    ctl<CIpAddressEdit>(*dlg, 1168)->setAddress(0x0A000102);
    for (int id : {1014, 1025, 1019, 1021, 1024, 1173, 1176})
        ctl<QCheckBox>(*dlg, id)->click();
    ctl<QPushButton>(*dlg, 1002)->click();

    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_TRUE(dlg->changed());
    EXPECT_EQ(Port(settings), "ttyUSB0");
    EXPECT_EQ(settings.nBaudIdx, 1);
    EXPECT_EQ(settings.nDataBitsIdx, 0);
    EXPECT_EQ(settings.nParityIdx, 1);
    EXPECT_EQ(settings.nStopBitsIdx, 0);
    EXPECT_EQ(settings.nIOTimeout, 1500);
    EXPECT_EQ(settings.nRetries, 0);
    EXPECT_EQ(settings.nDevAddr, 247);
    EXPECT_EQ(settings.nTcpPort, 0); // an empty edit gives 0
    EXPECT_EQ(settings.nIpAddr, 0x0A000102u);
    EXPECT_EQ(settings.bTopMost, 1);
    EXPECT_EQ(settings.bAutoConnect, 1);
    EXPECT_EQ(settings.bAutoStart, 0);
    EXPECT_EQ(settings.bPassword, 1);
    EXPECT_EQ(settings.nAskPassword, 0x04 | 0x20);
    EXPECT_EQ(settings.bOffTemp1, 1);
    EXPECT_EQ(settings.bOffTemp2, 0);
    EXPECT_EQ(settings.bOffAnCurrent, 0);
    EXPECT_EQ(settings.bOffAnVoltage, 1);
    EXPECT_TRUE(Same(stored(), settings));
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(SettingsDlgTest, ReviewOfParameterWritesIsStoredBesideTheRecordOnSaveOnly)
{
    auto box = [](const CSettingsDlg &dlg) {
        return dlg.findChild<QCheckBox *>(QString::fromLatin1(CSettingsDlg::kReviewWritesName));
    };
    {
        auto dlg = open();
        ASSERT_NE(box(*dlg), nullptr);
        EXPECT_EQ(box(*dlg)->text(), "Проверять запись параметров ОРНИ");
        EXPECT_TRUE(box(*dlg)->isChecked()) << "on when never stored";
        box(*dlg)->click();
        ctl<QPushButton>(*dlg, 1116)->click(); // "Закрыть": nothing stored
        EXPECT_TRUE(store.readFlag(kReviewParamWritesKey, true));
    }
    {
        auto dlg = open();
        box(*dlg)->click();
        ctl<QPushButton>(*dlg, 1002)->click();
        EXPECT_FALSE(store.readFlag(kReviewParamWritesKey, true));
        EXPECT_TRUE(Same(stored(), settings)) << "the record keeps its layout";
    }
    auto dlg = open();
    EXPECT_FALSE(box(*dlg)->isChecked());
    ctl<QPushButton>(*dlg, 1001)->click(); // "Сброс по умолчанию", answered Yes
    EXPECT_TRUE(box(*dlg)->isChecked());
    EXPECT_FALSE(store.readFlag(kReviewParamWritesKey, true)) << "stored with the next save only";
}

TEST_F(SettingsDlgTest, AskBitsAreTheFiveBoxes)
{
    const std::pair<int, int32_t> boxBits[] = {{1020, 2}, {1021, 4}, {1022, 8}, {1026, 0x10}, {1024, 0x20}};
    for (const auto &[id, bit] : boxBits) {
        settings = DefaultSettings();
        settings.bPassword = 1;
        auto dlg = open();
        ctl<QCheckBox>(*dlg, id)->click();
        ctl<QPushButton>(*dlg, 1002)->click();
        EXPECT_EQ(settings.nAskPassword, bit) << id;
    }
}

TEST_F(SettingsDlgTest, StoredDevicePathIsOfferedWhileItExists)
{
    const QString path = dir.filePath("ttyV0");
    {
        QFile device(path);
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    }
    SetPort(settings, path.toStdU16String());
    {
        auto dlg = open();
        QComboBox *port = ctl<QComboBox>(*dlg, 1006);
        ASSERT_EQ(port->count(), 4);
        EXPECT_EQ(port->itemText(2), path);
        EXPECT_EQ(port->currentText(), path);
        EXPECT_EQ(port->itemText(3), "Modbus TCP");
    }
    // Gone, it is still the stored choice, marked as not found.
    QFile::remove(path);
    auto dlg = open();
    QComboBox *port = ctl<QComboBox>(*dlg, 1006);
    ASSERT_EQ(port->count(), 4);
    EXPECT_EQ(port->currentText(), path);
    EXPECT_EQ(port->itemData(2, CSettingsDlg::kPortLineRole).toString(), path + " — не найден");
    EXPECT_EQ(dlg->findChild<QLabel *>("portDescription")->text(), "не найден");
}

TEST_F(SettingsDlgTest, PortFieldTakesADevicePathTypedByHand)
{
    // A pseudo-terminal of the simulated relay, not among the devices found.
    const QString path = dir.filePath("orni");
    {
        QFile device(path);
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    }
    SetPort(settings, u"Modbus TCP");
    {
        auto dlg = open();
        QComboBox *port = ctl<QComboBox>(*dlg, 1006);
        ASSERT_NE(port->lineEdit(), nullptr) << "the port field takes no typing";
        EXPECT_FALSE(ctl<QComboBox>(*dlg, 1007)->isEnabled());
        port->lineEdit()->selectAll();
        QTest::keyClicks(port->lineEdit(), path);
        EXPECT_EQ(port->currentText(), path);
        EXPECT_EQ(port->count(), 3) << "typing adds nothing to the list";
        // A serial path: the line settings apply, the network ones do not.
        for (int id : {1007, 1008, 1009, 1010})
            EXPECT_TRUE(ctl<QWidget>(*dlg, id)->isEnabled()) << id;
        EXPECT_FALSE(ctl<QWidget>(*dlg, 1168)->isEnabled());
        EXPECT_FALSE(ctl<QWidget>(*dlg, 1030)->isEnabled());
        ctl<QPushButton>(*dlg, 1002)->click();
    }
    EXPECT_EQ(Port(settings), path);
    EXPECT_EQ(Port(stored()), path);
    // Opened again while the device is there, the field shows it.
    auto dlg = open();
    EXPECT_EQ(ctl<QComboBox>(*dlg, 1006)->currentText(), path);
}

TEST_F(SettingsDlgTest, StoredPortNoLongerPresentIsShownNotFoundAndKept)
{
    for (const QStringList &ports : {kPorts, QStringList{}}) {
        SetPort(settings, u"ttyUSB7");
        auto dlg = open(ports);
        QComboBox *port = ctl<QComboBox>(*dlg, 1006);
        ASSERT_EQ(port->count(), ports.size() + 2);
        EXPECT_EQ(port->currentText(), "ttyUSB7");
        EXPECT_EQ(port->itemData(port->currentIndex(), CSettingsDlg::kPortLineRole).toString(), "ttyUSB7 — не найден");
        EXPECT_EQ(dlg->findChild<QLabel *>("portDescription")->text(), "не найден");
        EXPECT_EQ(port->itemText(port->count() - 1), "Modbus TCP");
        ctl<QPushButton>(*dlg, 1002)->click();
        EXPECT_EQ(Port(stored()), "ttyUSB7");
    }
}

TEST_F(SettingsDlgTest, EachAdapterIsListedWithWhatItIsAndChoosingOneKeepsItsStableName)
{
    FakeTree tree;
    tree.file("dev/ttyS0");
    tree.usbPort("ttyUSB0", {"pci0000:00/0000:00:14.0/usb1/1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"},
                 0, "ftdi_sio", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const QString stable = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    SetPort(settings, u"ttyS0");
    auto dlg = openOn(tree);
    QComboBox *port = ctl<QComboBox>(*dlg, 1006);
    ASSERT_EQ(port->count(), 3);
    EXPECT_EQ(port->itemText(0), "ttyS0");
    EXPECT_EQ(port->itemText(1), stable);
    EXPECT_EQ(port->itemData(1, CSettingsDlg::kPortLineRole).toString(),
              "ttyUSB0 — FTDI FT232R USB UART, серийный номер A50285BI (USB 0403:6001)");
    // The open list shows each line whole, and so does its tip.
    EXPECT_GE(port->view()->minimumWidth(),
              port->fontMetrics().horizontalAdvance(port->itemData(1, CSettingsDlg::kPortLineRole).toString()));
    EXPECT_TRUE(port->itemData(1, Qt::ToolTipRole)
                    .toString()
                    .startsWith(port->itemData(1, CSettingsDlg::kPortLineRole).toString()));
    port->setCurrentIndex(1);
    EXPECT_EQ(dlg->findChild<QLabel *>("portDescription")->text(),
              "FTDI FT232R USB UART, серийный номер A50285BI (USB 0403:6001) — /dev/ttyUSB0");
    ctl<QPushButton>(*dlg, 1002)->click();
    EXPECT_EQ(Port(settings), stable);
    EXPECT_EQ(Port(stored()), stable);

    // Stored by its kernel name, the adapter is recognised and the name kept.
    SetPort(settings, u"ttyUSB0");
    auto again = openOn(tree);
    port = ctl<QComboBox>(*again, 1006);
    EXPECT_EQ(port->currentText(), "ttyUSB0");
    EXPECT_EQ(again->findChild<QLabel *>("portDescription")->text(),
              "FTDI FT232R USB UART, серийный номер A50285BI (USB 0403:6001)");
}

TEST_F(SettingsDlgTest, ListFollowsAdaptersPluggedInAndOutAndKeepsWhatIsShown)
{
    FakeTree tree;
    tree.file("dev/ttyS0");
    SetPort(settings, u"Modbus TCP");
    auto dlg = openOn(tree);
    QComboBox *port = ctl<QComboBox>(*dlg, 1006);
    ASSERT_EQ(port->count(), 2);
    port->lineEdit()->selectAll();
    QTest::keyClicks(port->lineEdit(), "/tmp/orni");

    tree.usbPort("ttyUSB0", {"pci0000:00/0000:00:14.0/usb1/1-2", "1a86", "7523", "", "", ""}, 0, "ch341-uart",
                 "usb-1a86_USB_Serial-if00-port0");
    QTRY_COMPARE_WITH_TIMEOUT(port->count(), 3, 10000);
    EXPECT_EQ(port->itemText(1), "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");
    EXPECT_EQ(port->currentText(), "/tmp/orni") << "a refresh keeps what was typed";

    port->setCurrentIndex(1);
    std::filesystem::remove(tree.root / "dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");
    std::filesystem::remove(tree.root / "dev/ttyUSB0");
    QTRY_COMPARE_WITH_TIMEOUT(port->count(), 2, 10000);
    EXPECT_EQ(port->currentText(), "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0")
        << "the choice stays shown when its adapter goes";
    EXPECT_EQ(dlg->findChild<QLabel *>("portDescription")->text(), "не найден");
}

TEST_F(SettingsDlgTest, AutomaticReconnectionIsOffUntilChosenAndStoredBesideTheRecord)
{
    {
        auto dlg = open();
        auto *box = dlg->findChild<QCheckBox *>("autoReconnect");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Переподключаться автоматически");
        EXPECT_FALSE(box->isChecked());
        box->click();
        ctl<QPushButton>(*dlg, 1002)->click();
    }
    EXPECT_TRUE(store.readFlag(kAutoReconnectKey, false));
    EXPECT_EQ(QSettings(store.fileName(), QSettings::IniFormat).value("settings/system").toByteArray().size(), 1128);
    {
        auto dlg = open();
        EXPECT_TRUE(dlg->findChild<QCheckBox *>("autoReconnect")->isChecked());
        // "Закрыть" keeps nothing of what was clicked.
        dlg->findChild<QCheckBox *>("autoReconnect")->click();
        ctl<QPushButton>(*dlg, 1116)->click();
    }
    EXPECT_TRUE(store.readFlag(kAutoReconnectKey, false));
    {
        // A reset to defaults shows it off; only a save stores that.
        auto dlg = open();
        ctl<QPushButton>(*dlg, 1001)->click();
        EXPECT_FALSE(dlg->findChild<QCheckBox *>("autoReconnect")->isChecked());
        ctl<QPushButton>(*dlg, 1116)->click();
    }
    EXPECT_TRUE(store.readFlag(kAutoReconnectKey, false));
    {
        auto dlg = open();
        ctl<QPushButton>(*dlg, 1001)->click();
        ctl<QPushButton>(*dlg, 1002)->click();
    }
    EXPECT_FALSE(store.readFlag(kAutoReconnectKey, true));
}

// The two switches of the relay's events at the desk: their texts, their
// defaults, stored on save only, and a reset shows the defaults.
TEST_F(SettingsDlgTest, NotificationAndSoundSwitchesAreStoredBesideTheRecord)
{
    struct Case {
        const char *name, *text, *key;
        bool byDefault;
    };
    const Case cases[] = {
        {AlertSwitches::kNotificationsName, "Уведомления на рабочем столе", kDesktopNotificationsKey, true},
        {AlertSwitches::kSoundName, "Звуковой сигнал до квитирования", kAlarmSoundKey, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto box = [&](const CSettingsDlg &dlg) { return dlg.findChild<QCheckBox *>(QString::fromLatin1(c.name)); };
        {
            auto dlg = open();
            ASSERT_NE(box(*dlg), nullptr);
            EXPECT_EQ(box(*dlg)->text(), QString::fromUtf8(c.text));
            EXPECT_EQ(box(*dlg)->isChecked(), c.byDefault);
            box(*dlg)->click();
            ctl<QPushButton>(*dlg, 1116)->click(); // "Закрыть": nothing stored
            EXPECT_EQ(store.readFlag(c.key, c.byDefault), c.byDefault);
        }
        {
            auto dlg = open();
            box(*dlg)->click();
            ctl<QPushButton>(*dlg, 1002)->click();
            EXPECT_EQ(store.readFlag(c.key, c.byDefault), !c.byDefault);
            EXPECT_TRUE(Same(stored(), settings)) << "the record keeps its layout";
        }
        auto dlg = open();
        EXPECT_EQ(box(*dlg)->isChecked(), !c.byDefault);
        ctl<QPushButton>(*dlg, 1001)->click(); // "Сброс по умолчанию", answered Yes
        EXPECT_EQ(box(*dlg)->isChecked(), c.byDefault);
        ctl<QPushButton>(*dlg, 1002)->click();
        EXPECT_EQ(store.readFlag(c.key, !c.byDefault), c.byDefault);
    }
}

TEST_F(SettingsDlgTest, SwitchingProtectionOffKeepsThePassword)
{
    settings.bPassword = 1;
    settings.nAskPassword = 0x3E;
    ASSERT_TRUE(ProtectPassword("Kept-Password", settings.szPassword));
    auto dlg = open();
    ctl<QCheckBox>(*dlg, 1019)->click();
    ctl<QPushButton>(*dlg, 1002)->click();
    const _tagSTRUCT_SETTINGS s = stored();
    EXPECT_EQ(s.bPassword, 0);
    EXPECT_TRUE(PasswordMatches(s.szPassword, "Kept-Password"));
}

TEST_F(SettingsDlgTest, ResetChangesMemoryOnlyAndCloseStoresNothing)
{
    SetPort(settings, u"ttyUSB0");
    settings.bPassword = 1;
    settings.nDevAddr = 9;
    ASSERT_TRUE(ProtectPassword("Old-Password", settings.szPassword));
    ASSERT_TRUE(store.save(settings));
    const QByteArray before = QSettings(store.fileName(), QSettings::IniFormat).value("settings/system").toByteArray();

    {
        ScopedMessageHook no([](const MessageRequest &) { return MsgResult::No; });
        auto dlg = open();
        ctl<QPushButton>(*dlg, 1001)->click();
        ASSERT_EQ(no.count(), 1u);
        EXPECT_EQ(settings.nDevAddr, 9);
        EXPECT_FALSE(dlg->changed());
    }

    auto dlg = open();
    ctl<QPushButton>(*dlg, 1001)->click();
    ASSERT_EQ(boxes.count(), 1u);
    const MessageRequest ask = boxes.requests().front();
    EXPECT_EQ(ask.text, "ВНИМАНИЕ: Вы пытаетесь сбросить все настройки на заводские. Продолжить?");
    EXPECT_EQ(ask.caption, "Сброс параметров");
    EXPECT_EQ(ask.icon, MsgIcon::Warning);
    EXPECT_EQ(ask.buttons, MsgButtons::YesNo);
    EXPECT_TRUE(Same(settings, DefaultSettings()));
    EXPECT_EQ(ctl<QComboBox>(*dlg, 1006)->currentIndex(), 0); // empty port name: the first item
    EXPECT_EQ(ctl<QLineEdit>(*dlg, 1027)->text(), "1");
    EXPECT_FALSE(ctl<QCheckBox>(*dlg, 1019)->isChecked());
    EXPECT_FALSE(ctl<QWidget>(*dlg, 1023)->isEnabled());
    ctl<QPushButton>(*dlg, 1116)->click();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_TRUE(dlg->changed());
    EXPECT_EQ(QSettings(store.fileName(), QSettings::IniFormat).value("settings/system").toByteArray(), before);
}

TEST_F(SettingsDlgTest, CloseDropsTheWorkingCopy)
{
    const _tagSTRUCT_SETTINGS before = settings;
    auto dlg = open();
    setText(*dlg, 1027, "55");
    ctl<QCheckBox>(*dlg, 1014)->click();
    dlg->close(); // the close box
    EXPECT_TRUE(Same(settings, before));
    EXPECT_FALSE(dlg->changed());
    EXPECT_FALSE(QFile::exists(store.fileName()));
}

TEST_F(SettingsDlgTest, EnterAndEscapeDoNothing)
{
    auto dlg = open();
    setText(*dlg, 1027, "77");
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(ctl<QLineEdit>(*dlg, 1027), key);
        QTest::keyClick(ctl<QPushButton>(*dlg, 1002), key);
        QTest::keyClick(dlg.get(), key);
        EXPECT_TRUE(dlg->isVisible()) << key;
    }
    EXPECT_EQ(settings.nDevAddr, 1);
    EXPECT_FALSE(QFile::exists(store.fileName()));
}

TEST_F(SettingsDlgTest, NewPasswordGoesIntoMemoryProtectedAtOnce)
{
    settings.bPassword = 1;
    std::optional<QString> answer = QString("Brand-New-1");
    auto previous = SetPasswordPromptHook([&](int mode, QWidget *owner) {
        EXPECT_EQ(mode, CPasswordDlg::NewPassword);
        EXPECT_NE(owner, nullptr);
        return answer;
    });
    auto dlg = open();
    ctl<QPushButton>(*dlg, 1023)->click();
    EXPECT_TRUE(IsProtectedPassword(settings.szPassword));
    EXPECT_TRUE(PasswordMatches(settings.szPassword, "Brand-New-1"));
    EXPECT_TRUE(dlg->changed());
    EXPECT_FALSE(QFile::exists(store.fileName())); // stored only with the next save

    const std::u16string before(settings.szPassword);
    answer = std::nullopt; // cancelled
    ctl<QPushButton>(*dlg, 1023)->click();
    EXPECT_EQ(std::u16string(settings.szPassword), before);

    answer = QString(256, QChar('x'));
    ctl<QPushButton>(*dlg, 1023)->click();
    EXPECT_EQ(std::u16string(settings.szPassword), before);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests().front().text, "Невозможно сохранить новый пароль.");
    EXPECT_EQ(boxes.requests().front().caption, "Ошибка ввода пароля");
    EXPECT_EQ(boxes.requests().front().icon, MsgIcon::Warning);
    SetPasswordPromptHook(std::move(previous));
}

TEST_F(SettingsDlgTest, ColourRuleAndChosenColours)
{
    settings.clrBack = 0x00102030;
    settings.clrText = 0x00405060;
    settings.clrParam = 0x00708090;
    auto dlg = open();
    dlg->setColourChooser([](uint32_t, QWidget *) { return std::optional<uint32_t>(0x00ABCDEF); });
    EXPECT_EQ(dlg->backColour(), 0x00102030u);
    EXPECT_EQ(dlg->palette().color(QPalette::Window), QColor(0x30, 0x20, 0x10));
    EXPECT_EQ(dlg->palette().color(QPalette::WindowText), QColor(0x60, 0x50, 0x40));
    EXPECT_EQ(dlg->palette().color(QPalette::Text), QColor(0x90, 0x80, 0x70));

    ctl<QPushButton>(*dlg, 1005)->click();
    EXPECT_EQ(dlg->backColour(), 0x00ABCDEFu);
    EXPECT_EQ(dlg->palette().color(QPalette::Window), QColor(0xEF, 0xCD, 0xAB));

    // System colours: colour buttons off; then back: the picked colour is dropped, with the notice.
    ctl<QRadioButton>(*dlg, 1016)->click();
    for (int id : {1005, 1004, 1028})
        EXPECT_FALSE(ctl<QWidget>(*dlg, id)->isEnabled());
    EXPECT_EQ(boxes.count(), 0u);
    ctl<QRadioButton>(*dlg, 1017)->click();
    for (int id : {1005, 1004, 1028})
        EXPECT_TRUE(ctl<QWidget>(*dlg, id)->isEnabled());
    EXPECT_EQ(dlg->backColour(), 0x00102030u);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests().front().text, "Настройки интерфейса вступят в силу после перезапуска программы.");
    EXPECT_EQ(boxes.requests().front().caption, "ОРНИ-415-07");
    EXPECT_EQ(boxes.requests().front().icon, MsgIcon::Information);

    ctl<QPushButton>(*dlg, 1028)->click();
    ctl<QPushButton>(*dlg, 1002)->click();
    EXPECT_EQ(settings.clrParam, 0x00ABCDEFu);
    EXPECT_EQ(settings.clrBack, 0x00102030u);
}

TEST_F(SettingsDlgTest, SavingWithSystemColoursKeepsTheStoredOnes)
{
    settings.clrBack = 0x00010203;
    auto dlg = open();
    dlg->setColourChooser([](uint32_t, QWidget *) { return std::optional<uint32_t>(0x00FFFFFF); });
    ctl<QPushButton>(*dlg, 1005)->click();
    ctl<QRadioButton>(*dlg, 1016)->click();
    ctl<QPushButton>(*dlg, 1002)->click();
    const _tagSTRUCT_SETTINGS s = stored();
    EXPECT_EQ(s.bCustomColors, 0);
    EXPECT_EQ(s.clrBack, 0x00010203u);
}

TEST_F(SettingsDlgTest, FailedSaveIsReportedAndKeepsTheNewValuesInMemory)
{
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore broken(dir.filePath("file/store.ini"));
    CSettingsDlg dlg(settings, broken, nullptr, {.portRoot = "/nonexistent"});
    dlg.show();
    setText(dlg, 1027, "33");
    ctl<QPushButton>(dlg, 1002)->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(settings.nDevAddr, 33);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests().front().text, "Невозможно сохранить настройки. Повторите попытку позже.");
    EXPECT_EQ(boxes.requests().front().caption, "Ошибка");
    EXPECT_EQ(boxes.requests().front().icon, MsgIcon::Error);
}

TEST_F(SettingsDlgTest, SaveAppliesTheSessionAutostart)
{
    QFile::remove(AutostartEntryPath());
    auto dlg = open();
    ctl<QCheckBox>(*dlg, 1029)->click();
    ctl<QPushButton>(*dlg, 1002)->click();
    EXPECT_TRUE(QFile::exists(AutostartEntryPath()));

    auto again = open();
    ctl<QCheckBox>(*again, 1029)->click();
    ctl<QPushButton>(*again, 1002)->click();
    EXPECT_FALSE(QFile::exists(AutostartEntryPath()));
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(SettingsDlgTest, TripCaptureSecondsAndAnyAlarmAreStoredBesideTheRecord)
{
    {
        auto dlg = open();
        auto *seconds = dlg->findChild<QSpinBox *>("tripRingSeconds");
        auto *anyAlarm = dlg->findChild<QCheckBox *>("tripOnAnyAlarm");
        ASSERT_NE(seconds, nullptr);
        ASSERT_NE(anyAlarm, nullptr);
        EXPECT_EQ(seconds->value(), 30);
        EXPECT_EQ(seconds->minimum(), 5);
        EXPECT_EQ(seconds->maximum(), 600);
        EXPECT_FALSE(anyAlarm->isChecked());
        seconds->setValue(120);
        anyAlarm->click();
        ctl<QPushButton>(*dlg, 1002)->click();
    }
    EXPECT_EQ(store.readInt(kTripRingSecondsKey, 0, 5, 600), 120);
    EXPECT_TRUE(store.readFlag(kTripOnAnyAlarmKey, false));
    EXPECT_EQ(QSettings(store.fileName(), QSettings::IniFormat).value("settings/system").toByteArray().size(), 1128);
    {
        auto dlg = open();
        EXPECT_EQ(dlg->findChild<QSpinBox *>("tripRingSeconds")->value(), 120);
        // A reset to defaults shows the defaults; a save stores them.
        ctl<QPushButton>(*dlg, 1001)->click();
        EXPECT_EQ(dlg->findChild<QSpinBox *>("tripRingSeconds")->value(), 30);
        EXPECT_FALSE(dlg->findChild<QCheckBox *>("tripOnAnyAlarm")->isChecked());
        ctl<QPushButton>(*dlg, 1002)->click();
    }
    EXPECT_EQ(store.readInt(kTripRingSecondsKey, 0, 5, 600), 30);
    EXPECT_FALSE(store.readFlag(kTripOnAnyAlarmKey, true));
}

TEST_F(SettingsDlgTest, MqttPublishingIsStoredBesideTheRecordAndItsPasswordNeverShownAgain)
{
    auto edit = [](const CSettingsDlg &dlg, const char *name) {
        auto *e = dlg.findChild<QLineEdit *>(name);
        EXPECT_NE(e, nullptr) << name;
        return e;
    };
    auto type = [&](const CSettingsDlg &dlg, const char *name, const QString &text) {
        QLineEdit *e = edit(dlg, name);
        e->clear();
        QTest::keyClicks(e, text);
    };
    {
        auto dlg = open();
        auto *box = dlg->findChild<QCheckBox *>("mqttPublish");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Публиковать в MQTT");
        EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(edit(*dlg, "mqttRoot")->text(), "orni415");
        dlg->setMqttStatusSource([] { return QStringLiteral("MQTT: подключено"); });
        EXPECT_EQ(dlg->findChild<QLabel *>("mqttStatus")->text(), "MQTT: подключено");
        box->click();
        // An address that is no broker's keeps the window open and stores nothing.
        type(*dlg, "mqttUrl", "http://broker");
        ctl<QPushButton>(*dlg, 1002)->click();
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_TRUE(boxes.requests()[0].text.startsWith("Неверный адрес брокера MQTT: "))
            << boxes.requests()[0].text.toStdString();
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_FALSE(store.readFlag("mqttPublish", false));

        type(*dlg, "mqttUrl", "mqtts://broker.plant:8883");
        type(*dlg, "mqttUser", "panel");
        type(*dlg, "mqttPassword", "s3cret");
        type(*dlg, "mqttName", "pump-{addr}");
        ctl<QPushButton>(*dlg, 1002)->click();
    }
    PanelMqttSettings m = LoadMqttSettings(store);
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(m.url, "mqtts://broker.plant:8883");
    EXPECT_EQ(m.user, "panel");
    EXPECT_EQ(m.password, "s3cret");
    EXPECT_EQ(m.name, "pump-{addr}");
    // Only its owner reads the file that holds the password.
    EXPECT_EQ(QFile(store.fileName()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    {
        auto dlg = open();
        EXPECT_TRUE(dlg->findChild<QCheckBox *>("mqttPublish")->isChecked());
        EXPECT_TRUE(edit(*dlg, "mqttPassword")->text().isEmpty()) << "never shown again";
        EXPECT_EQ(edit(*dlg, "mqttPassword")->echoMode(), QLineEdit::Password);
        // Saved without typing it again: it stays.
        ctl<QPushButton>(*dlg, 1002)->click();
    }
    EXPECT_EQ(LoadMqttSettings(store).password, "s3cret");
    {
        auto dlg = open();
        dlg->findChild<QPushButton *>("mqttForgetPassword")->click();
        ctl<QPushButton>(*dlg, 1002)->click();
    }
    EXPECT_EQ(LoadMqttSettings(store).password, "");
}
