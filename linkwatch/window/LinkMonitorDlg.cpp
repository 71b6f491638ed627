#include "LinkMonitorDlg.h"

#include "FrameText.h"
#include "LinkStatsText.h"
#include "ui/controls/MessageBox.h"
#include "ui/controls/WindowPlacement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace {

QString DefaultSaveChooser(QWidget *parent, const QString &suggested)
{
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Сохранить журнал обмена"), suggested,
                                        QStringLiteral("Текст (*.txt);;Все файлы (*)"));
}

int64_t NowWallUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Opens the monitor on a double click or from the context menu of a part of
// the main window.
class MonitorOpener : public QObject {
public:
    MonitorOpener(QWidget *area, std::function<void()> open) : QObject(area), m_open(std::move(open)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_open();
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            QMenu menu(qobject_cast<QWidget *>(watched));
            menu.addAction(QString::fromUtf8(kLinkMonitorTitle), m_open);
            menu.exec(static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_open;
};

} // namespace

QObject *OpenLinkMonitorFrom(QWidget *area, std::function<void()> open)
{
    if (!area)
        return nullptr;
    auto *opener = new MonitorOpener(area, std::move(open));
    area->installEventFilter(opener);
    area->setToolTip(QStringLiteral("Монитор обмена: двойной щелчок или контекстное меню"));
    return opener;
}

CLinkMonitorDlg::CLinkMonitorDlg(const FrameLog &log, std::function<int()> ioTimeoutMs, QWidget *parent)
    : QDialog(parent), m_log(log), m_ioTimeoutMs(std::move(ioTimeoutMs)), m_chooser(DefaultSaveChooser)
{
    setWindowTitle(QString::fromUtf8(kLinkMonitorTitle));
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    setModal(false);
    buildUi();
    m_follower = std::make_unique<FrameFollower>(m_log);
    m_faultFollower = std::make_unique<FrameFollower>(m_log, 0, FrameSource::Faults);

    m_pullTimer = new QTimer(this);
    m_pullTimer->setInterval(100);
    connect(m_pullTimer, &QTimer::timeout, this, &CLinkMonitorDlg::pullFrames);
    m_statsTimer = new QTimer(this);
    m_statsTimer->setInterval(1000);
    connect(m_statsTimer, &QTimer::timeout, this, &CLinkMonitorDlg::refreshStatistics);
}

CLinkMonitorDlg::~CLinkMonitorDlg() = default;

void CLinkMonitorDlg::buildUi()
{
    auto *top = new QHBoxLayout;
    m_errorsOnly = new QCheckBox(QStringLiteral("Только ошибки"));
    top->addWidget(m_errorsOnly);
    top->addSpacing(12);
    top->addWidget(new QLabel(QStringLiteral("Блок:")));
    m_block = new QComboBox;
    m_block->addItem(QStringLiteral("Все блоки"));
    for (const std::string &name : PollBlockNames())
        m_block->addItem(QString::fromStdString(name));
    // Blocks seen later join the list; the box keeps its width.
    m_block->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_block->setMinimumContentsLength(40);
    top->addWidget(m_block);
    top->addStretch(1);
    m_pause = new QPushButton(QStringLiteral("Пауза"));
    m_pause->setCheckable(true);
    m_clear = new QPushButton(QStringLiteral("Очистить"));
    m_save = new QPushButton(QStringLiteral("Сохранить…"));
    for (QPushButton *b : {m_pause, m_clear, m_save}) {
        b->setAutoDefault(false);
        top->addWidget(b);
    }

    m_model = new FrameListModel(this);
    m_list = new QTableView;
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setWordWrap(false);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
    QHeaderView *h = m_list->horizontalHeader();
    const int digit = m_list->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    h->resizeSection(FrameListModel::TimeColumn, digit * 13);
    h->resizeSection(FrameListModel::DirectionColumn, digit * 3);
    h->resizeSection(FrameListModel::HexColumn, digit * 30);
    h->resizeSection(FrameListModel::MeaningColumn, digit * 60);
    h->resizeSection(FrameListModel::RttColumn, digit * 9);
    h->resizeSection(FrameListModel::GapColumn, digit * 12);
    h->setSectionResizeMode(FrameListModel::MeaningColumn, QHeaderView::Stretch);
    h->setStretchLastSection(false);

    // Two halves side by side, so that every figure shows without scrolling.
    for (QTableWidget *&table : m_stats) {
        table = new QTableWidget(0, 3);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionMode(QAbstractItemView::NoSelection);
        table->setFocusPolicy(Qt::NoFocus);
        table->verticalHeader()->hide();
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    m_advice = new QLabel;
    m_advice->setWordWrap(true);
    m_echo = new QLabel;
    m_echo->setWordWrap(true);
    m_echo->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    m_echo->hide();

    auto *statsBox = new QWidget;
    auto *statsLayout = new QVBoxLayout(statsBox);
    statsLayout->setContentsMargins(0, 0, 0, 0);
    auto *tables = new QHBoxLayout;
    tables->addWidget(m_stats[0], 1);
    tables->addWidget(m_stats[1], 1);
    statsLayout->addLayout(tables, 1);
    statsLayout->addWidget(m_advice);
    statsLayout->addWidget(m_echo);

    auto *split = new QSplitter(Qt::Vertical);
    split->addWidget(m_list);
    split->addWidget(statsBox);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);

    m_status = new QLabel;
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addWidget(m_status);

    connect(m_errorsOnly, &QCheckBox::toggled, this, [this](bool on) {
        m_model->setErrorsOnly(on);
        m_list->scrollToBottom();
        updateStatus();
    });
    connect(m_block, &QComboBox::currentIndexChanged, this, &CLinkMonitorDlg::blockChosen);
    connect(m_pause, &QPushButton::toggled, this, [this](bool paused) {
        m_pause->setText(paused ? QStringLiteral("Продолжить") : QStringLiteral("Пауза"));
        if (!paused)
            pullFrames();
        updateStatus();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_model->clear();
        m_follower->skipToEnd();
        m_faultFollower->skipToEnd();
        updateStatus();
    });
    connect(m_save, &QPushButton::clicked, this, &CLinkMonitorDlg::saveList);

    resize(BoundedToScreen(QSize(1240, 760), screen()));
    setMinimumSize(BoundedToScreen(QSize(640, 420), screen()));
}

void CLinkMonitorDlg::blockChosen(int index)
{
    if (index <= 0)
        m_model->setBlock(std::nullopt);
    else
        m_model->setBlock(m_block->itemText(index).toStdString());
    m_list->scrollToBottom();
    updateStatus();
}

void CLinkMonitorDlg::restart()
{
    m_model->clear();
    m_follower = std::make_unique<FrameFollower>(m_log);
    m_faultFollower = std::make_unique<FrameFollower>(m_log, 0, FrameSource::Faults);
}

void CLinkMonitorDlg::showMonitor()
{
    if (!isVisible()) {
        restart();
        show();
    }
    raise();
    activateWindow();
}

void CLinkMonitorDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    pullFrames();
    refreshStatistics();
    m_list->scrollToBottom();
    m_pullTimer->start();
    m_statsTimer->start();
}

