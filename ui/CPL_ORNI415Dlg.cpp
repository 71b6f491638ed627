#include "CPL_ORNI415Dlg.h"

#include "AboutDlg.h"
#include "BlockDecoder.h"
#include "MotorCommands.h"
#include "ORNI415DLL.h"
#include "ParamWriteCheck.h"
#include "SettingsStore.h"
#include "ProgramPaths.h"
#include "settings/PasswordDlg.h"
#include "settings/SettingsDlg.h"
#include "trips/TripFiles.h"
#include "ui/controls/ColorRef.h"
#include "ui/controls/DialogKeys.h"
#include "ui/controls/Graph.h"
#include "ui/controls/IconButton.h"
#include "ui/controls/MessageBox.h"
#include "ui/controls/Resources.h"
#include "ui/controls/XLabel.h"
#include "ui/controls/XLed.h"
#include "ui/controls/WindowPlacement.h"
#include "ui/controls/XListCtrl.h"
#include "ui/controls/XProgressCtrl.h"

#include <QAbstractItemView>
#include <QFile>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShowEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimerEvent>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <thread>
#include <utility>

namespace {

// How long the connect command is waited for before it goes on in the background.
constexpr std::chrono::minutes kConnectWait{5};

// ---- the form, as tables keyed by the control names --------------------------------

// A row of a group of values: its caption, up to three value labels showing
// the form's text, and a bar beside a single value. A row without values is
// a heading across the group.
struct ValueRow {
    const char *caption;
    std::array<int, 3> values; // 0: none
    const char *initial;
    int bar; // 0: none
};

const ValueRow kCurrentRows[] = {
    {"Действующие значения фазных токов:", {}, nullptr, 0},
    {"Фаза 1:", {ctl::kPhaseCurrent1}, "0.0 А", ctl::kBarCurrent1},
    {"Фаза 2:", {ctl::kPhaseCurrent2}, "0.0 А", ctl::kBarCurrent2},
    {"Фаза 3:", {ctl::kPhaseCurrent3}, "0.0 А", ctl::kBarCurrent3},
    {"Ток обратной последовательности:", {ctl::kNegSeqCurrent}, "0.0 А", ctl::kBarNegSeqCurrent},
    {"Ток нулевой последовательности:", {ctl::kZeroSeqCurrent}, "0.0 А", ctl::kBarZeroSeqCurrent},
    {"Средний ток:", {ctl::kAvgCurrent1, ctl::kAvgCurrent2, ctl::kAvgCurrent3}, "0.0 А", 0},
    {"за время:", {ctl::kAvgTime}, "0 сек", 0},
    {"макс.:", {ctl::kMaxAvgCurrent1, ctl::kMaxAvgCurrent2, ctl::kMaxAvgCurrent3}, "0.0 А", 0},
    {"Пусковой ток двигателя:", {ctl::kStartCurrent}, "0.0 А", 0},
    {"Ток перегрузки:", {ctl::kOverloadCurrent}, "0.0 А", 0},
};

const ValueRow kTimeRows[] = {
    {"Время до АПВ", {ctl::kTimeToRestart}, "Откл.", ctl::kBarTimeToRestart},
    {"Время пуска:", {ctl::kStartTime}, "0 сек", 0},
    {"Время до отключения по перегрузке:", {ctl::kTimeToOverloadTrip}, "Нет", 0},
    {"Время ожидания после отключения по перегрузке:", {ctl::kWaitAfterOverload}, "Нет", 0},
};

const ValueRow kVoltageRows[] = {
    {"Действующие значения фазных напряжений:", {}, nullptr, 0},
    {"Фаза 1:", {ctl::kPhaseVoltage1}, "0 В", ctl::kBarPhaseVoltage1},
    {"Фаза 2:", {ctl::kPhaseVoltage2}, "0 В", ctl::kBarPhaseVoltage2},
    {"Фаза 3:", {ctl::kPhaseVoltage3}, "0 В", ctl::kBarPhaseVoltage3},
    {"AB:", {ctl::kLineVoltageAB}, "0 В", ctl::kBarLineAB},
    {"BC:", {ctl::kLineVoltageBC}, "0 В", ctl::kBarLineBC},
    {"CA:", {ctl::kLineVoltageCA}, "0 В", ctl::kBarLineCA},
    {"Напряжение обратной последовательности:", {ctl::kNegSeqVoltage}, "0 В", ctl::kBarNegSeqVoltage},
    {"Напряжение прямой последовательности:", {ctl::kPosSeqVoltage}, "0 В", 0},
    {"Напряжение нулевой последовательности:", {ctl::kZeroSeqVoltage}, "0 В", 0},
};

const ValueRow kExtraRows[] = {
    {"Температура датчика 1:", {ctl::kTemperature1}, "0 *C", 0},
    {"Температура датчика 2:", {ctl::kTemperature2}, "0 *C", 0},
    {"Токовый вход:", {ctl::kAnalogCurrent}, "0.0 мА", 0},
    {"Аналоговый вход:", {ctl::kAnalogVoltage}, "0.0 В", 0},
    {"Частота сети:", {ctl::kFrequency}, "0.0 Гц", 0},
    {"Сопротивление изоляции:", {ctl::kInsulation}, "0.0 МОм", 0},
};

// An indicator with its on and off pictures (0: a single picture).
struct LedDef {
    int id;
    int on, off;
    int width, height;
    const char *caption; // beside it in its group, or none
};

const LedDef kStateLeds[] = {
    {ctl::kLedRmkup, 134, 133, 16, 16, "РМКУП"},
    {ctl::kLedFunctionRelay, 134, 133, 16, 16, "Функциональное реле"},
    {ctl::kLedMotorRelay, 134, 133, 16, 16, "Реле двигателя"},
};

const LedDef kAlarmLeds[] = {
    {ctl::kLedAlarm, 136, 135, 128, 20, nullptr},
    {ctl::kLedExternalInput, 200, 199, 48, 20, nullptr},
    {ctl::kLedAutoRestart, 171, 172, 48, 20, nullptr},
    {ctl::kLedRemote, 176, 177, 34, 20, nullptr},
};

const LedDef kClockLed = {ctl::kClockPicture, 142, 0, 24, 24, nullptr};

struct TextDef {
    int id;
    const char *text;
};

const TextDef kRelayModes[] = {
    {ctl::kRadioSignalRelay, "реле сигнализации"},
    {ctl::kRadioTimeRelay, "реле времени"},
    {ctl::kRadioStarDelta, "звезда / треугольник"},
};

// Caption, value label and the form's text of the link group.
const ValueRow kLinkRows[] = {
    {"Состояние:", {ctl::kStatusText}, "Отключен", 0},
    {"Скорость:", {ctl::kBaudText}, "0", 0},
    {"Время подключения:", {ctl::kConnectionClock}, "00 : 00 : 00", 0},
};

// Picture buttons: picture, and the name that a tip and a screen reader give.
struct IconButtonDef {
    int id;
    int picture;
    const char *name;
};

const IconButtonDef kResetButton = {ctl::kButtonReset, 201, "Сброс"};
const IconButtonDef kMotorButtons[] = {{ctl::kButtonStart, 178, "ПУСК"}, {ctl::kButtonStop, 179, "СТОП"}};

const TextDef kBottomButtons[] = {
    {ctl::kButtonConnect, "Подключиться"},
    {ctl::kButtonHistory, "База данных"},
    {ctl::kButtonSettings, "Настройки"},
    {ctl::kButtonParameters, "Параметры ОРНИ"},
    {ctl::kButtonJournal, "Журнал аварий ОРНИ"},
    {ctl::kButtonAbout, "О Программе..."},
    {ctl::kButtonExit, "Выход"},
};

struct PowerPair {
    int selector, value;
};
const PowerPair kPowers[] = {
    {ctl::kPowerSelector1, ctl::kPowerText1},
    {ctl::kPowerSelector2, ctl::kPowerText2},
    {ctl::kPowerSelector3, ctl::kPowerText3},
};

// Hidden in the form until a connection shows them.
const int kHiddenInForm[] = {ctl::kButtonStart, ctl::kButtonStop, ctl::kButtonReset};

// Value labels drawn larger than the rest.
const int kLargeValueLabels[] = {ctl::kPhaseCurrent1,  ctl::kPhaseCurrent2, ctl::kPhaseCurrent3, ctl::kNegSeqCurrent,
                                 ctl::kZeroSeqCurrent, ctl::kLineVoltageAB, ctl::kLineVoltageBC, ctl::kLineVoltageCA,
                                 ctl::kPhaseVoltage1,  ctl::kPhaseVoltage2, ctl::kPhaseVoltage3, ctl::kNegSeqVoltage,
                                 ctl::kTimeToRestart};

struct BarSetUp {
    int id, upper, high, low;
};
const BarSetUp kBars[] = {
    {ctl::kBarCurrent1, 6300, 0, 0},       {ctl::kBarCurrent2, 6300, 0, 0},       {ctl::kBarCurrent3, 6300, 0, 0},
    {ctl::kBarNegSeqCurrent, 2000, 0, 0},  {ctl::kBarZeroSeqCurrent, 50, 0, 0},   {ctl::kBarLineAB, 500, 380, 100},
    {ctl::kBarLineBC, 500, 380, 100},      {ctl::kBarLineCA, 500, 380, 100},      {ctl::kBarPhaseVoltage1, 350, 220, 0},
    {ctl::kBarPhaseVoltage2, 350, 220, 0}, {ctl::kBarPhaseVoltage3, 350, 220, 0}, {ctl::kBarNegSeqVoltage, 300, 0, 0},
    {ctl::kBarTimeToRestart, 900, 0, 0},
};

// Controls outside the button row that would not act while a connect command runs:
// the address field, the power selectors and the motor buttons.
const int kHeldWhileConnecting[] = {ctl::kAddressField,   ctl::kPowerSelector1, ctl::kPowerSelector2,
                                    ctl::kPowerSelector3, ctl::kButtonStart,    ctl::kButtonStop,
                                    ctl::kButtonReset};

// Makes the form's controls and keeps each under its number.
class FormParts {
public:
    FormParts(QHash<int, QWidget *> &controls, const QFontMetrics &metrics) : m_controls(controls), m_fm(metrics) {}

