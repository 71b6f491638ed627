#include "SettingsDlg.h"

#include "trips/TripCapture.h"
#include "MqttUrl.h"

#include "ui/controls/DialogKeys.h"

#include "Autostart.h"
#include "IpAddressEdit.h"
#include "MessageBox.h"
#include "PasswordDlg.h"
#include "PasswordHash.h"
#include "ScanDlg.h"
#include "ScanSettings.h"
#include "ProgramPaths.h"
#include "StartupTexts.h"
#include "XLed.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCompleter>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {

constexpr char kPasswordPlaceholder[] = "Rw5%Lc9#Tb2&";
constexpr int kMaxNewPasswordChars = 255;

QColor FromColorRef(uint32_t c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

uint32_t ToColorRef(const QColor &c)
{
    return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
}

QString PortText(const _tagSTRUCT_SETTINGS &s)
{
    qsizetype n = 0;
    while (n < qsizetype(std::size(s.szPort)) && s.szPort[n] != 0)
        ++n;
    return QString::fromUtf16(s.szPort, n);
}

void PutPortText(_tagSTRUCT_SETTINGS &s, const QString &text)
{
    std::fill(std::begin(s.szPort), std::end(s.szPort), u'\0');
    const qsizetype n = std::min<qsizetype>(text.size(), qsizetype(std::size(s.szPort)) - 1);
    std::copy_n(reinterpret_cast<const char16_t *>(text.utf16()), n, s.szPort);
}

// Whatever whole number the digits-only edit holds; empty counts as 0.
int32_t Number(const QLineEdit *edit)
{
    bool ok = false;
    const qlonglong v = edit->text().toLongLong(&ok);
    return ok ? int32_t(std::clamp<qlonglong>(v, INT_MIN, INT_MAX)) : 0;
}

QLineEdit *DigitsEdit(QWidget *parent, int id)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaxLength(9);
    return edit;
}

QComboBox *List(QWidget *parent, int id, const QStringList &items)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(QString::number(id));
    list->addItems(items);
    return list;
}

template <typename T>
T *Named(T *w, int id)
{
    w->setObjectName(QString::number(id));
    return w;
}

CXLed *Led(QWidget *parent, int id, int picture, int side, int offPicture = 0)
{
    auto *led = Named(new CXLed(parent), id);
    led->setFixedSize(side, side);
    led->setPictures(picture, side, side, offPicture, offPicture ? side : 0, offPicture ? side : 0);
    return led;
}

std::optional<uint32_t> ChooseWithQt(uint32_t current, QWidget *owner)
{
    const QColor c = QColorDialog::getColor(FromColorRef(current), owner);
    if (!c.isValid())
        return std::nullopt;
    return ToColorRef(c);
}

// The drop-down shows each device with what it is, while the field above it
// shows, and the settings keep, the name the device is opened by.
class PortLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString line = index.data(CSettingsDlg::kPortLineRole).toString();
        if (!line.isEmpty())
            option->text = line;
    }
};

QString PortLine(const SerialPortInfo &p)
{
    return QString::fromStdString(p.name) + QStringLiteral(" — ") + QString::fromStdString(p.description);
}

// Adapters plugged in arrive as a burst of nodes and links: one look once it settles.
constexpr int kPortSettleMs = 300;

} // namespace

QStringList CSettingsDlg::PresentPorts()
{
    QStringList lines;
    for (const SerialPortInfo &p : ListSerialPorts())
        lines << PortLine(p);
    return lines;
}

