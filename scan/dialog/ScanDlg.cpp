#include "ScanDlg.h"

#include "Connection.h"
#include "PortOpenFailure.h"
#include "ScanSettings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Progress reaches the window at most this often.
constexpr auto kProgressStep = std::chrono::milliseconds(50);
constexpr int kProgressRange = 1000;

QString ParityText(ScanParity p)
{
    switch (p) {
    case ScanParity::Even: return QStringLiteral("Чет");
    case ScanParity::Odd: return QStringLiteral("Нечет");
    default: return QStringLiteral("Нет");
    }
}

QString SettingText(const LineSetting &s)
{
    return QString::fromStdString(LineSettingText(s));
}

// Hands the scan's reports to the window through the job.
class PostingObserver : public ScanObserver {
public:
    PostingObserver(const WorkerJob::Token &job, CScanDlg *dlg,
                    std::function<void(CScanDlg *, const ScanProgress &)> progress,
                    std::function<void(CScanDlg *, const FoundDevice &)> found)
        : m_job(job), m_dlg(dlg), m_progress(std::move(progress)), m_found(std::move(found))
    {
    }
    void progress(const ScanProgress &p) override
    {
        const auto now = Clock::now();
        if (now < m_next)
            return;
        m_next = now + kProgressStep;
        m_job.post([dlg = m_dlg, p, fn = m_progress] { fn(dlg, p); });
    }
    void found(const FoundDevice &d) override
    {
        m_job.post([dlg = m_dlg, d, fn = m_found] { fn(dlg, d); });
    }

private:
    const WorkerJob::Token &m_job;
    CScanDlg *m_dlg;
    std::function<void(CScanDlg *, const ScanProgress &)> m_progress;
    std::function<void(CScanDlg *, const FoundDevice &)> m_found;
    Clock::time_point m_next{};
};

} // namespace

CScanDlg::CScanDlg(const _tagSTRUCT_SETTINGS &settings, QWidget *parent)
    : QDialog(parent), m_settings(settings), m_request(ScanRequestFor(settings))
{
    setWindowTitle(QStringLiteral("Поиск ОРНИ"));
    const bool tcp = m_request.serialPort.empty();
    auto *top = new QVBoxLayout(this);
    top->addWidget(new QLabel(tcp ? QStringLiteral("Modbus TCP %1:%2, номера устройств")
                                        .arg(QString::fromStdString(HostText(settings.nIpAddr)))
                                        .arg(settings.nTcpPort)
                                  : QStringLiteral("Порт %1").arg(QString::fromStdString(m_request.serialPort)),
                              this));

    auto *lines = new QGroupBox(QStringLiteral("Настройки линии для проверки"), this);
    auto *lg = new QVBoxLayout(lines);
    m_lines = new QListWidget(lines);
    m_lines->setObjectName(QStringLiteral("scanLines"));
    const std::optional<LineSetting> current = RecordLineSetting(settings);
    for (const LineSetting &s : m_request.settings) {
        const bool isCurrent = current && s == *current;
        auto *item = new QListWidgetItem(
            isCurrent ? QStringLiteral("%1 (текущая)").arg(SettingText(s)) : SettingText(s), m_lines);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    lg->addWidget(m_lines);
    m_all = new QCheckBox(QStringLiteral("Проверить все отмеченные, даже если устройство уже найдено"), lines);
    m_all->setObjectName(QStringLiteral("scanAll"));
    lg->addWidget(m_all);
    lines->setVisible(!tcp);
    top->addWidget(lines);

    auto *range = new QHBoxLayout;
    range->addWidget(new QLabel(QStringLiteral("Адреса: с"), this));
    m_first = new QSpinBox(this);
    m_first->setObjectName(QStringLiteral("scanFirst"));
    m_first->setRange(1, 247);
    m_first->setValue(1);
    range->addWidget(m_first);
    range->addWidget(new QLabel(QStringLiteral("по"), this));
    m_last = new QSpinBox(this);
    m_last->setObjectName(QStringLiteral("scanLast"));
    m_last->setRange(1, 247);
    m_last->setValue(247);
    range->addWidget(m_last);
    range->addStretch();
    top->addLayout(range);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("scanProgress"));
    m_progress->setRange(0, kProgressRange);
    m_progress->setValue(0);
    top->addWidget(m_progress);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("scanStatus"));
    m_status->setWordWrap(true);
    top->addWidget(m_status);

    m_table = new QTableWidget(0, 7, this);
    m_table->setObjectName(QStringLiteral("scanFound"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Адрес"), QStringLiteral("Скорость"), QStringLiteral("Биты"),
                                        QStringLiteral("Четность"), QStringLiteral("Стоп-биты"),
                                        QStringLiteral("Прошивка"), QStringLiteral("Устройство")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    top->addWidget(m_table, 1);

    auto *buttons = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("Найти"), this);
    m_start->setObjectName(QStringLiteral("scanStart"));
    m_stopButton = new QPushButton(QStringLiteral("Стоп"), this);
    m_stopButton->setObjectName(QStringLiteral("scanStop"));
    m_use = new QPushButton(QStringLiteral("Использовать"), this);
    m_use->setObjectName(QStringLiteral("scanUse"));
    auto *close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("scanClose"));
    buttons->addWidget(m_start);
    buttons->addWidget(m_stopButton);
    buttons->addStretch();
    buttons->addWidget(m_use);
    buttons->addWidget(close);
    top->addLayout(buttons);
    for (QPushButton *b : findChildren<QPushButton *>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    connect(m_start, &QPushButton::clicked, this, &CScanDlg::startScan);
    connect(m_stopButton, &QPushButton::clicked, this, &CScanDlg::stopScan);
    connect(m_use, &QPushButton::clicked, this, &CScanDlg::useChosen);
    connect(close, &QPushButton::clicked, this, &CScanDlg::reject);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            [this] { m_use->setEnabled(!m_table->selectedItems().isEmpty()); });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &CScanDlg::useChosen);
    applyRunning(false);
    resize(560, 520);
}