    template <typename W>
    W *add(int id, W *w)
    {
        w->setObjectName(QString::number(id));
        m_controls.insert(id, w);
        return w;
    }

    // Long captions wrap so the form stays within a common screen's width.
    QLabel *caption(const QString &text) const
    {
        auto *l = new QLabel(text);
        l->setWordWrap(true);
        // As wide as the text up to a limit, so bars and values do not squeeze
        // captions into a column of single words, and never narrower than its
        // longest word, which would be cut.
        int word = 0;
        for (const QString &w : text.split(QLatin1Char(' ')))
            word = std::max(word, m_fm.horizontalAdvance(w));
        l->setMinimumWidth(std::max(word, std::min(m_fm.horizontalAdvance(text), 100)) + 2);
        l->setMaximumWidth(190);
        return l;
    }

    CXLabel *value(int id, const char *text)
    {
        auto *l = new CXLabel(QString::fromUtf8(text));
        l->setMinimumWidth(64);
        return add(id, l);
    }

    CXProgressCtrl *bar(int id)
    {
        auto *b = new CXProgressCtrl;
        b->setMinimumSize(60, 14);
        return add(id, b);
    }

    CXLed *led(const LedDef &def)
    {
        const QSize size(def.width, def.height);
        auto *l = new CXLed;
        l->setPictures(ResourcePicture(def.on, size), def.off ? ResourcePicture(def.off, size) : QPixmap());
        l->setFixedSize(size);
        return add(def.id, l);
    }

    CIconButton *iconButton(const IconButtonDef &def)
    {
        const QString name = QString::fromUtf8(def.name);
        auto *b = new CIconButton;
        b->setPictures(ResourcePicture(def.picture, QSize(84, 20)));
        b->setToolTip(name);
        b->setAccessibleName(name);
        b->setFixedSize(84, 20);
        return add(def.id, b);
    }

    QPushButton *button(const TextDef &def)
    {
        auto *b = new QPushButton(QString::fromUtf8(def.text));
        b->setAutoDefault(false);
        return add(def.id, b);
    }