CSettingsDlg::CSettingsDlg(_tagSTRUCT_SETTINGS &settings, const SettingsStore &store, QWidget *parent,
                           SettingsDlgOptions options)
    : QDialog(parent), m_settings(settings), m_store(store), m_options(std::move(options)), m_chooseColour(ChooseWithQt)
{
    setWindowTitle(QStringLiteral("Настройки"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setAutoFillBackground(true);
    // A stored name that is no device of the list (a pseudo-terminal, an
    // adapter now unplugged) is still offered, so saving does not swap it for
    // another port; whether it is there is said beside it.
    m_keptPort = PortText(settings);
    buildForm();
    loadWorkingCopy();
    m_reviewWrites->setChecked(m_store.readFlag(kReviewParamWritesKey, kReviewParamWritesDefault));
    m_autoReconnect->setChecked(m_store.readFlag(kAutoReconnectKey, kAutoReconnectDefault));
    m_alerts->load(m_store);
    m_tripRingSeconds->setValue(
        m_store.readInt(kTripRingSecondsKey, kTripRingSecondsDefault, kTripRingSecondsMin, kTripRingSecondsMax));
    m_tripOnAnyAlarm->setChecked(m_store.readFlag(kTripOnAnyAlarmKey, kTripOnAnyAlarmDefault));

    m_portWatcher = new QFileSystemWatcher(this);
    m_portRefresh = new QTimer(this);
    m_portRefresh->setSingleShot(true);
    m_portRefresh->setInterval(kPortSettleMs);
    connect(m_portWatcher, &QFileSystemWatcher::directoryChanged, m_portRefresh, qOverload<>(&QTimer::start));
    connect(m_portRefresh, &QTimer::timeout, this, [this] {
        watchPortFolders();
        fillPorts();
    });
    watchPortFolders();
}

void CSettingsDlg::watchPortFolders()
{
    // A folder that does not exist yet (by-id before the first adapter) is
    // added once its parent's change has been seen.
    const QStringList watched = m_portWatcher->directories();
    for (const std::string &folder : SerialPortFolders(m_options.portRoot)) {
        const QString path = QFile::decodeName(folder.c_str());
        if (!watched.contains(path) && QFileInfo(path).isDir())
            m_portWatcher->addPath(path);
    }
}

void CSettingsDlg::fillPorts()
{
    // What the field shows, chosen or typed, stays shown across a refresh.
    const QString shown = m_port->count() > 0 ? m_port->currentText() : QString();
    m_ports = ListSerialPorts(m_options.portRoot);
    const QSignalBlocker block(m_port);
    m_port->clear();
    for (const SerialPortInfo &p : m_ports) {
        m_port->addItem(QString::fromStdString(p.choice()));
        const int i = m_port->count() - 1;
        m_port->setItemData(i, PortLine(p), kPortLineRole);
        m_port->setItemData(i, PortLine(p) + QLatin1Char('\n') + QString::fromStdString(p.device), Qt::ToolTipRole);
    }
    const QString tcp = QString::fromUtf16(kModbusTcpPortName);
    if (!m_keptPort.isEmpty() && m_keptPort != tcp && m_port->findText(m_keptPort) < 0) {
        m_port->addItem(m_keptPort);
        const int i = m_port->count() - 1;
        const SerialPortInfo *p = FindSerialPort(m_ports, m_keptPort.toStdString(), m_options.portRoot);
        QString what;
        if (p)
            what = QString::fromStdString(p->description);
        else if (!(m_keptPort.contains('/') && QFileInfo::exists(m_keptPort)))
            what = QString::fromUtf8(kMissingPortText);
        if (!what.isEmpty()) {
            m_port->setItemData(i, m_keptPort + QStringLiteral(" — ") + what, kPortLineRole);
            m_port->setItemData(i, m_keptPort + QStringLiteral(" — ") + what, Qt::ToolTipRole);
        }
        if (!p && !what.isEmpty())
            m_port->setItemData(i, QColor(Qt::darkRed), Qt::ForegroundRole);
    }
    m_port->addItem(tcp);
    // The open list is as wide as its longest line, however narrow the field.
    m_port->view()->setMinimumWidth(m_port->view()->sizeHintForColumn(0) + 2 * m_port->view()->frameWidth() +
                                    m_port->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    if (!shown.isEmpty()) {
        const int again = m_port->findText(shown);
        if (again >= 0)
            m_port->setCurrentIndex(again);
        else
            m_port->setEditText(shown);
    }
    describePort();
}

void CSettingsDlg::describePort()
{
    const QString text = m_port->currentText().trimmed();
    QString what;
    if (!text.isEmpty() && text != QString::fromUtf16(kModbusTcpPortName)) {
        if (const SerialPortInfo *p = FindSerialPort(m_ports, text.toStdString(), m_options.portRoot)) {
            what = QString::fromStdString(p->description);
            if (text != QString::fromStdString(p->device) && text != QString::fromStdString(p->name))
                what += QStringLiteral(" — ") + QString::fromStdString(p->device);
        } else if (!(text.contains('/') && QFileInfo::exists(text))) {
            what = QString::fromUtf8(kMissingPortText);
        }
    }
    m_portDescription->setText(what);
    m_portDescription->setToolTip(what);
}

void CSettingsDlg::setColourChooser(ColourChooser chooser)
{
    m_chooseColour = std::move(chooser);
}

void CSettingsDlg::buildForm()
{
    // Link.
    auto *link = new QGroupBox(QStringLiteral("Настройки связи"), this);
    auto *lg = new QGridLayout(link);
    m_port = List(link, 1006, {});
    m_port->setItemDelegate(new PortLineDelegate(m_port));
    m_port->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_port->setMinimumContentsLength(16);
    if (QAbstractItemView *view = m_port->view())
        view->setTextElideMode(Qt::ElideMiddle);
    m_portDescription = new QLabel(link);
    m_portDescription->setObjectName(QStringLiteral("portDescription"));
    m_portDescription->setWordWrap(true);
    m_autoReconnect = new QCheckBox(QStringLiteral("Переподключаться автоматически"), link);
    m_autoReconnect->setObjectName(QStringLiteral("autoReconnect"));
    // Besides the devices found, any device path typed by hand (a
    // pseudo-terminal, a by-id link); typing adds nothing to the list.
    m_port->setEditable(true);
    m_port->setInsertPolicy(QComboBox::NoInsert);
    m_port->lineEdit()->setMaxLength(int(std::size(_tagSTRUCT_SETTINGS{}.szPort)) - 1);
    if (QCompleter *completer = m_port->completer())
        completer->setCaseSensitivity(Qt::CaseSensitive); // a typed path keeps its letters
    m_baud = List(link, 1007, {"9600", "19200"});
    m_dataBits = List(link, 1008, {"5", "6", "7", "8"});
    m_parity = List(link, 1009, {"Нет", "Нечет", "Чет"});
    m_stopBits = List(link, 1010, {"1", "1.5", "2"});
    m_timeout = DigitsEdit(link, 1012);
    m_retries = DigitsEdit(link, 1167);
    m_devAddr = DigitsEdit(link, 1027);
    m_ip = Named(new CIpAddressEdit(link), 1168);
    m_tcpPort = DigitsEdit(link, 1030);
    const std::pair<const char *, QWidget *> rows[] = {
        {"COM порт:", m_port},
        {"Скорость (бит / с):", m_baud},
        {"Биты данных:", m_dataBits},
        {"Четность:", m_parity},
        {"Стоповые биты:", m_stopBits},
        {"Таймаут ответа (мс):", m_timeout},
        {"Кол-во повторных запросов:", m_retries},
        {"Адрес устройства:", m_devAddr},
        {"IP адрес:", m_ip},
        {"Порт:", m_tcpPort},
    };
    int row = 0;
    for (const auto &[text, field] : rows) {
        lg->addWidget(new QLabel(QString::fromUtf8(text), link), row, 0);
        lg->addWidget(field, row++, 1);
        if (field == m_port)
            lg->addWidget(m_portDescription, row++, 1);
    }
    m_scan = new QPushButton(QStringLiteral("Найти ОРНИ…"), link);
    m_scan->setObjectName(QString::fromUtf8(kScanButtonName));
    if (m_options.linkInUse && m_options.linkInUse()) {
        m_scan->setEnabled(false);
        m_scan->setToolTip(QString::fromUtf8(kScanNeedsDisconnectText));
    } else {
        m_scan->setToolTip(QStringLiteral("Найти реле на линии: адрес и настройки связи"));
    }
    connect(m_scan, &QPushButton::clicked, this, &CSettingsDlg::openScan);
    lg->addWidget(m_scan, row++, 1);
    lg->addWidget(m_autoReconnect, row++, 0, 1, 2);
    lg->addWidget(Led(link, 1126, 147, 48), row, 0, 1, 2, Qt::AlignLeft);
    lg->setRowStretch(row + 1, 1);
    fillPorts();

    // System and security.
    auto *system = new QGroupBox(QStringLiteral("Системные настройки"), this);
    auto *sg = new QVBoxLayout(system);
    m_topMost = Named(new QCheckBox(QStringLiteral("Поверх всех окон"), system), 1014);
    m_autoStart = Named(new QCheckBox(QStringLiteral("Автозапуск c Windows"), system), 1029);
    m_autoConnect = Named(new QCheckBox(QStringLiteral("Авто подключение"), system), 1025);
    // Kept beside the record in the store, not in its layout.
    m_reviewWrites = new QCheckBox(QStringLiteral("Проверять запись параметров ОРНИ"), system);
    m_reviewWrites->setObjectName(QString::fromLatin1(kReviewWritesName));
    m_reviewWrites->setToolTip(
        QStringLiteral("Перед записью параметров в ОРНИ-415-07 показывать, что изменится, и сохранять резервную копию "
                       "параметров устройства; после записи проверять, что устройство приняло записанное"));
    auto *flagsRow = new QHBoxLayout;
    auto *flagsCol = new QVBoxLayout;
    flagsCol->addWidget(m_topMost);
    flagsCol->addWidget(m_autoStart);
    flagsCol->addWidget(m_autoConnect);
    flagsCol->addWidget(m_reviewWrites);
    m_alerts.emplace(system, flagsCol);
    // Trip captures, kept beside the record too.
    auto *tripRow = new QHBoxLayout;
    auto *tripLabel = new QLabel(QStringLiteral("Аварийная запись: секунд до аварии"), system);
    m_tripRingSeconds = new QSpinBox(system);
    m_tripRingSeconds->setObjectName(QStringLiteral("tripRingSeconds"));
    m_tripRingSeconds->setRange(kTripRingSecondsMin, kTripRingSecondsMax);
    m_tripRingSeconds->setToolTip(QStringLiteral("Сколько секунд опроса перед отключением двигателя сохраняется в "
                                                 "аварийной записи (COMTRADE), от 5 до 600"));
    tripLabel->setBuddy(m_tripRingSeconds);
    tripRow->addWidget(tripLabel);
    tripRow->addWidget(m_tripRingSeconds);
    tripRow->addStretch();
    flagsCol->addLayout(tripRow);
    m_tripOnAnyAlarm = new QCheckBox(QStringLiteral("Аварийная запись при любой новой аварии"), system);
    m_tripOnAnyAlarm->setObjectName(QStringLiteral("tripOnAnyAlarm"));
    m_tripOnAnyAlarm->setToolTip(QStringLiteral("Записывать не только отключение двигателя по аварии, но и каждую "
                                                "новую аварию"));
    flagsCol->addWidget(m_tripOnAnyAlarm);
    flagsRow->addLayout(flagsCol);
    flagsRow->addStretch();
    flagsRow->addWidget(Led(system, 1127, 148, 32));
    sg->addLayout(flagsRow);

    sg->addWidget(new QLabel(QStringLiteral("Безопасность:"), system));
    auto *pwRow = new QHBoxLayout;
    m_passwordLed = Led(system, 1125, 145, 48, 146);
    pwRow->addWidget(m_passwordLed);
    auto *pwCol = new QVBoxLayout;
    m_password = Named(new QCheckBox(QStringLiteral("Установить пароль"), system), 1019);
    pwCol->addWidget(m_password);
    auto *pwEditRow = new QHBoxLayout;
    m_passwordBox = Named(new QLineEdit(QString::fromUtf8(kPasswordPlaceholder), system), 1018);
    m_passwordBox->setReadOnly(true);
    m_passwordBox->setEchoMode(QLineEdit::Password);
    UseStarMask(m_passwordBox);
    m_passwordChange = Named(new QPushButton(QStringLiteral("Изменить"), system), 1023);
    pwEditRow->addWidget(m_passwordBox);
    pwEditRow->addWidget(m_passwordChange);
    pwCol->addLayout(pwEditRow);
    pwRow->addLayout(pwCol);
    sg->addLayout(pwRow);

    auto *ask = new QGroupBox(QStringLiteral("Запрашивать пароль при:"), system);
    auto *ag = new QVBoxLayout(ask);
    const std::pair<int, const char *> askBoxes[5] = {
        {1020, "запуске программы"},
        {1021, "открытии окна настроек"},
        {1022, "изменении параметров ОРНИ-415-07"},
        {1026, "при подключении к ОРНИ-415-07"},
        {1024, "управлении базой данных"},
    };
    for (int i = 0; i < 5; ++i) {
        m_ask[i] = Named(new QCheckBox(QString::fromUtf8(askBoxes[i].second), ask), askBoxes[i].first);
        ag->addWidget(m_ask[i]);
    }
    sg->addWidget(ask);

    auto *off = new QGroupBox(QStringLiteral("Аналоговая кнопка"), system);
    auto *og = new QGridLayout(off);
    const std::pair<int, const char *> offBoxes[4] = {
        {1173, "Температура 1"}, {1174, "Температура 2"}, {1175, "Ан. ток"}, {1176, "Ан. напряжение"}};
    for (int i = 0; i < 4; ++i) {
        m_off[i] = Named(new QCheckBox(QString::fromUtf8(offBoxes[i].second), off), offBoxes[i].first);
        og->addWidget(m_off[i], i / 2, i % 2);
    }
    sg->addWidget(off);
    sg->addStretch();

    // Interface.
    auto *look = new QGroupBox(QStringLiteral("Настройки интерфейса"), this);
    auto *ig = new QGridLayout(look);
    m_systemColours = Named(new QRadioButton(QStringLiteral("Windows обычный"), look), 1016);
    m_customColours = Named(new QRadioButton(QStringLiteral("Windows графический"), look), 1017);
    auto *radios = new QButtonGroup(this);
    radios->addButton(m_systemColours);
    radios->addButton(m_customColours);
    ig->addWidget(m_systemColours, 0, 0, 1, 2);
    ig->addWidget(m_customColours, 1, 0, 1, 2);
    const std::pair<int, const char *> colourRows[3] = {
        {1005, "Цвет фона:"}, {1004, "Цвет текста:"}, {1028, "Цвет параметра:"}};
    for (int i = 0; i < 3; ++i) {
        ig->addWidget(new QLabel(QString::fromUtf8(colourRows[i].second), look), 2 + i, 0);
        m_colourButtons[i] = Named(new QPushButton(QStringLiteral("Изменить"), look), colourRows[i].first);
        ig->addWidget(m_colourButtons[i], 2 + i, 1);
    }
    ig->addWidget(Led(look, 1128, 149, 32), 5, 0, 1, 2, Qt::AlignLeft);
    ig->setRowStretch(6, 1);

    auto *mqtt = new QGroupBox(QStringLiteral("Публикация MQTT"), this);
    buildMqttGroup(mqtt);

    auto *save = Named(new QPushButton(QStringLiteral("Сохранить и выйти"), this), 1002);
    auto *reset = Named(new QPushButton(QStringLiteral("Сброс по умолчанию"), this), 1001);
    auto *close = Named(new QPushButton(QStringLiteral("Закрыть"), this), 1116);

    auto *columns = new QHBoxLayout;
    columns->addWidget(link);
    columns->addWidget(system);
    auto *right = new QVBoxLayout;
    right->addWidget(look);
    right->addWidget(mqtt);
    right->addStretch();
    right->addWidget(save);
    right->addWidget(reset);
    right->addWidget(close);
    columns->addLayout(right);
    auto *top = new QVBoxLayout(this);
    top->addLayout(columns);

    // Enter must not press anything.
    for (QPushButton *b : findChildren<QPushButton *>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    connect(m_port, &QComboBox::currentIndexChanged, this, &CSettingsDlg::applyInterfaceRule);
    connect(m_port, &QComboBox::editTextChanged, this, &CSettingsDlg::applyInterfaceRule);
    connect(m_port, &QComboBox::editTextChanged, this, &CSettingsDlg::describePort);
    connect(m_port, &QComboBox::currentIndexChanged, this, &CSettingsDlg::describePort);
    connect(m_password, &QCheckBox::clicked, this, &CSettingsDlg::applyPasswordRule);
    connect(m_systemColours, &QRadioButton::clicked, this, [this] { applyColourRule(true); });
    connect(m_customColours, &QRadioButton::clicked, this, [this] { applyColourRule(true); });
    connect(m_colourButtons[0], &QPushButton::clicked, this, [this] { pickColour(m_clrBack); });
    connect(m_colourButtons[1], &QPushButton::clicked, this, [this] { pickColour(m_clrText); });
    connect(m_colourButtons[2], &QPushButton::clicked, this, [this] { pickColour(m_clrParam); });
    connect(m_passwordChange, &QPushButton::clicked, this, &CSettingsDlg::changePassword);
    connect(reset, &QPushButton::clicked, this, &CSettingsDlg::resetToDefaults);
    connect(save, &QPushButton::clicked, this, &CSettingsDlg::saveAndClose);
    connect(close, &QPushButton::clicked, this, &CSettingsDlg::reject);
}

void CSettingsDlg::loadWorkingCopy()
{
    const _tagSTRUCT_SETTINGS &s = m_settings;
    const QPalette system = QApplication::palette();
    if (s.bCustomColors) {
        m_clrBack = s.clrBack;
        m_clrText = s.clrText;
        m_clrParam = s.clrParam;
    } else {
        m_clrBack = ToColorRef(system.color(QPalette::Button));
        m_clrText = m_clrParam = ToColorRef(system.color(QPalette::WindowText));
    }
    // A stored name is shown as it is, also when its device is not there.
    const int port = m_port->findText(PortText(s));
    m_port->setCurrentIndex(port >= 0 ? port : 0);
    describePort();
    m_baud->setCurrentIndex(s.nBaudIdx);
    m_dataBits->setCurrentIndex(s.nDataBitsIdx);
    m_parity->setCurrentIndex(s.nParityIdx);
    m_stopBits->setCurrentIndex(s.nStopBitsIdx);
    m_timeout->setText(QString::number(s.nIOTimeout));
    m_retries->setText(QString::number(s.nRetries));
    m_devAddr->setText(QString::number(s.nDevAddr));
    m_ip->setAddress(s.nIpAddr);
    m_tcpPort->setText(QString::number(s.nTcpPort));
    m_topMost->setChecked(s.bTopMost != 0);
    m_autoStart->setChecked(s.bAutoStart != 0);
    m_autoConnect->setChecked(s.bAutoConnect != 0);
    m_password->setChecked(s.bPassword != 0);
    const int32_t bits[5] = {0x02, 0x04, 0x08, 0x10, 0x20};
    for (int i = 0; i < 5; ++i)
        m_ask[i]->setChecked((s.nAskPassword & bits[i]) != 0);
    (s.bCustomColors ? m_customColours : m_systemColours)->setChecked(true);
    const int32_t off[4] = {s.bOffTemp1, s.bOffTemp2, s.bOffAnCurrent, s.bOffAnVoltage};
    for (int i = 0; i < 4; ++i)
        m_off[i]->setChecked(off[i] != 0);

    applyPasswordRule();
    applyColourRule(false);
    applyInterfaceRule();
}

void CSettingsDlg::applyInterfaceRule()
{
    // The text shown, chosen or typed, is the port used.
    const QString port = m_port->currentText().trimmed();
    if (m_port->currentIndex() < 0 && port.isEmpty())
        return;
    const bool tcp = port == QString::fromUtf16(kModbusTcpPortName);
    for (QWidget *w : {static_cast<QWidget *>(m_baud), static_cast<QWidget *>(m_dataBits),
                       static_cast<QWidget *>(m_parity), static_cast<QWidget *>(m_stopBits)})
        w->setEnabled(!tcp);
    m_ip->setEnabled(tcp);
    m_tcpPort->setEnabled(tcp);
}

void CSettingsDlg::applyPasswordRule()
{
    const bool on = m_password->isChecked();
    m_passwordBox->setEnabled(on);
    m_passwordChange->setEnabled(on);
    for (QCheckBox *box : m_ask)
        box->setEnabled(on);
    m_passwordLed->setState(on);
}

void CSettingsDlg::applyColourRule(bool announce)
{
    const bool custom = m_customColours->isChecked();
    for (QPushButton *b : m_colourButtons)
        b->setEnabled(custom);
    if (custom) {
        m_clrBack = m_settings.clrBack;
        m_clrText = m_settings.clrText;
        m_clrParam = m_settings.clrParam;
    } else {
        const QPalette system = QApplication::palette();
        m_clrBack = ToColorRef(system.color(QPalette::Button));
        m_clrText = m_clrParam = ToColorRef(system.color(QPalette::WindowText));
    }
    paint();
    if (custom && announce) {
        ShowMessageBox(this, QStringLiteral("Настройки интерфейса вступят в силу после перезапуска программы."),
                       QStringLiteral("ОРНИ-415-07"), MsgIcon::Information);
    }
}

void CSettingsDlg::paint()
{
    const QPalette system = QApplication::palette();
    const QColor back = FromColorRef(m_clrBack), text = FromColorRef(m_clrText), param = FromColorRef(m_clrParam);
    QPalette window = system;
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        window.setColor(group, QPalette::Window, back);
        window.setColor(group, QPalette::WindowText, text);
        window.setColor(group, QPalette::Base, back);
        window.setColor(group, QPalette::Text, param);
    }
    setPalette(window);
    QPalette field = window;
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        field.setColor(group, QPalette::Button, back);
        field.setColor(group, QPalette::ButtonText, param);
    }
    for (QComboBox *list : findChildren<QComboBox *>())
        list->setPalette(field);
    for (QPushButton *b : findChildren<QPushButton *>())
        b->setPalette(system); // push buttons keep the system look
    update();
}

void CSettingsDlg::pickColour(uint32_t &colour)
{
    if (!m_chooseColour)
        return;
    if (const std::optional<uint32_t> chosen = m_chooseColour(colour, this)) {
        colour = *chosen & 0x00FFFFFF;
        paint();
    }
}

void CSettingsDlg::changePassword()
{
    std::optional<QString> entered = AskNewPassword(this);
    if (!entered)
        return;
    if (entered->size() > kMaxNewPasswordChars || !ProtectPassword(*entered, m_settings.szPassword)) {
        ShowMessageBox(this, QStringLiteral("Невозможно сохранить новый пароль."),
                       QStringLiteral("Ошибка ввода пароля"), MsgIcon::Warning);
    } else {
        m_bChanged = true;
    }
    entered->fill(QChar(0));
}

void CSettingsDlg::buildMqttGroup(QWidget *group)
{
    auto *g = new QGridLayout(group);
    auto named = [](QWidget *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    m_mqttEnabled = new QCheckBox(QStringLiteral("Публиковать в MQTT"), group);
    named(m_mqttEnabled, "mqttPublish");
    m_mqttUrl = new QLineEdit(group);
    named(m_mqttUrl, "mqttUrl")
        ->setToolTip(QStringLiteral("mqtt://узел[:порт] (1883) или mqtts://узел[:порт] (8883, TLS)"));
    m_mqttUrl->setPlaceholderText(QStringLiteral("mqtt://узел:1883"));
    m_mqttUser = new QLineEdit(group);
    named(m_mqttUser, "mqttUser");
    m_mqttPassword = new QLineEdit(group);
    named(m_mqttPassword, "mqttPassword");
    m_mqttPassword->setEchoMode(QLineEdit::Password);
    m_mqttForget = new QPushButton(QStringLiteral("Удалить"), group);
    named(m_mqttForget, "mqttForgetPassword")->setToolTip(QStringLiteral("Удалить сохранённый пароль"));
    m_mqttCa = new QLineEdit(group);
    named(m_mqttCa, "mqttCa")
        ->setToolTip(
            QStringLiteral("Файл удостоверяющего центра (PEM), которым проверяется сертификат брокера (mqtts://); "
                           "пусто - системные"));
    m_mqttRoot = new QLineEdit(group);
    named(m_mqttRoot, "mqttRoot");
    m_mqttName = new QLineEdit(group);
    named(m_mqttName, "mqttName")->setToolTip(QStringLiteral("Пусто - addr и адрес устройства (addr1)"));
    m_mqttStatus = new QLabel(group);
    named(m_mqttStatus, "mqttStatus");
    m_mqttStatus->setWordWrap(true);

    auto *passwordRow = new QHBoxLayout;
    passwordRow->addWidget(m_mqttPassword);
    passwordRow->addWidget(m_mqttForget);
    int row = 0;
    g->addWidget(m_mqttEnabled, row++, 0, 1, 2);
    const std::pair<const char *, QWidget *> rows[] = {
        {"Брокер:", m_mqttUrl},      {"Пользователь:", m_mqttUser},
        {"Пароль:", nullptr},        {"Удостоверяющий центр:", m_mqttCa},
        {"Корень тем:", m_mqttRoot}, {"Имя реле:", m_mqttName},
    };
    for (const auto &[text, field] : rows) {
        g->addWidget(new QLabel(QString::fromUtf8(text), group), row, 0);
        if (field)
            g->addWidget(field, row++, 1);
        else
            g->addLayout(passwordRow, row++, 1);
    }
    g->addWidget(m_mqttStatus, row++, 0, 1, 2);

    m_mqtt = LoadMqttSettings(m_store);
    m_mqttEnabled->setChecked(m_mqtt.enabled);
    m_mqttUrl->setText(QString::fromStdString(m_mqtt.url));
    m_mqttUser->setText(QString::fromStdString(m_mqtt.user));
    m_mqttCa->setText(QString::fromStdString(m_mqtt.caFile));
    m_mqttRoot->setText(QString::fromStdString(m_mqtt.root));
    m_mqttName->setText(QString::fromStdString(m_mqtt.name));
    // A stored password is never shown again, not even as dots of its length.
    auto passwordShown = [this] {
        const bool stored = !m_mqtt.password.empty() && !m_mqttForgetPassword;
        m_mqttPassword->setPlaceholderText(stored ? QStringLiteral("сохранён") : QString());
        m_mqttForget->setEnabled(stored);
    };
    passwordShown();
    connect(m_mqttForget, &QPushButton::clicked, this, [this, passwordShown] {
        m_mqttForgetPassword = true;
        m_mqttPassword->clear();
        passwordShown();
    });

    auto *timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &CSettingsDlg::showMqttStatus);
    timer->start();
}

void CSettingsDlg::setMqttStatusSource(std::function<QString()> source)
{
    m_mqttStatusSource = std::move(source);
    showMqttStatus();
}

void CSettingsDlg::showMqttStatus()
{
    m_mqttStatus->setText(m_mqttStatusSource ? m_mqttStatusSource() : QString());
}

void CSettingsDlg::resetToDefaults()
{
    if (ShowMessageBox(this, QStringLiteral("ВНИМАНИЕ: Вы пытаетесь сбросить все настройки на заводские. Продолжить?"),
                       QStringLiteral("Сброс параметров"), MsgIcon::Warning, MsgButtons::YesNo,
                       MsgResult::Yes) != MsgResult::Yes)
        return;
    ResetToDefaults(m_settings);
    m_bChanged = true;
    loadWorkingCopy();
    m_reviewWrites->setChecked(kReviewParamWritesDefault);
    m_autoReconnect->setChecked(kAutoReconnectDefault);
    m_alerts->reset();
    m_tripRingSeconds->setValue(kTripRingSecondsDefault);
    m_tripOnAnyAlarm->setChecked(kTripOnAnyAlarmDefault);
    m_mqttEnabled->setChecked(false);
}

_tagSTRUCT_SETTINGS CSettingsDlg::fieldsCopy() const
{
    _tagSTRUCT_SETTINGS s = m_settings;
    PutPortText(s, m_port->currentText().trimmed());
    const std::pair<QComboBox *, int32_t *> lists[] = {
        {m_baud, &s.nBaudIdx}, {m_dataBits, &s.nDataBitsIdx}, {m_parity, &s.nParityIdx}, {m_stopBits, &s.nStopBitsIdx}};
    for (const auto &[list, field] : lists) {
        if (list->currentIndex() >= 0)
            *field = list->currentIndex();
    }
    s.nDevAddr = Number(m_devAddr);
    s.nIOTimeout = Number(m_timeout);
    s.nTcpPort = Number(m_tcpPort);
    s.nIpAddr = m_ip->address();
    return s;
}

void CSettingsDlg::openScan()
{
    if (m_options.linkInUse && m_options.linkInUse()) {
        ShowMessageBox(this, QString::fromUtf8(kScanNeedsDisconnectText), QString::fromUtf8(kErrorCaption),
                       MsgIcon::Warning);
        return;
    }
    CScanDlg dlg(fieldsCopy(), this);
    if (dlg.exec() == QDialog::Accepted && dlg.chosen())
        useFoundDevice(*dlg.chosen());
}

void CSettingsDlg::useFoundDevice(const FoundDevice &d)
{
    _tagSTRUCT_SETTINGS s = fieldsCopy();
    UseFoundDevice(d, s);
    m_baud->setCurrentIndex(s.nBaudIdx);
    m_dataBits->setCurrentIndex(s.nDataBitsIdx);
    m_parity->setCurrentIndex(s.nParityIdx);
    m_stopBits->setCurrentIndex(s.nStopBitsIdx);
    m_devAddr->setText(QString::number(s.nDevAddr));
}

void CSettingsDlg::saveAndClose()
{
    PanelMqttSettings mqtt = m_mqtt;
    mqtt.enabled = m_mqttEnabled->isChecked();
    mqtt.url = m_mqttUrl->text().trimmed().toStdString();
    mqtt.user = m_mqttUser->text().trimmed().toStdString();
    if (!m_mqttPassword->text().isEmpty())
        mqtt.password = m_mqttPassword->text().toStdString();
    else if (m_mqttForgetPassword)
        mqtt.password.clear();
    mqtt.caFile = m_mqttCa->text().trimmed().toStdString();
    mqtt.root = m_mqttRoot->text().trimmed().toStdString();
    mqtt.name = m_mqttName->text().trimmed().toStdString();
    if (mqtt.root.empty())
        mqtt.root = "orni415";
    MqttUrl url;
    std::string why;
    if (mqtt.enabled && !ParseMqttUrl(mqtt.url, url, why)) {
        // Nothing is saved: the window stays open with what was typed.
        const std::string reason = why.rfind("--mqtt: ", 0) == 0 ? why.substr(8) : why;
        ShowMessageBox(this, QStringLiteral("Неверный адрес брокера MQTT: ") + QString::fromStdString(reason) + ".",
                       QString::fromUtf8(kErrorCaption), MsgIcon::Error);
        m_mqttUrl->setFocus();
        return;
    }

    _tagSTRUCT_SETTINGS &s = m_settings;
    if (m_customColours->isChecked()) {
        s.clrBack = m_clrBack;
        s.clrText = m_clrText;
        s.clrParam = m_clrParam;
    }
    s.nDevAddr = Number(m_devAddr);
    PutPortText(s, m_port->currentText().trimmed());
    // A list with nothing selected (a stored index out of range) keeps its value.
    const std::pair<QComboBox *, int32_t *> lists[] = {
        {m_baud, &s.nBaudIdx}, {m_dataBits, &s.nDataBitsIdx}, {m_parity, &s.nParityIdx}, {m_stopBits, &s.nStopBitsIdx}};
    for (const auto &[list, field] : lists) {
        if (list->currentIndex() >= 0)
            *field = list->currentIndex();
    }
    s.nIOTimeout = Number(m_timeout);
    s.nRetries = Number(m_retries);
    s.nTcpPort = Number(m_tcpPort);
    s.nIpAddr = m_ip->address();
    s.bTopMost = m_topMost->isChecked();
    s.bAutoStart = m_autoStart->isChecked();
    s.bCustomColors = m_customColours->isChecked();
    s.bPassword = m_password->isChecked();
    s.bAutoConnect = m_autoConnect->isChecked();
    const int32_t bits[5] = {0x02, 0x04, 0x08, 0x10, 0x20};
    s.nAskPassword = 0;
    for (int i = 0; i < 5; ++i)
        s.nAskPassword |= m_ask[i]->isChecked() ? bits[i] : 0;
    s.bOffTemp1 = m_off[0]->isChecked();
    s.bOffTemp2 = m_off[1]->isChecked();
    s.bOffAnCurrent = m_off[2]->isChecked();
    s.bOffAnVoltage = m_off[3]->isChecked();
    m_bChanged = true;

    if (m_store.save(s) && m_store.writeFlag(kReviewParamWritesKey, m_reviewWrites->isChecked()) &&
        m_store.writeFlag(kAutoReconnectKey, m_autoReconnect->isChecked()) && m_alerts->save(m_store) &&
        m_store.writeInt(kTripRingSecondsKey, m_tripRingSeconds->value()) &&
        m_store.writeFlag(kTripOnAnyAlarmKey, m_tripOnAnyAlarm->isChecked()) && SaveMqttSettings(m_store, mqtt)) {
        const AutostartResult r = ApplyAutostart(s.bAutoStart != 0, ProgramFilePath());
        if (r != AutostartResult::Ok)
            ShowMessageBox(nullptr, AutostartWarningText(r), QString::fromUtf8(kErrorCaption), MsgIcon::Warning);
    } else {
        ShowMessageBox(this, QStringLiteral("Невозможно сохранить настройки. Повторите попытку позже."),
                       QString::fromUtf8(kErrorCaption), MsgIcon::Error);
    }
    accept();
}

void CSettingsDlg::keyPressEvent(QKeyEvent *event)
{
    if (!SwallowEnterAndEscape(event))
        QDialog::keyPressEvent(event);
}