void CLinkMonitorDlg::hideEvent(QHideEvent *event)
{
    m_pullTimer->stop();
    m_statsTimer->stop();
    QDialog::hideEvent(event);
}

void CLinkMonitorDlg::pullFrames()
{
    if (m_pause->isChecked())
        return;
    // Faults first: those the lines bring again are then known and skipped.
    std::vector<FrameLine> faults, lines;
    m_faultFollower->pull([&](const FrameLine &l) { faults.push_back(l); });
    m_follower->pull([&](const FrameLine &l) { lines.push_back(l); });
    if (lines.empty() && faults.empty())
        return;
    for (const std::vector<FrameLine> *some : {&faults, &lines})
        for (const FrameLine &l : *some)
            if (!l.block.empty() && m_block->findText(QString::fromStdString(l.block)) < 0)
                m_block->addItem(QString::fromStdString(l.block));
    // The list follows the newest frame unless the operator has scrolled back.
    QScrollBar *bar = m_list->verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    const int keep = bar->value();
    const int removed = m_model->appendFaults(faults) + m_model->append(lines);
    if (following)
        m_list->scrollToBottom();
    else if (removed > 0)
        bar->setValue(std::max(0, keep - removed));
    updateStatus();
}

void CLinkMonitorDlg::refreshStatistics()
{
    const LinkStatistics st = m_log.statistics();
    const std::vector<StatRow> rows = LinkStatisticsRows(st);
    const size_t half = (rows.size() + 1) / 2;
    for (int t = 0; t < 2; ++t) {
        QTableWidget *table = m_stats[t];
        const size_t from = t == 0 ? 0 : half;
        const size_t to = t == 0 ? half : rows.size();
        table->setHorizontalHeaderLabels(
            {QString(), QString::fromStdString(SinceConnectTitle(st)), QStringLiteral("За минуту")});
        table->setRowCount(int(to - from));
        for (size_t i = from; i < to; ++i) {
            const StatRow &r = rows[i];
            const QString texts[3] = {QString::fromStdString(r.name), QString::fromStdString(r.sinceConnect),
                                      QString::fromStdString(r.lastMinute)};
            for (int c = 0; c < 3; ++c) {
                QTableWidgetItem *item = table->item(int(i - from), c);
                if (!item) {
                    item = new QTableWidgetItem;
                    if (c > 0)
                        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                    table->setItem(int(i - from), c, item);
                }
                if (item->text() != texts[c]) {
                    item->setText(texts[c]);
                    if (c == 0)
                        item->setToolTip(texts[c]);
                }
            }
        }
    }
    m_advice->setText(QString::fromStdString(TimeoutAdviceText(st, m_ioTimeoutMs ? m_ioTimeoutMs() : 0)));
    const QString echo = QString::fromStdString(EchoWarningText(st));
    m_echo->setText(echo);
    m_echo->setVisible(!echo.isEmpty());
}