    // Caption, values and bar of each row in a grid of three columns.
    void valueRows(QGridLayout *l, std::span<const ValueRow> rows)
    {
        int row = 0;
        for (const ValueRow &r : rows) {
            const QString text = QString::fromUtf8(r.caption);
            const int count = int(std::count_if(r.values.begin(), r.values.end(), [](int id) { return id != 0; }));
            if (count == 0) {
                l->addWidget(new QLabel(text), row++, 0, 1, 3);
                continue;
            }
            l->addWidget(caption(text), row, 0);
            if (count == 1) {
                l->addWidget(value(r.values[0], r.initial), row, 1);
            } else {
                auto *several = new QHBoxLayout;
                several->setSpacing(4);
                for (int i = 0; i < count; ++i) {
                    // Three to a row: room for "88.88 А" each, no more.
                    CXLabel *v = value(r.values[size_t(i)], r.initial);
                    v->setMinimumWidth(std::max(48, m_fm.horizontalAdvance(QStringLiteral("88.88 А")) + 6));
                    several->addWidget(v);
                }
                l->addLayout(several, row, 1, 1, 2);
            }
            if (r.bar)
                l->addWidget(bar(r.bar), row, 2);
            ++row;
        }
    }

    QGroupBox *valueGroup(const QString &title, std::span<const ValueRow> rows)
    {
        auto *g = new QGroupBox(title);
        valueRows(new QGridLayout(g), rows);
        return g;
    }

private:
    QHash<int, QWidget *> &m_controls;
    QFontMetrics m_fm;
};

// ---- one builder per group ----------------------------------------------------------

// The two lines said while a lost link is tried again. Their room is kept
// while they are hidden, and they wrap within the column instead of widening
// it, so the form does not move when an outage begins or ends.
class OutageLabel : public QLabel {
public:
    OutageLabel()
    {
        setWordWrap(true);
        QSizePolicy keep(QSizePolicy::Preferred, QSizePolicy::Fixed);
        keep.setRetainSizeWhenHidden(true);
        setSizePolicy(keep);
    }
    QSize sizeHint() const override { return {0, lines()}; }
    QSize minimumSizeHint() const override { return {0, lines()}; }
    bool hasHeightForWidth() const override { return false; }

private:
    int lines() const { return 2 * fontMetrics().lineSpacing() + 2; }
};

QGroupBox *stateGroup(FormParts &form)
{
    auto *g = new QGroupBox(QStringLiteral("СОСТОЯНИЕ ОРНИ:"));
    auto *l = new QGridLayout(g);
    int row = 0;
    for (const LedDef &led : kStateLeds) {
        l->addWidget(form.led(led), row, 0);
        l->addWidget(form.caption(QString::fromUtf8(led.caption)), row++, 1);
    }
    return g;
}

QGroupBox *relayModeGroup(FormParts &form)
{
    auto *g = new QGroupBox(QStringLiteral("Режим работы функц. реле:"));
    auto *l = new QVBoxLayout(g);
    for (const TextDef &mode : kRelayModes) {
        auto *r = form.add(mode.id, new QRadioButton(QString::fromUtf8(mode.text)));
        // Shows the relay's mode; the user does not choose it.
        r->setAutoExclusive(false);
        r->setAttribute(Qt::WA_TransparentForMouseEvents);
        r->setFocusPolicy(Qt::NoFocus);
        l->addWidget(r);
    }
    return g;
}

QGroupBox *alarmGroup(FormParts &form)
{
    auto *g = new QGroupBox(QStringLiteral("СОСТОЯНИЕ АВАРИИ ОРНИ:"));
    auto *l = new QVBoxLayout(g);
    auto *leds = new QHBoxLayout;
    leds->setSpacing(4);
    for (const LedDef &led : kAlarmLeds)
        leds->addWidget(form.led(led));
    leds->addStretch();
    l->addLayout(leds);
    // On a line of its own: beside the indicators it would make the column
    // too wide for a 1024-pixel screen.
    auto *reset = new QHBoxLayout;
    reset->addStretch();
    reset->addWidget(form.iconButton(kResetButton));
    l->addLayout(reset);
    auto *list = form.add(ctl::kAlarmList, new CXListCtrl);
    // Narrower than its columns' design, so the form fits a 1024-pixel
    // screen: the name column gives way, code, value and time keep their room.
    list->setMinimumSize(280, 150);
    l->addWidget(list);
    return g;
}

QGroupBox *linkGroup(FormParts &form)
{
    auto *g = new QGroupBox(QStringLiteral("СОСТОЯНИЕ СВЯЗИ С ОРНИ:"));
    auto *l = new QGridLayout(g);
    auto *activity = form.add(ctl::kActivityPicture, new QLabel);
    activity->setFixedSize(40, 40);
    l->addWidget(activity, 0, 0, 4, 1);
    int row = 0;
    for (const ValueRow &r : kLinkRows) {
        l->addWidget(form.caption(QString::fromUtf8(r.caption)), row, 1);
        l->addWidget(form.value(r.values[0], r.initial), row++, 2);
    }
    l->addWidget(form.caption(QStringLiteral("Адрес ОРНИ:")), row, 1);
    auto *address = form.add(ctl::kAddressField, new QLineEdit);
    address->setAlignment(Qt::AlignCenter);
    // Modbus unit addresses 1..247: other numbers are refused as letters are,
    // and the address in use stays. Empty is let through for the integer prompt.
    address->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("|[1-9]|[1-9][0-9]|1[0-9][0-9]|2[0-3][0-9]|24[0-7]")), address));
    address->setMaximumWidth(80);
    l->addWidget(address, row++, 2);
    // While a lost link is tried again: when the next attempt comes and how
    // old the values on screen are.
    auto *outage = form.add(ctl::kOutageText, new OutageLabel);
    outage->setVisible(false);
    l->addWidget(outage, row, 0, 1, 3);
    return form.add(ctl::kLinkStateGroup, g);
}

QGroupBox *motorGroup(FormParts &form)
{
    auto *g = new QGroupBox(QStringLiteral("ДВИГАТЕЛЬ"));
    auto *l = new QHBoxLayout(g);
    for (const IconButtonDef &b : kMotorButtons)
        l->addWidget(form.iconButton(b));
    auto *motor = form.add(ctl::kMotorPicture, new QLabel);
    motor->setPixmap(ResourcePicture(175, QSize(40, 32)));
    l->addWidget(motor);
    l->addStretch();
    return g;
}

QGroupBox *heatingGroup(FormParts &form)
{
    auto *g = new QGroupBox;
    auto *l = new QGridLayout(g);
    l->addWidget(form.caption(QStringLiteral("Нагрев:")), 0, 0);
    l->addWidget(form.value(ctl::kHeatingText, "0 %"), 0, 1);
    l->addWidget(form.caption(QStringLiteral("x 5 сек")), 0, 2, Qt::AlignRight);
    auto *chart = form.add(ctl::kHeatingChart, new CGraph);
    chart->setMinimumSize(260, 90);
    l->addWidget(chart, 1, 0, 1, 3);
    return g;
}

