#include "MainWindow.h"

#include "AboutDlg.h"
#include "BlockDecoder.h"
#include "CoreBoxes.h"
#include "MotorCommands.h"
#include "ORNI415DLL.h"
#include "SettingsStore.h"
#include "ProgramPaths.h"
#include "settings/PasswordDlg.h"
#include "settings/SettingsDlg.h"
#include "ui/controls/ColorRef.h"
#include "ui/controls/DialogKeys.h"
#include "ui/controls/Graph.h"
#include "ui/controls/IconButton.h"
#include "ui/controls/Resources.h"
#include "ui/controls/XLabel.h"
#include "ui/controls/XLed.h"
#include "ui/controls/WindowPlacement.h"
#include "ui/controls/XListCtrl.h"
#include "ui/controls/XProgressCtrl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QEventLoop>
#include <QGraphicsColorizeEffect>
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
#include <QThread>
#include <QTimerEvent>
#include <QToolTip>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

namespace {

const QString kBaseTitle = QStringLiteral("Панель Управления ОРНИ-415-07");
const QString kClockFormat = QStringLiteral("HH : mm : ss / dd.MM.yy");

const char *const kPowerItems[15] = {
    "Полная мощность", "Активная мощность", "Реактивная мощность",
    "Фаза 1 Полная мощность", "Фаза 2 Полная мощность", "Фаза 3 Полная мощность",
    "Фаза 1 Активная мощность", "Фаза 2 Активная мощность", "Фаза 3 Активная мощность",
    "Фаза 1 Реактивная мощность", "Фаза 2 Реактивная мощность", "Фаза 3 Реактивная мощность",
    "Фаза 1 Косинус Фи", "Фаза 2 Косинус Фи", "Фаза 3 Косинус Фи",
};

// Value labels drawn larger than the rest.
const int kLargeValueLabels[] = {1061, 1062, 1063, 1074, 1064, 1075, 1076, 1077,
                                 1083, 1084, 1085, 1087, 1088};

struct BarSetUp {
    int id, upper, high, low;
};
const BarSetUp kBars[] = {
    {1035, 6300, 0, 0}, {1036, 6300, 0, 0}, {1037, 6300, 0, 0}, {1039, 2000, 0, 0},
    {1038, 50, 0, 0},   {1040, 500, 380, 100}, {1041, 500, 380, 100}, {1042, 500, 380, 100},
    {1044, 350, 220, 0}, {1052, 350, 220, 0}, {1053, 350, 220, 0}, {1043, 300, 0, 0},
    {1045, 900, 0, 0},
};

// Controls outside the button row that would not act while a connect command runs:
// the address field, the power selectors and the motor buttons.
const int kHeldWhileConnecting[] = {1048, 1154, 1155, 1156, 1104, 1163, 1105};

QString clockText()
{
    return QLocale::c().toString(QDateTime::currentDateTime(), kClockFormat);
}

} // namespace

CCPL_ORNI415Dlg::CCPL_ORNI415Dlg(_tagSTRUCT_SETTINGS &settings, SettingsStore &store)
    : CCPL_ORNI415Dlg(settings, store, Options{})
{
}

CCPL_ORNI415Dlg::CCPL_ORNI415Dlg(_tagSTRUCT_SETTINGS &settings, SettingsStore &store, Options options)
    : m_settings(settings), m_store(store), m_options(std::move(options)),
      m_io(m_options.io ? m_options.io : &LibraryDeviceIo())
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    ApplyMonitorSettings(m_state, m_settings);
    m_monitor = std::make_unique<Monitor>(m_state, *this, m_settings, *m_io,
                                          m_options.link ? *m_options.link : LibraryDeviceLink(),
                                          m_options.timing);
    store.loadPdb(m_pdb);
    store.loadExtras(m_extras);
    m_monitor->setAutoReconnect(m_extras.bAutoReconnect != 0);

    buildForm();

    // Initialisation, in the window's order.
    const QIcon icon = ResourceIcon(128);
    setWindowIcon(icon);
    applyTopMost();
    control<QLabel>(1082)->setPixmap(ResourcePicture(pic::kIdle, QSize(40, 40)));
    m_state.connected = 0;
    m_state.activityState = 0;
    m_state.linkWatchdog = 0;
    m_state.connectionSeconds = 0;
    interfaceSetUp();
    fitToContent();
    m_chart->installEventFilter(this);
    m_chart->setMouseTracking(true);
    control<CXLabel>(1060)->setText(clockText());

    // Connected before the recorder starts, so an automatic recording begins
    // with the link up.
    if (m_settings.bAutoConnect) {
        connectCommand();
        if (m_closed)  // the link could not be served: the program ends
            return;
    }

    if (m_options.startRecorder)
        startRecorderThread();

    if (m_options.trayIcon && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(ResourceIcon(189), this);
        m_tray->setToolTip(QString::fromUtf8(kTrayInitialTip));
        m_trayPicture = 189;
        m_tray->show();
    }

    for (int i = 0; i < 3; ++i) {
        int sel = m_store.readPow(i + 1);
        QSignalBlocker block(m_power[i]);
        m_power[i]->setCurrentIndex(sel >= 0 && sel < 15 ? sel : -1);
        m_state.powerSelection[size_t(i)] = m_power[i]->currentIndex();
    }
    m_timerId = startTimer(1000);
}