CScanDlg::~CScanDlg()
{
    if (m_stop)
        m_stop->request();
    m_job.stop();
}

void CScanDlg::startScan()
{
    if (m_job.busy())
        return;
    ScanRequest req = m_request;
    req.settings.clear();
    for (int i = 0; i < m_lines->count(); ++i)
        if (m_lines->item(i)->checkState() == Qt::Checked)
            req.settings.push_back(m_request.settings[size_t(i)]);
    if (!m_request.serialPort.empty() && req.settings.empty()) {
        m_status->setText(QStringLiteral("Отметьте хотя бы одну настройку линии."));
        return;
    }
    req.firstAddress = std::min(m_first->value(), m_last->value());
    req.lastAddress = std::max(m_first->value(), m_last->value());
    req.all = m_all->isChecked();
    m_found.clear();
    m_table->setRowCount(0);
    m_progress->setValue(0);
    m_status->setText(QStringLiteral("Поиск..."));
    m_stop = std::make_shared<ScanStop>();
    applyRunning(true);
    m_job.start(
        [req, stop = m_stop, dlg = this](const WorkerJob::Token &job) {
            PostingObserver observer(
                job, dlg, [](CScanDlg *d, const ScanProgress &p) { d->showProgress(p); },
                [](CScanDlg *d, const FoundDevice &f) { d->addDevice(f); });
            return RunScan(req, observer, *stop);
        },
        [this](const ScanOutcome &outcome) { finished(outcome); },
        [this](const std::string &what) {
            applyRunning(false);
            m_status->setText(QString::fromStdString(JobFailureText("при поиске устройств", what)));
        });
}

void CScanDlg::stopScan()
{
    if (m_stop)
        m_stop->request();
}

void CScanDlg::reject()
{
    // The port is let go before the window goes.
    stopScan();
    m_job.stop();
    QDialog::reject();
}

void CScanDlg::showProgress(const ScanProgress &p)
{
    m_progress->setValue(int(p.done * kProgressRange));
    QString text;
    if (p.setting)
        text =
            QStringLiteral("%1 (%2 из %3), ").arg(SettingText(*p.setting)).arg(p.settingIndex + 1).arg(p.settingCount);
    text += QStringLiteral("адрес %1, осталось не более %2 с").arg(p.address).arg((p.left.count() + 999) / 1000);
    m_status->setText(text);
}

void CScanDlg::addDevice(const FoundDevice &d)
{
    m_found.push_back(d);
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    const QString none = QStringLiteral("-");
    const QString cells[] = {
        QString::number(d.address),
        d.line ? QString::number(d.line->baud) : none,
        d.line ? QString::number(d.line->dataBits) : none,
        d.line ? ParityText(d.line->parity) : none,
        d.line ? QString::number(d.line->stopBits) : none,
        d.firmware ? QString::number(*d.firmware) : none,
        d.kind == DeviceKind::Orni ? QStringLiteral("ОРНИ-415-07") : QStringLiteral("другое устройство"),
    };
    for (int c = 0; c < 7; ++c)
        m_table->setItem(row, c, new QTableWidgetItem(cells[c]));
    if (row == 0)
        m_table->selectRow(0);
}

void CScanDlg::finished(const ScanOutcome &outcome)
{
    applyRunning(false);
    QString text;
    switch (outcome.end) {
    case ScanEnd::OpenFailed:
        if (m_request.serialPort.empty()) {
            text = QString::fromStdString(OpenLinkFailureMessage(OpenLinkStep::TcpOpen, m_settings).text);
        } else {
            text = QString::fromStdString(OpenLinkFailureMessage(OpenLinkStep::ComOpen, m_settings).text);
            const std::string reason = ExplainPortOpenFailure(PortName(m_settings));
            if (!reason.empty())
                text += QStringLiteral("\r\n") + QString::fromStdString(reason);
        }
        break;
    case ScanEnd::SetupFailed:
        text = QString::fromStdString(OpenLinkFailureMessage(OpenLinkStep::ComSetup, m_settings).text);
        break;
    case ScanEnd::PortFailed:
        text = m_request.serialPort.empty() ? QStringLiteral("Соединение закрыто: поиск прерван.")
                                            : QStringLiteral("Порт перестал отвечать: поиск прерван.");
        break;
    case ScanEnd::Stopped: text = QStringLiteral("Поиск остановлен. Найдено устройств: %1.").arg(m_found.size()); break;
    case ScanEnd::Finished:
        m_progress->setValue(kProgressRange);
        text = m_found.empty() ? QStringLiteral("Устройства не найдены.")
                               : QStringLiteral("Поиск завершен. Найдено устройств: %1.").arg(m_found.size());
        break;
    }
    m_status->setText(text);
}

void CScanDlg::useChosen()
{
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = selected.front()->row();
    if (row < 0 || size_t(row) >= m_found.size())
        return;
    stopScan();
    m_job.stop();
    m_chosen = m_found[size_t(row)];
    accept();
}

void CScanDlg::applyRunning(bool running)
{
    m_start->setEnabled(!running);
    m_stopButton->setEnabled(running);
    m_lines->setEnabled(!running);
    m_first->setEnabled(!running);
    m_last->setEnabled(!running);
    m_all->setEnabled(!running);
    m_use->setEnabled(!m_table->selectedItems().isEmpty());
}