QGroupBox *powerGroup(FormParts &form)
{
    auto *g = new QGroupBox(QStringLiteral("МОЩНОСТИ:"));
    g->setProperty("selectors", true);
    auto *l = new QGridLayout(g);
    int row = 0;
    for (const PowerPair &p : kPowers) {
        auto *selector = form.add(p.selector, new QComboBox);
        for (int i = 0; i < kPowerSelectorItems; ++i)
            selector->addItem(QString::fromStdString(PowerSelectorItem(i)));
        // The field may be narrower than the longest power's name; the open
        // list and the tip show it whole.
        selector->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        selector->setMinimumContentsLength(12);
        selector->view()->setMinimumWidth(selector->view()->sizeHintForColumn(0) + 24);
        QObject::connect(selector, &QComboBox::currentTextChanged, selector, &QWidget::setToolTip);
        l->addWidget(selector, row, 0);
        auto *power = form.value(p.value, "0");
        // Room for the longest value, so it is not cut once it arrives.
        power->setMinimumWidth(96);
        l->addWidget(power, row++, 1);
    }
    return g;
}

// Clock and buttons.
void bottomRow(FormParts &form, QHBoxLayout *bottom)
{
    bottom->addWidget(form.led(kClockLed));
    bottom->addWidget(form.value(ctl::kClockText, "00 : 00 : 00 / 00.00.000"));
    bottom->addStretch();
    for (const TextDef &b : kBottomButtons)
        bottom->addWidget(form.button(b));
}

QVBoxLayout *column(std::initializer_list<std::pair<QWidget *, int>> groups)
{
    auto *c = new QVBoxLayout;
    for (auto [group, stretch] : groups)
        c->addWidget(group, stretch);
    return c;
}

QString clockText()
{
    return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("HH : mm : ss / dd.MM.yy"));
}

} // namespace

CCPL_ORNI415Dlg::CCPL_ORNI415Dlg(_tagSTRUCT_SETTINGS &settings, SettingsStore &store)
    : CCPL_ORNI415Dlg(settings, store, Options{})
{
}

CCPL_ORNI415Dlg::CCPL_ORNI415Dlg(_tagSTRUCT_SETTINGS &settings, SettingsStore &store, Options options)
    : m_settings(settings), m_store(store), m_options(std::move(options)),
      m_io(m_options.io ? m_options.io : &LibraryDeviceIo()), m_sink(*this, m_settings)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    ApplyMonitorSettings(m_state, m_settings);
    m_monitor = std::make_unique<Monitor>(m_state, m_sink, m_settings, *m_io,
                                          m_options.link ? *m_options.link : LibraryDeviceLink(), m_options.timing);
    store.loadPdb(m_pdb);
    m_monitor->setAutoReconnect(store.readFlag(kAutoReconnectKey, kAutoReconnectDefault));
    m_eventJournal = std::make_unique<EventJournal>(QFile::encodeName(databaseFolder()).toStdString() + "/events",
                                                    ThisProcessAuthor("CPL_ORNI415-07"));
    m_eventQueue = std::make_unique<EventQueue>(
        10000, [journal = m_eventJournal.get()](const RelayEvent &e, uint64_t) { journal->append(e); });
    m_monitor->readings().subscribe(m_eventQueue.get());
    m_alerts = std::make_unique<EventAlerts>(m_monitor->readings(), store, this, databaseFolder() + "/events");
    m_alerts->addTo(this);
    startTripCapture();
    m_mqttSettings = LoadMqttSettings(store);

    buildForm();
    m_sink.attach(m_controls);
    m_sink.setCloseHandler([this] {
        m_state.connected = 0;
        closeProcedure(false);
    });
    m_sink.setLinkRestoredHandler([this](int before, int after) { linkRestored(before, after); });

    // Initialisation, in the window's order.
    const QIcon icon = ResourceIcon(128);
    setWindowIcon(icon);
    applyTopMost();
    control<QLabel>(ctl::kActivityPicture)->setPixmap(ResourcePicture(pic::kIdle, QSize(40, 40)));
    m_state.connected = 0;
    m_state.activityState = 0;
    m_state.linkWatchdog = 0;
    m_state.connectionSeconds = 0;
    interfaceSetUp();
    fitToContent();
    m_chart->installEventFilter(this);
    m_chart->setMouseTracking(true);
    control<CXLabel>(ctl::kClockText)->setText(clockText());

    // Connected before the recorder starts, so an automatic recording begins
    // with the link up.
    if (m_settings.bAutoConnect) {
        connectCommand();
        if (m_closed) // the link could not be served: the program ends
            return;
    }

    if (m_options.startRecorder)
        startRecorderThread();

    if (m_options.trayIcon && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(ResourceIcon(189), this);
        m_tray->setToolTip(QString::fromUtf8(kTrayInitialTip));
        m_trayPicture = 189;
        m_tray->show();
        m_alerts->addTo(m_tray);
    }

    for (int i = 0; i < 3; ++i) {
        int sel = m_store.readPow(i + 1);
        QSignalBlocker block(m_power[i]);
        m_power[i]->setCurrentIndex(sel >= 0 && sel < kPowerSelectorItems ? sel : -1);
        m_state.powerSelection[size_t(i)] = m_power[i]->currentIndex();
    }
    m_timerId = startTimer(1000);
}

void CCPL_ORNI415Dlg::startTripCapture()
{
    TripCaptureOptions o;
    o.folder = QFile::encodeName(databaseFolder()).toStdString() + "/" + kTripFolderName;
    o.ringSeconds = m_store.readInt(kTripRingSecondsKey, kTripRingSecondsDefault, kTripRingSecondsMin,
                                    kTripRingSecondsMax);
    o.anyAlarm = m_store.readFlag(kTripOnAnyAlarmKey, kTripOnAnyAlarmDefault);
    o.backupFolder = QFile::encodeName(SettingsFolderPath()).toStdString();
    // A capture that could not be written is said on the window's thread; one
    // told after the window has gone is dropped with it.
    o.onDone = [this](const TripCaptureReport &r) {
        if (r.ok)
            return;
        const QString text = QString::fromStdString(r.message);
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                if (!m_closed)
                    ShowMessageBox(this, text, QStringLiteral("Ошибка"), MsgIcon::Error, MsgButtons::Ok);
            },
            Qt::QueuedConnection);
    };
    auto capture = std::make_unique<TripCapture>(std::move(o));
    if (!capture->start())
        return; // the panel goes on without trip records
    m_trips = std::move(capture);
    m_monitor->readings().subscribe(m_trips.get());
}