QString CLinkMonitorDlg::statisticsCell(const QString &name, int column) const
{
    for (const QTableWidget *table : m_stats)
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0) && table->item(row, 0)->text() == name)
                return table->item(row, column) ? table->item(row, column)->text() : QString();
    return {};
}

void CLinkMonitorDlg::updateStatus()
{
    QString text = m_model->errorsOnly()
                       ? QStringLiteral("Ошибок и запросов к ним в списке: %1 (хранятся последние %2 ошибок)")
                             .arg(m_model->rowCount())
                             .arg(kFaultLogCapacity)
                       : QStringLiteral("Кадров в списке: %1 из %2").arg(m_model->rowCount()).arg(m_model->keptLines());
    if (m_pause->isChecked())
        text += QStringLiteral("; пауза: новые кадры не показываются, журнал их хранит");
    m_status->setText(text);
}

void CLinkMonitorDlg::saveList()
{
    const QString suggested = QDir::home().filePath(
        QStringLiteral("обмен-ОРНИ-%1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString chosen = m_chooser ? m_chooser(this, suggested) : QString();
    if (chosen.isEmpty())
        return;
    std::string heading = "# Монитор обмена ОРНИ-415-07, сохранено " + TimeText(NowWallUs(), TimeStyle::Iso) + "\n";
    if (m_model->errorsOnly() || m_block->currentIndex() > 0) {
        heading += "# Показаны:";
        if (m_model->errorsOnly())
            heading += " только ошибки";
        if (m_block->currentIndex() > 0)
            heading += std::string(m_model->errorsOnly() ? "," : "") + " блок " + m_block->currentText().toStdString();
        heading += "\n";
    }
    std::vector<FrameLine> lines;
    lines.reserve(size_t(m_model->rowCount()));
    for (int row = 0; row < m_model->rowCount(); ++row)
        lines.push_back(m_model->line(row));
    const std::string closing = "\n" + LinkStatisticsText(m_log.statistics(), m_ioTimeoutMs ? m_ioTimeoutMs() : 0);
    std::string error;
    if (!WriteFrameLinesFile(QFile::encodeName(chosen).toStdString(), heading, lines, closing, error)) {
        ShowMessageBox(this, QString::fromStdString(error), QStringLiteral("Ошибка"), MsgIcon::Error);
        return;
    }
    m_status->setText(QStringLiteral("Сохранено: %1").arg(chosen));
}