CCPL_ORNI415Dlg::~CCPL_ORNI415Dlg()
{
    if (!m_closed)
        closeProcedure(false);
}

void CCPL_ORNI415Dlg::buildForm()
{
    QWidget::setWindowTitle(kBaseTitle);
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

    auto reg = [this](int id, QWidget *w) {
        w->setObjectName(QString::number(id));
        m_controls.insert(id, w);
        return w;
    };
    // Long captions wrap so the form stays within a common screen's width.
    auto caption = [this](const QString &text) {
        auto *l = new QLabel(text);
        l->setWordWrap(true);
        // As wide as the text up to a limit, so bars and values do not squeeze
        // captions into a column of single words, and never narrower than its
        // longest word, which would be cut.
        const QFontMetrics fm = m_content->fontMetrics();
        int word = 0;
        for (const QString &w : text.split(QLatin1Char(' ')))
            word = std::max(word, fm.horizontalAdvance(w));
        l->setMinimumWidth(std::max(word, std::min(fm.horizontalAdvance(text), 130)) + 2);
        l->setMaximumWidth(190);
        return l;
    };
    auto value = [&](int id, const QString &text) {
        auto *l = new CXLabel(text);
        l->setMinimumWidth(64);
        reg(id, l);
        return l;
    };
    auto bar = [&](int id) {
        auto *b = new CXProgressCtrl;
        b->setMinimumSize(80, 14);
        reg(id, b);
        return b;
    };
    auto led = [&](int id, int on, int off, QSize size) {
        auto *l = new CXLed;
        l->setPictures(ResourcePicture(on, size), off ? ResourcePicture(off, size) : QPixmap());
        l->setFixedSize(size);
        reg(id, l);
        return l;
    };
    auto iconButton = [&](int id, int picture, const QString &text) {
        auto *b = new CIconButton;
        b->setPictures(ResourcePicture(picture, QSize(84, 20)));
        b->setToolTip(text);
        b->setAccessibleName(text);
        b->setFixedSize(84, 20);
        reg(id, b);
        return b;
    };
    auto button = [&](int id, const QString &text) {
        auto *b = new QPushButton(text);
        b->setAutoDefault(false);
        reg(id, b);
        return b;
    };

    auto *grid = new QGridLayout(m_content);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(8);

    // Left column: relay state, function relay, alarms, link.
    auto *left = new QVBoxLayout;
    {
        auto *g = new QGroupBox(QStringLiteral("СОСТОЯНИЕ ОРНИ:"));
        auto *l = new QGridLayout(g);
        const std::pair<int, const char *> leds[] = {
            {1056, "РМКУП"}, {1058, "Функциональное реле"}, {1057, "Реле двигателя"}};
        int row = 0;
        for (auto [id, text] : leds) {
            l->addWidget(led(id, 134, 133, QSize(16, 16)), row, 0);
            l->addWidget(caption(QString::fromUtf8(text)), row++, 1);
        }
        left->addWidget(g);
    }
    {
        auto *g = new QGroupBox(QStringLiteral("Режим работы функц. реле:"));
        auto *l = new QVBoxLayout(g);
        const std::pair<int, const char *> radios[] = {
            {1016, "реле сигнализации"}, {1017, "реле времени"}, {1047, "звезда / треугольник"}};
        for (auto [id, text] : radios) {
            auto *r = new QRadioButton(QString::fromUtf8(text));
            r->setAutoExclusive(false);
            r->setAttribute(Qt::WA_TransparentForMouseEvents);
            r->setFocusPolicy(Qt::NoFocus);
            reg(id, r);
            l->addWidget(r);
        }
        left->addWidget(g);
    }
    {
        auto *g = new QGroupBox(QStringLiteral("СОСТОЯНИЕ АВАРИИ ОРНИ:"));
        auto *l = new QVBoxLayout(g);
        auto *leds = new QHBoxLayout;
        leds->addWidget(led(1059, 136, 135, QSize(128, 20)));
        leds->addWidget(led(1160, 200, 199, QSize(48, 20)));
        leds->addWidget(led(1152, 171, 172, QSize(48, 20)));
        leds->addWidget(led(1153, 176, 177, QSize(34, 20)));
        leds->addStretch();
        leds->addWidget(iconButton(1105, 201, QStringLiteral("Сброс")));
        l->addLayout(leds);
        m_alarmList = new CXListCtrl;
        reg(1046, m_alarmList);
        m_alarmList->setMinimumSize(384, 150);
        l->addWidget(m_alarmList);
        left->addWidget(g, 1);
    }
    {
        auto *g = new QGroupBox(QStringLiteral("СОСТОЯНИЕ СВЯЗИ С ОРНИ:"));
        auto *l = new QGridLayout(g);
        auto *activity = new QLabel;
        activity->setFixedSize(40, 40);
        reg(1082, activity);
        l->addWidget(activity, 0, 0, 4, 1);
        l->addWidget(caption(QStringLiteral("Состояние:")), 0, 1);
        l->addWidget(value(1081, QStringLiteral("Отключен")), 0, 2);
        l->addWidget(caption(QStringLiteral("Скорость:")), 1, 1);
        l->addWidget(value(1080, QStringLiteral("0")), 1, 2);
        l->addWidget(caption(QStringLiteral("Время подключения:")), 2, 1);
        l->addWidget(value(1079, QStringLiteral("00 : 00 : 00")), 2, 2);
        l->addWidget(caption(QStringLiteral("Адрес ОРНИ:")), 3, 1);
        m_address = new QLineEdit;
        m_address->setAlignment(Qt::AlignCenter);
        m_address->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")),
                                                                m_address));
        m_address->setMaximumWidth(80);
        reg(1048, m_address);
        l->addWidget(m_address, 3, 2);
        // While a lost link is tried again: when the next attempt comes and
        // how old the values on screen are.
        auto *outage = new QLabel;
        outage->setWordWrap(true);
        outage->setVisible(false);
        reg(ctl::kOutageText, outage);
        l->addWidget(outage, 4, 0, 1, 3);
        reg(ctl::kLinkStateGroup, g);
        left->addWidget(g);
    }
    grid->addLayout(left, 0, 0);

    // Middle column: currents, times, motor.
    auto *middle = new QVBoxLayout;
    {
        auto *g = new QGroupBox(QStringLiteral("ТОК ( Ампер )"));
        auto *l = new QGridLayout(g);
        int row = 0;
        l->addWidget(new QLabel(QStringLiteral("Действующие значения фазных токов:")), row++, 0, 1, 3);
        const int currents[3][2] = {{1061, 1035}, {1062, 1036}, {1063, 1037}};
        for (int i = 0; i < 3; ++i) {
            l->addWidget(caption(QStringLiteral("Фаза %1:").arg(i + 1)), row, 0);
            l->addWidget(value(currents[i][0], QStringLiteral("0.0 А")), row, 1);
            l->addWidget(bar(currents[i][1]), row++, 2);
        }
        l->addWidget(caption(QStringLiteral("Ток обратной последовательности:")), row, 0);
        l->addWidget(value(1074, QStringLiteral("0.0 А")), row, 1);
        l->addWidget(bar(1039), row++, 2);
        l->addWidget(caption(QStringLiteral("Ток нулевой последовательности:")), row, 0);
        l->addWidget(value(1064, QStringLiteral("0.0 А")), row, 1);
        l->addWidget(bar(1038), row++, 2);
        l->addWidget(caption(QStringLiteral("Средний ток:")), row, 0);
        auto *avg = new QHBoxLayout;
        for (int id : {1065, 1066, 1067})
            avg->addWidget(value(id, QStringLiteral("0.0 А")));
        l->addLayout(avg, row++, 1, 1, 2);
        l->addWidget(caption(QStringLiteral("за время:")), row, 0);
        l->addWidget(value(1068, QStringLiteral("0 сек")), row++, 1);
        l->addWidget(caption(QStringLiteral("макс.:")), row, 0);
        auto *mx = new QHBoxLayout;
        for (int id : {1069, 1070, 1071})
            mx->addWidget(value(id, QStringLiteral("0.0 А")));
        l->addLayout(mx, row++, 1, 1, 2);
        l->addWidget(caption(QStringLiteral("Пусковой ток двигателя:")), row, 0);
        l->addWidget(value(1072, QStringLiteral("0.0 А")), row++, 1);
        l->addWidget(caption(QStringLiteral("Ток перегрузки:")), row, 0);
        l->addWidget(value(1073, QStringLiteral("0.0 А")), row++, 1);
        middle->addWidget(g);
    }
    {
        auto *g = new QGroupBox(QStringLiteral("ВРЕМЯ ( секунды )"));
        auto *l = new QGridLayout(g);
        l->addWidget(caption(QStringLiteral("Время до АПВ")), 0, 0);
        l->addWidget(value(1088, QStringLiteral("Откл.")), 0, 1);
        l->addWidget(bar(1045), 0, 2);
        l->addWidget(caption(QStringLiteral("Время пуска:")), 1, 0);
        l->addWidget(value(1089, QStringLiteral("0 сек")), 1, 1);
        l->addWidget(caption(QStringLiteral("Время до отключения по перегрузке:")), 2, 0);
        l->addWidget(value(1090, QStringLiteral("Нет")), 2, 1);
        l->addWidget(caption(QStringLiteral("Время ожидания после отключения по перегрузке:")), 3, 0);
        l->addWidget(value(1091, QStringLiteral("Нет")), 3, 1);
        middle->addWidget(g);
    }
    {
        auto *g = new QGroupBox(QStringLiteral("ДВИГАТЕЛЬ"));
        auto *l = new QHBoxLayout(g);
        l->addWidget(iconButton(1104, 178, QStringLiteral("ПУСК")));
        l->addWidget(iconButton(1163, 179, QStringLiteral("СТОП")));
        auto *motor = new QLabel;
        motor->setPixmap(ResourcePicture(175, QSize(40, 32)));
        reg(1165, motor);
        l->addWidget(motor);
        l->addStretch();
        middle->addWidget(g);
    }
    middle->addStretch();
    grid->addLayout(middle, 0, 1);

    // Right column: heating, voltages, powers, extras.
    auto *right = new QVBoxLayout;
    {
        auto *g = new QGroupBox;
        auto *l = new QGridLayout(g);
        l->addWidget(caption(QStringLiteral("Нагрев:")), 0, 0);
        l->addWidget(value(1101, QStringLiteral("0 %")), 0, 1);
        l->addWidget(caption(QStringLiteral("x 5 сек")), 0, 2, Qt::AlignRight);
        m_chart = new CGraph;
        m_chart->setMinimumSize(260, 90);
        reg(1100, m_chart);
        l->addWidget(m_chart, 1, 0, 1, 3);
        right->addWidget(g);
    }
    {
        auto *g = new QGroupBox(QStringLiteral("НАПРЯЖЕНИЕ ( Вольт )"));
        auto *l = new QGridLayout(g);
        int row = 0;
        l->addWidget(new QLabel(QStringLiteral("Действующие значения фазных напряжений:")), row++, 0, 1, 3);
        const int phases[3][2] = {{1083, 1044}, {1084, 1052}, {1085, 1053}};
        for (int i = 0; i < 3; ++i) {
            l->addWidget(caption(QStringLiteral("Фаза %1:").arg(i + 1)), row, 0);
            l->addWidget(value(phases[i][0], QStringLiteral("0 В")), row, 1);
            l->addWidget(bar(phases[i][1]), row++, 2);
        }
        const std::tuple<int, int, const char *> lines[3] = {
            {1075, 1040, "AB:"}, {1076, 1041, "BC:"}, {1077, 1042, "CA:"}};
        for (auto [id, barId, text] : lines) {
            l->addWidget(caption(QString::fromUtf8(text)), row, 0);
            l->addWidget(value(id, QStringLiteral("0 В")), row, 1);
            l->addWidget(bar(barId), row++, 2);
        }
        l->addWidget(caption(QStringLiteral("Напряжение обратной последовательности:")), row, 0);
        l->addWidget(value(1087, QStringLiteral("0 В")), row, 1);
        l->addWidget(bar(1043), row++, 2);
        l->addWidget(caption(QStringLiteral("Напряжение прямой последовательности:")), row, 0);
        l->addWidget(value(1086, QStringLiteral("0 В")), row++, 1);
        l->addWidget(caption(QStringLiteral("Напряжение нулевой последовательности:")), row, 0);
        l->addWidget(value(1078, QStringLiteral("0 В")), row++, 1);
        right->addWidget(g);
    }
    {
        auto *g = new QGroupBox(QStringLiteral("МОЩНОСТИ:"));
        g->setProperty("selectors", true);
        auto *l = new QGridLayout(g);
        const int ids[3][2] = {{1154, 1157}, {1155, 1158}, {1156, 1159}};
        for (int i = 0; i < 3; ++i) {
            m_power[i] = new QComboBox;
            for (const char *item : kPowerItems)
                m_power[i]->addItem(QString::fromUtf8(item));
            reg(ids[i][0], m_power[i]);
            l->addWidget(m_power[i], i, 0);
            auto *power = value(ids[i][1], QStringLiteral("0"));
            // Room for the longest value, so it is not cut once it arrives.
            power->setMinimumWidth(96);
            l->addWidget(power, i, 1);
            connect(m_power[i], &QComboBox::currentIndexChanged, this,
                    [this, i](int index) { m_state.powerSelection[size_t(i)] = index; });
        }
        right->addWidget(g);
    }
    {
        auto *g = new QGroupBox(QStringLiteral("ДОПОЛНИТЕЛЬНО:"));
        auto *l = new QGridLayout(g);
        const std::tuple<int, const char *, const char *> extras[6] = {
            {1092, "Температура датчика 1:", "0 *C"}, {1093, "Температура датчика 2:", "0 *C"},
            {1094, "Токовый вход:", "0.0 мА"},        {1095, "Аналоговый вход:", "0.0 В"},
            {1096, "Частота сети:", "0.0 Гц"},        {1097, "Сопротивление изоляции:", "0.0 МОм"}};
        int row = 0;
        for (auto [id, text, initial] : extras) {
            l->addWidget(caption(QString::fromUtf8(text)), row, 0);
            l->addWidget(value(id, QString::fromUtf8(initial)), row++, 1);
        }
        right->addWidget(g);
    }
    right->addStretch();
    grid->addLayout(right, 0, 2);

    // Bottom row: clock and buttons. It stays under the scrolled part so the
    // buttons are at hand on a screen too small for the whole form.
    m_bottom = new QWidget;
    m_bottom->setObjectName(QStringLiteral("bottom"));
    auto *bottom = new QHBoxLayout(m_bottom);
    bottom->setContentsMargins(8, 4, 8, 6);
    bottom->addWidget(led(1123, 142, 0, QSize(24, 24)));
    bottom->addWidget(value(1060, QStringLiteral("00 : 00 : 00 / 00.00.000")));
    bottom->addStretch();
    auto *connectButton = button(1051, QStringLiteral("Подключиться"));
    auto *historyButton = button(1117, QStringLiteral("База данных"));
    auto *settingsButton = button(1000, QStringLiteral("Настройки"));
    auto *paramsButton = button(1001, QStringLiteral("Параметры ОРНИ"));
    auto *journalButton = button(1166, QStringLiteral("Журнал аварий ОРНИ"));
    auto *aboutButton = button(1050, QStringLiteral("О Программе..."));
    auto *exitButton = button(1049, QStringLiteral("Выход"));
    journalButton->setEnabled(false);
    aboutButton->setDefault(true);
    for (QPushButton *b : {connectButton, historyButton, settingsButton, paramsButton, journalButton,
                           aboutButton, exitButton})
        bottom->addWidget(b);
    outer->addWidget(m_bottom);

    connect(connectButton, &QPushButton::clicked, this, [this] { connectCommand(); });
    connect(historyButton, &QPushButton::clicked, this, [this] { openHistory(); });
    connect(settingsButton, &QPushButton::clicked, this, [this] { openSettings(); });
    connect(paramsButton, &QPushButton::clicked, this, [this] { openParameters(); });
    connect(journalButton, &QPushButton::clicked, this, [this] { openJournal(); });
    connect(aboutButton, &QPushButton::clicked, this, [this] { openAbout(); });
    connect(exitButton, &QPushButton::clicked, this, [this] { close(); });
    connect(control<CIconButton>(1104), &QAbstractButton::clicked, this, [this] { motorCommand(kMotorStart); });
    connect(control<CIconButton>(1163), &QAbstractButton::clicked, this, [this] { motorCommand(kMotorStop); });
    connect(control<CIconButton>(1105), &QAbstractButton::clicked, this, [this] { alarmReset(); });
    connect(m_address, &QLineEdit::textEdited, this, [this](const QString &t) { addressEdited(t); });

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

    // Hidden in the form until a connection shows them.
    for (int id : {1104, 1163, 1105})
        m_controls.value(id)->setVisible(false);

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

    control<CXLed>(1059)->setBlinking(true);
    control<CXLed>(1160)->setBlinking(true);
    for (int id : {1105, 1104, 1163})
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

    m_backColour = back;
    m_paramColour = param;
    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it) {
        auto *label = qobject_cast<CXLabel *>(it.value());
        if (!label)
            continue;
        label->setColors(it.key() == 1060 ? text : param, back);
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
    control<CXLabel>(1080)->setText(m_settings.nBaudIdx == 1 ? QStringLiteral("19200 бит/с")
                                                             : QStringLiteral("9600 бит/с"));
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
        o.sink = this;
        m_recorder = std::make_unique<Recorder>(std::move(o));
    }
    for (;;) {
        if (m_recorder->start() && m_recorder->waitUntilActive(std::chrono::milliseconds(100)))
            break;
        if (ShowCoreBox(this, QString::fromUtf8(kRecorderThreadFailedText), QStringLiteral("Ошибка"),
                        MsgIcon::Error, MsgButtons::YesNo) != MsgResult::Yes) {
            control<QPushButton>(1117)->setEnabled(false);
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

void CCPL_ORNI415Dlg::recorderFailed(const RecorderReport &report)
{
    const QString text = QString::fromUtf8(report.text);
    const QString caption = QString::fromUtf8(report.caption);
    const bool ends = report.recorderEnds;
    QPointer<CCPL_ORNI415Dlg> self(this);
    QMetaObject::invokeMethod(this, [self, text, caption, ends] {
        if (!self)
            return;
        if (ends)
            self->control<QPushButton>(1117)->setEnabled(false);
        MessageBoxRequest r;
        r.text = text.toStdString();
        r.caption = caption.toStdString();
        r.icon = MsgIcon::Error;
        r.ownedByWindow = false;
        ShowCoreBox(nullptr, r, true);
    }, Qt::QueuedConnection);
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
    control<CXLabel>(1060)->setText(clockText());
    if (!m_connecting)
        m_monitor->oneSecondTick();
    updateTray();
    drainUpdates();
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
    QEventLoop loop;
    std::thread worker([this, &loop] {
        m_monitor->connectCommand();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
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

// ---- display sink ---------------------------------------------------------------

void CCPL_ORNI415Dlg::post(DisplayOp op)
{
    if (m_updates.push(std::move(op)))
        QMetaObject::invokeMethod(this, &CCPL_ORNI415Dlg::drainUpdates, Qt::QueuedConnection);
}

void CCPL_ORNI415Dlg::drainUpdates()
{
    for (const DisplayOp &op : m_updates.takeAll())
        apply(op);
}

void CCPL_ORNI415Dlg::setText(int control, const std::string &utf8)
{
    post({DisplayOp::Text, control, 0, 0, 0, utf8, {}});
}
void CCPL_ORNI415Dlg::setBarPosition(int control, int position)
{
    post({DisplayOp::BarPosition, control, position, 0, 0, {}, {}});
}
void CCPL_ORNI415Dlg::setBarRange(int control, int lower, int upper)
{
    post({DisplayOp::BarRange, control, lower, upper, 0, {}, {}});
}
void CCPL_ORNI415Dlg::setBarMarkers(int control, int high, int low)
{
    post({DisplayOp::BarMarkers, control, high, low, 0, {}, {}});
}
void CCPL_ORNI415Dlg::setIndicator(int control, bool on)
{
    post({DisplayOp::Indicator, control, on ? 1 : 0, 0, 0, {}, {}});
}
void CCPL_ORNI415Dlg::setChecked(int control, bool checked)
{
    post({DisplayOp::Checked, control, checked ? 1 : 0, 0, 0, {}, {}});
}
void CCPL_ORNI415Dlg::setVisible(int control, bool visible)
{
    post({DisplayOp::Visible, control, visible ? 1 : 0, 0, 0, {}, {}});
}
void CCPL_ORNI415Dlg::setEnabled(int control, bool enabled)
{
    post({DisplayOp::Enabled, control, enabled ? 1 : 0, 0, 0, {}, {}});
}
void CCPL_ORNI415Dlg::setPicture(int control, int pictureId)
{
    post({DisplayOp::Picture, control, pictureId, 0, 0, {}, {}});
}
void CCPL_ORNI415Dlg::setWindowTitle(const std::string &utf8)
{
    post({DisplayOp::Title, 0, 0, 0, 0, utf8, {}});
}
void CCPL_ORNI415Dlg::setChartLevel(int control, uint32_t level)
{
    post({DisplayOp::ChartLevel, control, 0, 0, level, {}, {}});
}
void CCPL_ORNI415Dlg::alarmInsertTop(int itemData, const std::string &name, const std::string &code)
{
    post({DisplayOp::AlarmInsertTop, itemData, 0, 0, 0, name, code});
}
void CCPL_ORNI415Dlg::alarmSetText(int itemData, int column, const std::string &utf8)
{
    post({DisplayOp::AlarmSetText, itemData, column, 0, 0, utf8, {}});
}
void CCPL_ORNI415Dlg::alarmDeleteRows(int itemData)
{
    post({DisplayOp::AlarmDeleteRows, itemData, 0, 0, 0, {}, {}});
}
void CCPL_ORNI415Dlg::alarmClear()
{
    post({DisplayOp::AlarmClear, 0, 0, 0, 0, {}, {}});
}
void CCPL_ORNI415Dlg::resetChart(int control)
{
    post({DisplayOp::ChartReset, control, 0, 0, 0, {}, {}});
}
void CCPL_ORNI415Dlg::setChartRunning(int control, bool running)
{
    post({DisplayOp::ChartRunning, control, running ? 1 : 0, 0, 0, {}, {}});
}
void CCPL_ORNI415Dlg::setFocus(int control)
{
    post({DisplayOp::Focus, control, 0, 0, 0, {}, {}});
}
void CCPL_ORNI415Dlg::closeMainWindow()
{
    post({DisplayOp::Close, 0, 0, 0, 0, {}, {}});
}
void CCPL_ORNI415Dlg::setValuesStale(bool stale)
{
    post({DisplayOp::Stale, 0, stale ? 1 : 0, 0, 0, {}, {}});
}
void CCPL_ORNI415Dlg::setToolTip(int control, const std::string &utf8)
{
    post({DisplayOp::ToolTip, control, 0, 0, 0, utf8, {}});
}
void CCPL_ORNI415Dlg::linkRestored(const LinkOutage &outage)
{
    post({DisplayOp::LinkRestored, 0, outage.firmwareBefore, outage.firmwareAfter, 0, {}, {}});
}

MsgResult CCPL_ORNI415Dlg::messageBox(const MessageBoxRequest &request)
{
    if (QThread::currentThread() == thread())
        drainUpdates();
    return ShowCoreBox(this, request);
}

bool CCPL_ORNI415Dlg::askPassword(int askBit)
{
    if (QThread::currentThread() != thread()) {
        bool ok = false;
        QMetaObject::invokeMethod(this, [&] { ok = GuardAction(m_settings, askBit); },
                                  Qt::BlockingQueuedConnection);
        return ok;
    }
    return GuardAction(m_settings, askBit);
}

void CCPL_ORNI415Dlg::serviceWhileWaiting()
{
    if (QThread::currentThread() == thread())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CCPL_ORNI415Dlg::apply(const DisplayOp &op)
{
    QWidget *w = m_controls.value(op.control);
    const QString text = QString::fromStdString(op.s);
    switch (op.kind) {
    case DisplayOp::Text:
        if (auto *l = qobject_cast<CXLabel *>(w))
            l->setText(text);
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            b->setText(text);
        else if (auto *q = qobject_cast<QLabel *>(w))
            q->setText(text);
        break;
    case DisplayOp::BarPosition:
        if (auto *b = qobject_cast<CXProgressCtrl *>(w))
            b->setPos(op.a);
        break;
    case DisplayOp::BarRange:
        if (auto *b = qobject_cast<CXProgressCtrl *>(w))
            b->setRange(op.a, op.b);
        break;
    case DisplayOp::BarMarkers:
        if (auto *b = qobject_cast<CXProgressCtrl *>(w))
            b->setMarkers(op.a, op.b);
        break;
    case DisplayOp::Indicator:
        if (auto *l = qobject_cast<CXLed *>(w))
            l->setState(op.a);
        break;
    case DisplayOp::Checked:
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            b->setChecked(op.a != 0);
        break;
    case DisplayOp::Visible:
        if (w)
            w->setVisible(op.a != 0);
        break;
    case DisplayOp::Enabled:
        if (w)
            w->setEnabled(op.a != 0);
        break;
    case DisplayOp::Picture:
        if (auto *l = qobject_cast<QLabel *>(w))
            l->setPixmap(ResourcePicture(op.a, QSize(40, 40)));
        break;
    case DisplayOp::Title:
        QWidget::setWindowTitle(text);
        break;
    case DisplayOp::ChartLevel:
        m_chart->setValue(op.level);
        break;
    case DisplayOp::AlarmInsertTop:
        m_alarmList->insertItem(0, text);
        m_alarmList->setItemText(0, 1, QString::fromStdString(op.s2));
        m_alarmList->setItemData(0, op.control);
        break;
    case DisplayOp::AlarmSetText: {
        const int row = m_alarmList->findItemData(op.control);
        if (row >= 0)
            m_alarmList->setItemText(row, op.a, text);
        break;
    }
    case DisplayOp::AlarmDeleteRows:
        for (int row = m_alarmList->findItemData(op.control); row >= 0;
             row = m_alarmList->findItemData(op.control))
            m_alarmList->deleteItem(row);
        break;
    case DisplayOp::AlarmClear:
        m_alarmList->deleteAllItems();
        break;
    case DisplayOp::ChartReset:
        m_chart->reset();
        break;
    case DisplayOp::ChartRunning:
        if (op.a)
            m_chart->start();
        else
            m_chart->stop();
        break;
    case DisplayOp::Focus:
        if (w)
            w->setFocus();
        break;
    case DisplayOp::Close:
        m_state.connected = 0;
        closeProcedure(false);
        break;
    case DisplayOp::Stale:
        showValuesStale(op.a != 0);
        break;
    case DisplayOp::ToolTip:
        if (w)
            w->setToolTip(text);
        break;
    case DisplayOp::LinkRestored:
        if (op.a != 0 && op.a != op.b) {
            // Said once the drain is over: a box must not hold up the updates queued behind it.
            const int before = op.a, after = op.b;
            QPointer<CCPL_ORNI415Dlg> self(this);
            QMetaObject::invokeMethod(this, [self, before, after] {
                if (!self || self->m_closed)
                    return;
                if (self->m_firmwareChanged)
                    self->m_firmwareChanged(before, after);
                ShowCoreBox(self, QString::fromStdString(FirmwareChangedText(before, after)),
                            QStringLiteral("Внимание"), MsgIcon::Warning);
            }, Qt::QueuedConnection);
        }
        break;
    }
}

void CCPL_ORNI415Dlg::showValuesStale(bool stale)
{
    if (m_stale == stale)
        return;
    m_stale = stale;
    // Kept, but plainly not live: a grey of the background's own hue.
    const QColor dim = m_backColour.lightness() >= 128 ? m_backColour.darker(150) : m_backColour.lighter(170);
    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it) {
        auto *label = qobject_cast<CXLabel *>(it.value());
        if (!label || it.key() == 1060 || it.key() == ctl::kConnectionClock || it.key() == ctl::kBaudText ||
            it.key() == ctl::kStatusText)
            continue;
        label->setColors(stale ? dim : m_paramColour, m_backColour);
    }
    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it) {
        auto *bar = qobject_cast<CXProgressCtrl *>(it.value());
        if (!bar)
            continue;
        QGraphicsColorizeEffect *grey = nullptr;
        if (stale) {
            grey = new QGraphicsColorizeEffect(bar);
            grey->setColor(dim);
        }
        bar->setGraphicsEffect(grey);  // the bar owns it; null removes the one before
    }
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
    options.extras = &m_extras;
    CSettingsDlg dlg(m_settings, m_store, this, options);
    dlg.exec();
    ApplyMonitorSettings(m_state, m_settings);
    m_monitor->setAutoReconnect(m_extras.bAutoReconnect != 0);
    applyTopMost();
    applyBaudText();
    applyAddressField();
}

void CCPL_ORNI415Dlg::setHistoryOpener(std::function<void()> open, std::function<bool()> shown)
{
    m_openHistory = std::move(open);
    m_historyShown = std::move(shown);
    if (m_openHistory)
        control<QPushButton>(1117)->setEnabled(true);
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

void CCPL_ORNI415Dlg::motorCommand(int value)
{
    if (!polledLink()) {
        control<QWidget>(1104)->setVisible(false);
        control<QWidget>(1163)->setVisible(false);
        control<QWidget>(1165)->setVisible(true);
        return;
    }
    const MotorQuestion q = MotorQuestionFor(value);
    if (ShowCoreBox(this, QString::fromUtf8(q.text), QString::fromUtf8(q.caption), MsgIcon::None,
                    MsgButtons::YesNo, MsgResult::No) != MsgResult::Yes)
        return;
    if (!WriteMotorCommand(*m_io, m_settings, value))
        ShowCoreBox(this, QString::fromUtf8(kCommandWriteFailedText), QStringLiteral("Ошибка"), MsgIcon::Warning);
}

void CCPL_ORNI415Dlg::alarmReset()
{
    if (!polledLink()) {
        control<QWidget>(1105)->setVisible(false);
        return;
    }
    if (!WriteMotorCommand(*m_io, m_settings, kAlarmReset))
        ShowCoreBox(this, QString::fromUtf8(kCommandWriteFailedText), QStringLiteral("Ошибка"), MsgIcon::Warning);
}

void CCPL_ORNI415Dlg::addressEdited(const QString &text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok) {
        ShowCoreBox(this, QStringLiteral("Введите целое число."), QStringLiteral("CPL_ORNI415"), MsgIcon::Warning);
        return;
    }
    m_settings.nDevAddr = n;
    m_state.deviceAddress = n;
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
        default:
            break;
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
        if (QWidget *connectButton = m_controls.value(1051))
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
        if (ask && ShowCoreBox(this,
                               QStringLiteral("Внимание: ОРНИ подключен, вы действительно хотите выйти и "
                                              "разорвать соединение?"),
                               QStringLiteral("Внимание"), MsgIcon::Warning, MsgButtons::YesNo)
                       != MsgResult::Yes
            && std::exchange(m_pendingClose, 0) != 2) {
            m_closing = false;
            return false;
        }
        m_pendingClose = 0;
        m_monitor->connectCommand();
    }
    m_monitor->stopPolling();
    m_monitor->waitPollingStopped(std::chrono::seconds(5));
    drainUpdates();
    if (m_recorder)
        m_recorder->shutdown(std::chrono::seconds(10));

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