void CCPL_ORNI415Dlg::stopTripCapture()
{
    if (!m_trips)
        return;
    m_monitor->readings().unsubscribe(m_trips.get());
    m_trips->stop();
    m_trips.reset();
}

CCPL_ORNI415Dlg::~CCPL_ORNI415Dlg()
{
    // A connect command still running works on this window: it ends first.
    m_connectJob.stop();
    if (std::exchange(m_connecting, false)) {
        qApp->removeEventFilter(this);
        m_pendingClose = 0;
    }
    if (!m_closed)
        closeProcedure(false);
    m_alerts.reset();
    m_monitor->readings().unsubscribe(m_eventQueue.get());
    m_eventQueue->stop();
    stopTripCapture();
}

void CCPL_ORNI415Dlg::buildForm()
{
    setWindowTitle(QString::fromStdString(MainWindowTitle(false, 0, 0.0f)));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // A tab stop on the scroll area itself shows nothing; the area still
    // scrolls to whichever control takes the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    outer->setSpacing(0);
    outer->addWidget(m_scroll, 1);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("content"));
    m_scroll->setWidget(m_content);

    FormParts form(m_controls, m_content->fontMetrics());
    auto *grid = new QGridLayout(m_content);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(8);
    // Left: relay state, function relay, alarms, link; middle: currents,
    // times, motor; right: heating, voltages, powers, extras.
    grid->addLayout(
        column({{stateGroup(form), 0}, {relayModeGroup(form), 0}, {alarmGroup(form), 1}, {linkGroup(form), 0}}), 0, 0);
    QVBoxLayout *middle = column({{form.valueGroup(QStringLiteral("ТОК ( Ампер )"), kCurrentRows), 0},
                                  {form.valueGroup(QStringLiteral("ВРЕМЯ ( секунды )"), kTimeRows), 0},
                                  {motorGroup(form), 0}});
    middle->addStretch();
    grid->addLayout(middle, 0, 1);
    QVBoxLayout *right = column({{heatingGroup(form), 0},
                                 {form.valueGroup(QStringLiteral("НАПРЯЖЕНИЕ ( Вольт )"), kVoltageRows), 0},
                                 {powerGroup(form), 0},
                                 {form.valueGroup(QStringLiteral("ДОПОЛНИТЕЛЬНО:"), kExtraRows), 0}});
    right->addStretch();
    grid->addLayout(right, 0, 2);

    // Clock and buttons stay under the scrolled part so the buttons are at
    // hand on a screen too small for the whole form.
    m_bottom = new QWidget;
    m_bottom->setObjectName(QStringLiteral("bottom"));
    auto *bottom = new QHBoxLayout(m_bottom);
    bottom->setContentsMargins(8, 4, 8, 6);
    bottomRow(form, bottom);
    outer->addWidget(m_bottom);

    m_alarmList = control<CXListCtrl>(ctl::kAlarmList);
    m_chart = control<CGraph>(ctl::kHeatingChart);
    m_address = control<QLineEdit>(ctl::kAddressField);
    for (size_t i = 0; i < 3; ++i)
        m_power[i] = control<QComboBox>(kPowers[i].selector);
    control<QPushButton>(ctl::kButtonJournal)->setEnabled(false);
    control<QPushButton>(ctl::kButtonAbout)->setDefault(true);
    connectButtons();

    // Groups packed closely: the whole form should fit a 1024 x 768 screen.
    for (QGroupBox *g : m_content->findChildren<QGroupBox *>()) {
        QLayout *l = g->layout();
        l->setContentsMargins(8, 4, 8, 4);
        if (auto *gl = qobject_cast<QGridLayout *>(l)) {
            gl->setVerticalSpacing(2);
            if (!g->property("selectors").toBool())
                gl->setColumnStretch(0, 1);
        } else {
            l->setSpacing(2);
        }
    }

    for (int id : kHiddenInForm)
        m_controls.value(id)->setVisible(false);
}

void CCPL_ORNI415Dlg::connectButtons()
{
    const std::pair<int, void (CCPL_ORNI415Dlg::*)()> commands[] = {
        {ctl::kButtonConnect, &CCPL_ORNI415Dlg::connectCommand},
        {ctl::kButtonHistory, &CCPL_ORNI415Dlg::openHistory},
        {ctl::kButtonSettings, &CCPL_ORNI415Dlg::openSettings},
        {ctl::kButtonParameters, &CCPL_ORNI415Dlg::openParameters},
        {ctl::kButtonJournal, &CCPL_ORNI415Dlg::openJournal},
        {ctl::kButtonAbout, &CCPL_ORNI415Dlg::openAbout},
    };
    // A lambda takes the member pointer by its own name: clang 14 cannot capture a structured binding.
    for (const auto &entry : commands) {
        const auto command = entry.second;
        connect(control<QAbstractButton>(entry.first), &QAbstractButton::clicked, this,
                [this, command] { (this->*command)(); });
    }
    connect(control<QAbstractButton>(ctl::kButtonExit), &QAbstractButton::clicked, this, [this] { close(); });
    connect(control<QAbstractButton>(ctl::kButtonStart), &QAbstractButton::clicked, this,
            [this] { motorCommand(kMotorStart); });
    connect(control<QAbstractButton>(ctl::kButtonStop), &QAbstractButton::clicked, this,
            [this] { motorCommand(kMotorStop); });
    connect(control<QAbstractButton>(ctl::kButtonReset), &QAbstractButton::clicked, this, [this] { alarmReset(); });
    connect(m_address, &QLineEdit::textEdited, this, [this](const QString &t) { addressEdited(t); });
    for (size_t i = 0; i < 3; ++i)
        connect(m_power[i], &QComboBox::currentIndexChanged, this,
                [this, i](int index) { m_state.powerSelection[i] = index; });
}

// The window's size from its content once the fonts of the set-up are in place.
void CCPL_ORNI415Dlg::fitToContent()
{
    m_content->adjustSize();
    const QSize content = m_content->sizeHint();
    m_scroll->horizontalScrollBar()->setSingleStep(std::max(1, content.width() / 10));
    m_scroll->verticalScrollBar()->setSingleStep(std::max(1, content.height() / 10));
    // A screen smaller than the form gets scroll bars instead of a cut-off window.
    const QSize bottom = m_bottom->sizeHint();
    QSize size(std::max(content.width(), bottom.width()) + 2, content.height() + bottom.height() + 2);
    resize(BoundedToScreen(size, QGuiApplication::primaryScreen()));
}

