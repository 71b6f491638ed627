// The settings window "Настройки": link, window behaviour, password protection,
// interface colours and the switched-off channels. It edits a working copy and
// changes the in-memory record only by "Сохранить и выйти" (which also stores
// it), "Сброс по умолчанию" and the password change.
//
// The port list names every serial device found, with what it is; choosing an
// adapter keeps its stable name. The list follows adapters plugged in or out
// while the window is open.
//
//   CSettingsDlg dlg(app.settings, store, this);
//   dlg.exec();
//   // whatever the ending, re-apply: top-most, baud text, address field
#pragma once

#include "AlertSwitches.h"
#include "SerialPortList.h"
#include "SettingsRecord.h"
#include "SettingsStore.h"

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CIpAddressEdit;
class CXLed;
class QButtonGroup;
class QCheckBox;
class QSpinBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QFileSystemWatcher;

struct SettingsDlgOptions {
    // The folder holding sys/ and dev/ where serial devices are looked for
    // and watched; tests give a fake tree.
    std::string portRoot = "/";
    // True while the panel holds the link: the scan for relays needs the port.
    std::function<bool()> linkInUse = nullptr;
};

struct FoundDevice;

class CSettingsDlg : public QDialog {
    Q_OBJECT
public:
    CSettingsDlg(_tagSTRUCT_SETTINGS &settings, const SettingsStore &store, QWidget *parent = nullptr,
                 SettingsDlgOptions options = {});

    // True when the in-memory record was changed (saved, reset or a new password).
    bool changed() const { return m_bChanged; }

    // The colours the window is painted with (0x00BBGGRR).
    uint32_t backColour() const { return m_clrBack; }

    // The colour chooser: current colour -> the chosen one, or nothing when cancelled.
    using ColourChooser = std::function<std::optional<uint32_t>(uint32_t current, QWidget *owner)>;
    void setColourChooser(ColourChooser chooser);

    // Puts a found device's line settings (serial) and address into the
    // fields; nothing is stored until "Сохранить и выйти".
    void useFoundDevice(const FoundDevice &d);
    // Object name of the button that opens the scan, and its tip while the panel is connected.
    static constexpr char kScanButtonName[] = "findOrni";
    static constexpr char kScanNeedsDisconnectText[] =
        "Поиск ОРНИ занимает порт: сначала отключите панель от устройства (\"Отключиться\").";

    // Object name of the box that turns the review of parameter writes on and off.
    static constexpr char kReviewWritesName[] = "reviewParamWrites";

    // A control by its number on the form (tests, and the main window's look-ups).
    template <typename T>
    T *control(int id) const
    {
        return findChild<T *>(QString::number(id));
    }

    // Where the status line of "Публикация MQTT" comes from (asked every
    // second while the window is open); without it the line stays empty.
    void setMqttStatusSource(std::function<QString()> source);

    // The serial devices of this machine, as "name — what it is" lines.
    static QStringList PresentPorts();
    // The port list's line for a device, in its drop-down ("ttyUSB0 — FTDI ...").
    static constexpr int kPortLineRole = Qt::UserRole + 1;
    // Text shown beside a stored or typed port that is not there.
    static constexpr char kMissingPortText[] = "не найден";

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildForm();
    void fillPorts();
    void watchPortFolders();
    void describePort();
    void loadWorkingCopy();
    void applyPasswordRule();
    void applyColourRule(bool announce);
    void applyInterfaceRule();
    void paint();
    void pickColour(uint32_t &colour);
    void changePassword();
    void resetToDefaults();
    void saveAndClose();
    void openScan();
    _tagSTRUCT_SETTINGS fieldsCopy() const;
    void buildMqttGroup(QWidget *group);
    void showMqttStatus();

    _tagSTRUCT_SETTINGS &m_settings;
    const SettingsStore &m_store;
    SettingsDlgOptions m_options;
    std::vector<SerialPortInfo> m_ports;
    QString m_keptPort; // the stored name when it is no device of the list
    QFileSystemWatcher *m_portWatcher = nullptr;
    QTimer *m_portRefresh = nullptr;
    QLabel *m_portDescription = nullptr;
    QCheckBox *m_autoReconnect = nullptr;
    QPushButton *m_scan = nullptr;
    QSpinBox *m_tripRingSeconds = nullptr; // trip captures: seconds kept before a trip
    QCheckBox *m_tripOnAnyAlarm = nullptr;
    bool m_bChanged = false;
    uint32_t m_clrBack = 0;
    uint32_t m_clrText = 0;
    uint32_t m_clrParam = 0;
    ColourChooser m_chooseColour;

    QComboBox *m_port = nullptr;
    QComboBox *m_baud = nullptr;
    QComboBox *m_dataBits = nullptr;
    QComboBox *m_parity = nullptr;
    QComboBox *m_stopBits = nullptr;
    QLineEdit *m_timeout = nullptr;
    QLineEdit *m_retries = nullptr;
    QLineEdit *m_devAddr = nullptr;
    CIpAddressEdit *m_ip = nullptr;
    QLineEdit *m_tcpPort = nullptr;
    QCheckBox *m_topMost = nullptr;
    QCheckBox *m_autoStart = nullptr;
    QCheckBox *m_autoConnect = nullptr;
    QCheckBox *m_reviewWrites = nullptr;
    std::optional<AlertSwitches> m_alerts;
    QCheckBox *m_password = nullptr;
    QLineEdit *m_passwordBox = nullptr;
    QPushButton *m_passwordChange = nullptr;
    CXLed *m_passwordLed = nullptr;
    QCheckBox *m_ask[5] = {};
    QRadioButton *m_systemColours = nullptr;
    QRadioButton *m_customColours = nullptr;
    QPushButton *m_colourButtons[3] = {};
    QCheckBox *m_off[4] = {};

    // "Публикация MQTT", kept beside the record.
    PanelMqttSettings m_mqtt;
    QCheckBox *m_mqttEnabled = nullptr;
    QLineEdit *m_mqttUrl = nullptr;
    QLineEdit *m_mqttUser = nullptr;
    QLineEdit *m_mqttPassword = nullptr; // empty: the stored password stays
    QPushButton *m_mqttForget = nullptr;
    bool m_mqttForgetPassword = false;
    QLineEdit *m_mqttCa = nullptr;
    QLineEdit *m_mqttRoot = nullptr;
    QLineEdit *m_mqttName = nullptr;
    QLabel *m_mqttStatus = nullptr;
    std::function<QString()> m_mqttStatusSource;
};