void CCPL_ORNI415Dlg::interfaceSetUp()
{
    // Alarm list: the stored colours whatever the colour choice says.
    m_alarmList->deleteAllItems();
    m_alarmList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_alarmList->setShowGrid(true);
    {
        QPalette p = m_alarmList->palette();
        p.setColor(QPalette::Base, ColorFromRef(m_settings.clrBack));
        p.setColor(QPalette::Text, ColorFromRef(m_settings.clrParam));
        m_alarmList->setPalette(p);
    }
    if (m_alarmList->columnCount() == 0) {
        m_alarmList->addColumn(QStringLiteral("Наименование"), 210, Qt::AlignLeft);
        m_alarmList->addColumn(QStringLiteral("###"), 40, Qt::AlignCenter);
        m_alarmList->addColumn(QStringLiteral("Значение"), 65, Qt::AlignCenter);
        m_alarmList->addColumn(QStringLiteral("Время"), 65, Qt::AlignCenter);
        // The widths above as proportions, the code, value and time columns
        // wide enough for their longest texts at the font in use.
        QStringList codes, values;
        for (const _tagSTRUCT_ERR_INFO &alarm : dll_nErrInfo)
            codes << QString::fromUtf16(alarm.szCode);
        for (const std::string &text : LongestAlarmValueTexts())
            values << QString::fromStdString(text);
        m_alarmList->setColumnTexts(1, codes);
        m_alarmList->setColumnTexts(2, values);
        m_alarmList->setColumnTexts(3, {QStringLiteral("00:00:00")});
        m_alarmList->setProportionalColumns(true);
    }
    m_state.alarms.edit([](AlarmList::Editor &e) { e.clear(); });

    applyColours();

    control<CXLed>(ctl::kLedAlarm)->setBlinking(true);
    control<CXLed>(ctl::kLedExternalInput)->setBlinking(true);
    for (int id : {ctl::kButtonReset, ctl::kButtonStart, ctl::kButtonStop})
        control<CIconButton>(id)->setBackgroundColor(ColorFromRef(m_settings.clrBack));

    for (const BarSetUp &b : kBars) {
        auto *bar = control<CXProgressCtrl>(b.id);
        bar->setRange(0, b.upper);
        bar->setMarkers(b.high, b.low);
        bar->setPos(0);
    }
    applyBaudText();
    applyAddressField();
}

void CCPL_ORNI415Dlg::applyColours()
{
    QColor back, text, param;
    if (m_settings.bCustomColors) {
        back = ColorFromRef(m_settings.clrBack);
        text = ColorFromRef(m_settings.clrText);
        param = ColorFromRef(m_settings.clrParam);
    } else {
        const QPalette sys = QApplication::palette();
        back = sys.color(QPalette::Button);
        text = sys.color(QPalette::WindowText);
        param = text;
    }
    QPalette p = m_content->palette();
    p.setColor(QPalette::Window, back);
    p.setColor(QPalette::WindowText, text);
    for (QWidget *part : {m_content, m_bottom}) {
        part->setPalette(p);
        part->setAutoFillBackground(true);
    }

    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it) {
        auto *label = qobject_cast<CXLabel *>(it.value());
        if (!label)
            continue;
        label->setColors(it.key() == ctl::kClockText ? text : param, back);
        label->setBold(true);
    }
    for (int id : kLargeValueLabels) {
        auto *label = control<CXLabel>(id);
        label->setFontSize(11);
        // Values change every second without a new layout: room for the
        // widest one keeps a two-digit current from being cut.
        QFont large = label->font();
        large.setPointSize(11);
        large.setBold(true);
        label->setMinimumWidth(std::max(64, QFontMetrics(large).horizontalAdvance(QStringLiteral("00.00 А")) + 8));
    }
    // The link's state keeps room for its longest word in the bold font.
    {
        auto *status = control<CXLabel>(ctl::kStatusText);
        const QFontMetrics fm(status->labelFont());
        int widest = 0;
        for (const char *text : {"Подключен", "Отключен", "Нет связи"})
            widest = std::max(widest, fm.horizontalAdvance(QString::fromUtf8(text)));
        status->setMinimumWidth(widest + 8);
    }
    QPalette edit = m_address->palette();
    edit.setColor(QPalette::Base, back);
    edit.setColor(QPalette::Text, param);
    m_address->setPalette(edit);
}

void CCPL_ORNI415Dlg::applyTopMost()
{
    const bool top = m_settings.bTopMost != 0;
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == top)
        return;
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, top);
    if (wasVisible)
        show();
}

void CCPL_ORNI415Dlg::applyBaudText()
{
    control<CXLabel>(ctl::kBaudText)
        ->setText(m_settings.nBaudIdx == 1 ? QStringLiteral("19200 бит/с") : QStringLiteral("9600 бит/с"));
}

void CCPL_ORNI415Dlg::applyAddressField()
{
    const QString text = QString::number(m_settings.nDevAddr);
    if (m_address->text() != text)
        m_address->setText(text);
}

QString CCPL_ORNI415Dlg::databaseFolder() const
{
    return m_options.databaseFolder.empty() ? DatabaseFolderPath() : QString::fromStdString(m_options.databaseFolder);
}

void CCPL_ORNI415Dlg::startRecorderThread()
{
    if (!m_recorder) {
        RecorderOptions o;
        o.folder = databaseFolder().toStdString();
        o.sample = [this](DayRecord &r) { FillRecordSample(m_state, r); };
        o.settings = [this] { return recorderSettings(); };
        o.sink = &m_sink;
        m_recorder = std::make_unique<Recorder>(std::move(o));
    }
    for (;;) {
        if (m_recorder->start() && m_recorder->waitUntilActive(std::chrono::milliseconds(100)))
            break;
        if (ShowMessageBox(this, QString::fromUtf8(kRecorderThreadFailedText), QStringLiteral("Ошибка"), MsgIcon::Error,
                           MsgButtons::YesNo) != MsgResult::Yes) {
            control<QPushButton>(ctl::kButtonHistory)->setEnabled(false);
            break;
        }
    }
}

void CCPL_ORNI415Dlg::setRecorderSettings(const _tagSTRUCT_PDB &pdb)
{
    std::lock_guard lock(m_pdbMutex);
    m_pdb = pdb;
}

_tagSTRUCT_PDB CCPL_ORNI415Dlg::recorderSettings() const
{
    std::lock_guard lock(m_pdbMutex);
    return m_pdb;
}

void CCPL_ORNI415Dlg::updateTray()
{
    RecorderStatus status = RecorderStatus::NotRunning;
    if (m_recorder && m_recorder->recorderActive()) {
        status = m_recorder->status();
        m_blinkPhase = !m_blinkPhase;
    }
    const RecorderTrayLook look = TrayLookFor(status, m_blinkPhase);
    if (!m_tray)
        return;
    if (look.icon != m_trayPicture) {
        m_tray->setIcon(ResourceIcon(look.icon));
        m_trayPicture = look.icon;
    }
    m_tray->setToolTip(QString::fromUtf8(look.tip));
}

void CCPL_ORNI415Dlg::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId)
        return QWidget::timerEvent(event);
    oneSecondTick();
}

void CCPL_ORNI415Dlg::oneSecondTick()
{
    control<CXLabel>(ctl::kClockText)->setText(clockText());
    if (!m_connecting)
        m_monitor->oneSecondTick();
    followMqtt();
    updateTray();
    drainUpdates();
}

void CCPL_ORNI415Dlg::followMqtt()
{
    const PanelMqttSettings &m = m_mqttSettings;
    MqttConfig c;
    std::string why;
    const bool usable = m.enabled && ParseMqttUrl(m.url, c.url, why);
    c.user = m.user.empty() ? c.url.user : m.user;
    c.password = m.password;
    c.caFile = m.caFile;
    c.root = m.root.empty() ? "orni415" : m.root;
    c.name = RelayTopicName(m.name, m_settings.nDevAddr & 0xFF);
    m_mqtt.follow(usable && !m_closing && m_state.connected.load() != 0, c, m_monitor->readings());
}

void CCPL_ORNI415Dlg::connectCommand()
{
    if (m_connecting)
        return;
    // Opening a link and identifying a silent relay can take seconds: the
    // command runs on a worker while this window keeps painting and ignores
    // input, and its boxes come here through the sink. What would not act is
    // shown disabled, under a busy cursor; the button row is disabled as a
    // whole, so the core's own enabling of its buttons shows afterwards.
    m_connecting = true;
    m_bottom->setEnabled(false);
    for (int id : kHeldWhileConnecting)
        m_controls.value(id)->setEnabled(false);
    setCursor(Qt::WaitCursor);
    qApp->installEventFilter(this);
    m_connectJob.start([monitor = m_monitor.get()](const WorkerJob::Token &) { monitor->connectCommand(); },
                       [this] { connectEnded(); },
                       [this](const std::string &what) {
                           // A close asked meanwhile waits until the box is answered.
                           const int pendingClose = std::exchange(m_pendingClose, 0);
                           connectEnded();
                           ShowMessageBox(this, QString::fromStdString(JobFailureText("при подключении к ОРНИ", what)),
                                          QStringLiteral("Ошибка"), MsgIcon::Error);
                           if (pendingClose)
                               closeProcedure(pendingClose == 1);
                       });
    // Callers see the command done. Its steps are bounded by the link's
    // time-outs and its boxes wait for the user; should it take longer than
    // this, it ends in the background all the same.
    m_connectJob.wait(kConnectWait);
}

void CCPL_ORNI415Dlg::connectEnded()
{
    qApp->removeEventFilter(this);
    m_connecting = false;
    drainUpdates();
    unsetCursor();
    for (int id : kHeldWhileConnecting)
        m_controls.value(id)->setEnabled(true);
    m_bottom->setEnabled(true);
    if (m_pendingClose)
        closeProcedure(std::exchange(m_pendingClose, 0) == 1);
}

void CCPL_ORNI415Dlg::drainUpdates()
{
    m_sink.drainNow();
}

// ---- buttons ----------------------------------------------------------------------

void CCPL_ORNI415Dlg::openAbout()
{
    CAboutDlg dlg(m_settings, this);
    dlg.exec();
}

void CCPL_ORNI415Dlg::openSettings()
{
    if (!GuardAction(m_settings, kAskOpenSettings))
        return;
    SettingsDlgOptions options;
    options.linkInUse = [this] { return m_state.pollingActive.load() != 0; };
    CSettingsDlg dlg(m_settings, m_store, this, options);
    dlg.setMqttStatusSource([this] {
        return m_mqtt.running() ? QString::fromStdString(MqttStatusText(m_mqtt.status()))
               : m_mqttSettings.enabled ? QStringLiteral("MQTT: публикация начнётся при подключении к ОРНИ")
                                        : QString();
    });
    dlg.exec();
    m_mqttSettings = LoadMqttSettings(m_store);
    followMqtt();
    ApplyMonitorSettings(m_state, m_settings);
    m_monitor->setAutoReconnect(m_store.readFlag(kAutoReconnectKey, kAutoReconnectDefault));
    m_alerts->reload();
    if (m_trips) {
        m_trips->setRingSeconds(
            m_store.readInt(kTripRingSecondsKey, kTripRingSecondsDefault, kTripRingSecondsMin, kTripRingSecondsMax));
        m_trips->setAnyAlarm(m_store.readFlag(kTripOnAnyAlarmKey, kTripOnAnyAlarmDefault));
    }
    applyTopMost();
    applyBaudText();
    applyAddressField();
}

void CCPL_ORNI415Dlg::setHistoryOpener(std::function<void()> open, std::function<bool()> shown)
{
    m_openHistory = std::move(open);
    m_historyShown = std::move(shown);
    if (m_openHistory)
        control<QPushButton>(ctl::kButtonHistory)->setEnabled(true);
}

void CCPL_ORNI415Dlg::openHistory()
{
    const bool shown = m_historyShown && m_historyShown();
    if (!shown && !GuardAction(m_settings, kAskOpenDatabase))
        return;
    // A recorder that could not be started, or has ended, gets another start.
    if (m_options.startRecorder && !(m_recorder && m_recorder->recorderActive()))
        startRecorderThread();
    if (m_openHistory)
        m_openHistory();
}

void CCPL_ORNI415Dlg::openParameters()
{
    if (!GuardAction(m_settings, kAskOpenParameters))
        return;
    if (m_openParameters)
        m_openParameters();
}

void CCPL_ORNI415Dlg::openJournal()
{
    if (m_openJournal)
        m_openJournal();
}

bool CCPL_ORNI415Dlg::polledLink() const
{
    return m_state.connected.load() && m_state.pollingActive.load() && !m_state.linkDown.load();
}

void CCPL_ORNI415Dlg::linkRestored(int before, int after)
{
    // A version known before and another one now: another relay or new firmware.
    if (before == 0 || before == after || m_closed)
        return;
    if (m_firmwareChanged)
        m_firmwareChanged(before, after);
    ShowMessageBox(this, FirmwareChangedBox(before, after));
}

void CCPL_ORNI415Dlg::motorCommand(int value)
{
    if (!polledLink()) {
        control<QWidget>(ctl::kButtonStart)->setVisible(false);
        control<QWidget>(ctl::kButtonStop)->setVisible(false);
        control<QWidget>(ctl::kMotorPicture)->setVisible(true);
        return;
    }
    if (ShowMessageBox(this, MotorQuestionFor(value)) != MsgResult::Yes)
        return;
    if (!WriteMotorCommand(*m_io, m_settings, value))
        ShowMessageBox(this, QString::fromUtf8(kCommandWriteFailedText), QStringLiteral("Ошибка"), MsgIcon::Warning);
}

void CCPL_ORNI415Dlg::alarmReset()
{
    m_alerts->acknowledge();
    if (!polledLink()) {
        control<QWidget>(ctl::kButtonReset)->setVisible(false);
        return;
    }
    if (!WriteMotorCommand(*m_io, m_settings, kAlarmReset))
        ShowMessageBox(this, QString::fromUtf8(kCommandWriteFailedText), QStringLiteral("Ошибка"), MsgIcon::Warning);
}

void CCPL_ORNI415Dlg::followRelayLink(int32_t reg, int32_t value)
{
    FollowWrittenLink(m_settings, reg, value);
    ApplyMonitorSettings(m_state, m_settings);
    m_monitor->updateLinkSettings(m_settings);
    applyAddressField();
    applyBaudText();
    // Only the field that followed changes in the store: other in-memory
    // changes wait for the settings window's save.
    _tagSTRUCT_SETTINGS stored;
    m_store.load(stored);
    if (FollowWrittenLink(stored, reg, value) && !m_store.save(stored))
        ShowMessageBox(this, QStringLiteral("Невозможно сохранить настройки. Повторите попытку позже."),
                       QStringLiteral("Ошибка"), MsgIcon::Error);
}

void CCPL_ORNI415Dlg::addressEdited(const QString &text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok) {
        ShowMessageBox(this, QStringLiteral("Введите целое число."), QStringLiteral("CPL_ORNI415"), MsgIcon::Warning);
        return;
    }
    if (n < 1 || n > 247) // the validator lets none through; the low byte of one would reach another relay
        return;
    m_settings.nDevAddr = n;
    m_monitor->updateLinkSettings(m_settings);
}

// ---- window events ----------------------------------------------------------------

bool CCPL_ORNI415Dlg::eventFilter(QObject *watched, QEvent *event)
{
    if (m_connecting) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (auto *w = qobject_cast<QWidget *>(watched); w && w->window() == this)
                return true;
            break;
        default: break;
        }
    }
    if (watched == m_chart && event->type() == QEvent::MouseMove) {
        const auto *me = static_cast<QMouseEvent *>(event);
        heatingTip(m_chart->mapTo(this, me->position().toPoint()));
    }
    return QWidget::eventFilter(watched, event);
}

void CCPL_ORNI415Dlg::heatingTip(const QPoint &windowPos)
{
    if (windowPos == m_lastTipPos)
        return;
    m_lastTipPos = windowPos;
    const int top = m_chart->mapTo(this, QPoint(0, 0)).y();
    const int height = m_chart->height();
    const int d = height + top - windowPos.y() + 4;
    const int scale = height - 30;
    const int percent = scale > 0 ? d * 100 / scale : 0;
    const QString tip = QStringLiteral("Нагрев - %1%").arg(percent);
    m_chart->setToolTip(tip);
    QToolTip::showText(m_chart->mapToGlobal(m_chart->mapFrom(this, windowPos)), tip, m_chart);
}

void CCPL_ORNI415Dlg::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The keyboard starts on what the user does first on opening.
    if (!m_focusPlaced) {
        m_focusPlaced = true;
        if (QWidget *connectButton = m_controls.value(ctl::kButtonConnect))
            connectButton->setFocus(Qt::OtherFocusReason);
    }
}

void CCPL_ORNI415Dlg::keyPressEvent(QKeyEvent *event)
{
    if (SwallowEnterAndEscape(event))
        return;
    if (event->key() == Qt::Key_F1) {
        event->accept();
        openAbout();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CCPL_ORNI415Dlg::closeEvent(QCloseEvent *event)
{
    if (m_closed || closeProcedure(true))
        event->accept();
    else
        event->ignore();
}

bool CCPL_ORNI415Dlg::closeProcedure(bool ask)
{
    if (m_closed)
        return true;
    if (m_closing) {
        // A close that must not ask, while the question waits, overrides its answer.
        if (!ask)
            m_pendingClose = 2;
        return false;
    }
    if (m_connecting) {
        // Closes once the connect command in progress has ended; a close that
        // must not ask wins over one that may.
        m_pendingClose = std::max(m_pendingClose, ask ? 1 : 2);
        return false;
    }
    m_closing = true;
    // Recording stops first so that the day file is filed whatever follows.
    if (m_recorder)
        m_recorder->stop(std::chrono::seconds(10));

    if (m_state.connected.load()) {
        if (ask &&
            ShowMessageBox(this,
                           QStringLiteral("Внимание: ОРНИ подключен, вы действительно хотите выйти и "
                                          "разорвать соединение?"),
                           QStringLiteral("Внимание"), MsgIcon::Warning, MsgButtons::YesNo) != MsgResult::Yes &&
            std::exchange(m_pendingClose, 0) != 2) {
            m_closing = false;
            return false;
        }
        m_pendingClose = 0;
        m_monitor->connectCommand();
    }
    m_mqtt.stop();
    m_monitor->stopPolling();
    m_monitor->waitPollingStopped(std::chrono::seconds(5));
    drainUpdates();
    if (m_recorder)
        m_recorder->shutdown(std::chrono::seconds(10));
    stopTripCapture(); // a capture under way is written with what it has

    if (m_timerId)
        killTimer(std::exchange(m_timerId, 0));
    for (int i = 0; i < 3; ++i)
        m_store.writePow(i + 1, m_power[i]->currentIndex());
    if (m_tray)
        m_tray->hide();
    m_closed = true;
    m_closing = false;
    hide();
    emit closed();
    return true;
}
