#include "CSettDevDlg.h"

#include "ui/controls/DialogKeys.h"

#include "ParamBackup.h"
#include "ParamCompareDlg.h"
#include "ParamDiff.h"
#include "ParamGrid.h"
#include "ParamReviewDlg.h"
#include "ParamTexts.h"
#include "ProgramPaths.h"
#include "Resources.h"
#include "MessageBox.h"
#include "WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

constexpr int kAutoReadPeriodMs = 100;
constexpr int kRestartPauseMs = 2000;
// How often the window looks whether the relay's link is still open.
constexpr int kLinkWatchPeriodMs = 300;
constexpr char kOfflineTip[] = "Окно открыто без связи с ОРНИ: чтение, запись и перезапуск недоступны.";
constexpr char kNoLinkTip[] =
    "Нет связи с ОРНИ: чтение, запись и перезапуск недоступны. Сохранить настройки в файл можно.";
// How long closing the window waits for device work to give up before it joins it.
constexpr std::chrono::seconds kWorkerStopWait{30};

QColor ColourOf(uint32_t bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

QString Utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// A push button whose one-line text is drawn over two lines: its text stays
// what the button says, only the drawing wraps it.
class WrappedButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    QSize sizeHint() const override
    {
        const QRect text = textRect(fontMetrics().averageCharWidth() * 24);
        const QSize plain = QPushButton::sizeHint();
        return {std::max(text.width() + 2 * kMargin, plain.height() * 3),
                std::max(text.height() + 2 * kMargin, plain.height())};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        painter.drawControl(QStyle::CE_PushButton, option);
        style()->drawItemText(&painter, rect().adjusted(kMargin, kMargin, -kMargin, -kMargin),
                              Qt::AlignCenter | Qt::TextWordWrap, palette(), isEnabled(), text(), QPalette::ButtonText);
    }

private:
    static constexpr int kMargin = 5;

    QRect textRect(int width) const
    {
        return fontMetrics().boundingRect(QRect(0, 0, width, 1000), Qt::AlignCenter | Qt::TextWordWrap, text());
    }
};

} // namespace

QString ChooseParamFile(QWidget *parent, FileDialogKind kind, const QString &startPath)
{
    const bool report = kind == FileDialogKind::SaveReport;
    const QString filter = report ? QStringLiteral("Отчет HTML (*.html)")
                                  : Utf8(ParamTexts::kFileFilter).section(QLatin1Char('|'), 0, 0);
    QFileDialog dialog(parent, QString(), QString(), filter);
    dialog.setDefaultSuffix(report ? QStringLiteral("html") : Utf8(ParamTexts::kFileExtension));
    if (kind != FileDialogKind::Open) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        const QFileInfo proposed(startPath);
        dialog.setDirectory(proposed.absolutePath());
        dialog.selectFile(proposed.fileName());
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDirectory(startPath);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

struct CSettDevDlg::Outcome {
    explicit Outcome(ParamList l) : list(std::move(l)) {}
    ParamList list;
    TransferResult transfer;
    ParamFileLoad load;
    ParamValues readValues; // what a read got from the relay
    CheckedWrite checked;
    std::vector<WrittenRegister> written; // for the audit: before, sent, read back
    std::string backupPath;
    bool aborted = false; // the user would not write without a backup
};

CSettDevDlg::CSettDevDlg(int32_t version, bool connected, const _tagSTRUCT_SETTINGS &settings, DeviceIo &io,
                         QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_nVersion(version), m_deviceVersion(version), m_bConnected(connected), m_settings(settings), m_io(io),
      m_list(version), m_chooser(ChooseParamFile), m_reviewAsker(ShowParamReview), m_job(this, kWorkerStopWait)
{
    setWindowTitle(Utf8(kEditorWindowCaption));
    setWindowIcon(ResourceIcon(148));
    buildControls();
    applyColours();

    refreshDeviceButtons();
    m_progress->setRange(0, 100);
    m_progress->setValue(0);

    m_autoRead = new QTimer(this);
    m_autoRead->setInterval(kAutoReadPeriodMs);
    connect(m_autoRead, &QTimer::timeout, this, &CSettDevDlg::onAutoReadTimer);
    if (m_bConnected)
        m_autoRead->start();

    m_linkWatch = new QTimer(this);
    m_linkWatch->setInterval(kLinkWatchPeriodMs);
    connect(m_linkWatch, &QTimer::timeout, this, &CSettDevDlg::refreshDeviceButtons);
    if (m_bConnected)
        m_linkWatch->start();
}

void CSettDevDlg::setLinkProbe(std::function<bool()> linkOpen)
{
    m_linkProbe = std::move(linkOpen);
    refreshDeviceButtons();
}

bool CSettDevDlg::linkOpen() const
{
    return m_bConnected && (!m_linkProbe || m_linkProbe());
}

void CSettDevDlg::refreshDeviceButtons()
{
    const bool open = linkOpen();
    const QString tip = open ? QString() : Utf8(m_bConnected ? kNoLinkTip : kOfflineTip);
    for (int id : {kWriteAll, kReadAll, kRestart}) {
        QPushButton *b = button(id);
        b->setEnabled(open);
        b->setToolTip(tip);
    }
}

CSettDevDlg::~CSettDevDlg()
{
    m_autoRead->stop();
    // Work still running gives up at its next question; a box it is waiting
    // for can still be answered meanwhile.
    m_job.stop();
    // The grid works on m_list, which is gone before the base class deletes
    // its children; an in-place editor still open would commit into it then.
    delete m_grid;
    m_grid = nullptr;
}

void CSettDevDlg::buildControls()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    outer->addWidget(m_content);

    auto makeButton = [this](int id, const char *text, bool wrapped = false) {
        auto *b = wrapped ? new WrappedButton(Utf8(text), m_content) : new QPushButton(Utf8(text), m_content);
        b->setObjectName(QString::number(id));
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };

    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    m_grid = new ParamGrid(m_list, m_content);
    m_grid->setObjectName(QStringLiteral("1171"));
    m_grid->setWarningSink([this](const std::string &text) { ShowMessageBox(this, EditWarningBox(text)); });
    layout->addWidget(m_grid, 1);

    auto *rowTop = new QHBoxLayout;
    QPushButton *expand = makeButton(kExpandAll, "+ развернуть все");
    QPushButton *collapse = makeButton(kCollapseAll, "- свернуть все");
    QPushButton *reset = makeButton(kResetDefaults, "Сбросить все настройки на заводские установки");
    auto *vline = new QFrame(m_content);
    vline->setFrameShape(QFrame::VLine);
    vline->setFrameShadow(QFrame::Sunken);
    rowTop->addWidget(expand);
    rowTop->addWidget(collapse);
    rowTop->addStretch(1);
    rowTop->addWidget(vline);
    rowTop->addStretch(1);
    rowTop->addWidget(reset);
    layout->addLayout(rowTop);

    auto *hline = new QFrame(m_content);
    hline->setFrameShape(QFrame::HLine);
    hline->setFrameShadow(QFrame::Sunken);
    layout->addWidget(hline);

    auto *rowMid = new QHBoxLayout;
    auto *fileBox = new QGroupBox(QStringLiteral("Файл настроек orni41507"), m_content);
    auto *fileLayout = new QVBoxLayout(fileBox);
    QPushButton *save = makeButton(kSaveFile, "Сохранить настройки\nв файл");
    QPushButton *load = makeButton(kLoadFile, "Загрузить настройки\nиз файла");
    m_compare = makeButton(0, "Сравнить…");
    m_compare->setObjectName(QString::fromLatin1(kCompareName));
    m_compare->setToolTip(QStringLiteral("Сравнить список с файлом настроек или два файла"));
    fileLayout->addWidget(save);
    fileLayout->addWidget(load);
    fileLayout->addWidget(m_compare);
    rowMid->addWidget(fileBox);

    auto *ioBox = new QGroupBox(QStringLiteral("Чтение / Запись"), m_content);
    auto *ioLayout = new QGridLayout(ioBox);
    m_onlyChangedBox = new QCheckBox(QStringLiteral("Записывать только измененные параметры"), ioBox);
    m_onlyChangedBox->setObjectName(QString::number(kOnlyChanged));
    m_onlyChangedBox->setChecked(m_bOnlyChanged);
    QPushButton *write = makeButton(kWriteAll, "Записать все параметры в устройство", true);
    QPushButton *read = makeButton(kReadAll, "Прочесть все параметры с устройства", true);
    auto *progressText = new QLabel(QStringLiteral("Процесс записи / чтения:"), ioBox);
    m_progress = new QProgressBar(ioBox);
    m_progress->setObjectName(QString::number(kProgress));
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(14);
    // The two long buttons are one size, as on the form, whatever their wrapping.
    const QSize both = write->sizeHint().expandedTo(read->sizeHint());
    for (QPushButton *b : {write, read})
        b->setFixedSize(both);
    ioLayout->addWidget(m_onlyChangedBox, 0, 0, 1, 2);
    ioLayout->addWidget(write, 1, 0);
    ioLayout->addWidget(read, 1, 1);
    ioLayout->addWidget(progressText, 2, 0);
    ioLayout->addWidget(m_progress, 2, 1);
    rowMid->addWidget(ioBox, 1);
    layout->addLayout(rowMid);

    auto *rowBottom = new QHBoxLayout;
    QPushButton *restart = makeButton(kRestart, "Выполнить перезапуск устройства");
    QPushButton *close = makeButton(kClose, "Закрыть");
    rowBottom->addWidget(restart);
    rowBottom->addStretch(1);
    rowBottom->addWidget(close);
    layout->addLayout(rowBottom);

    connect(expand, &QPushButton::clicked, m_grid, &ParamGrid::expandAll);
    connect(collapse, &QPushButton::clicked, m_grid, &ParamGrid::collapseAll);
    connect(reset, &QPushButton::clicked, this, &CSettDevDlg::resetToDefaults);
    connect(save, &QPushButton::clicked, this, &CSettDevDlg::saveToFile);
    connect(load, &QPushButton::clicked, this, &CSettDevDlg::loadFromFile);
    connect(m_compare, &QPushButton::clicked, this, &CSettDevDlg::compareWithFile);
    connect(m_onlyChangedBox, &QCheckBox::toggled, this, [this](bool on) { m_bOnlyChanged = on; });
    connect(write, &QPushButton::clicked, this, &CSettDevDlg::writeAll);
    connect(read, &QPushButton::clicked, this, &CSettDevDlg::readAll);
    connect(restart, &QPushButton::clicked, this, &CSettDevDlg::restartDevice);
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    resize(640, 700);
}

void CSettDevDlg::applyColours()
{
    // The stored interface colours for the window, its texts, group-box
    // captions and the check box, whatever the colour choice says; buttons
    // keep the default look.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColourOf(m_settings.clrBack));
    pal.setColor(QPalette::WindowText, ColourOf(m_settings.clrText));
    setPalette(pal);
    setAutoFillBackground(true);
}

QPushButton *CSettDevDlg::button(int id) const
{
    return m_content->findChild<QPushButton *>(QString::number(id));
}

void CSettDevDlg::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
}

void CSettDevDlg::onAutoReadTimer()
{
    if (!isVisible())
        return;
    m_autoRead->stop();
    if (linkOpen())
        readAll();
}

void CSettDevDlg::readAll()
{
    startJob(Job::Read);
}

void CSettDevDlg::writeAll()
{
    if (m_busy)
        return;
    if (!m_reviewEnabled || !m_reviewEnabled()) {
        startJob(Job::Write);
        return;
    }
    const std::vector<int32_t> regs = RegistersToWrite(m_list, m_bOnlyChanged);
    if (!reviewWrite(regs))
        return;
    WriteRequest request;
    request.regs = regs;
    request.device = m_device;
    request.backupFolder =
        QFile::encodeName(m_backupFolder.isEmpty() ? SettingsFolderPath() : m_backupFolder).toStdString();
    startJob(Job::CheckedWrite, {}, std::move(request));
}

bool CSettDevDlg::reviewWrite(const std::vector<int32_t> &regs)
{
    // Nothing to send: nothing to show, and the completion box still follows.
    if (regs.empty())
        return true;
    const std::vector<ReviewRow> rows = ReviewRows(m_list, regs, m_device);
    if (m_reviewAsker && !m_reviewAsker(this, rows))
        return false;
    for (const ReviewRow &row : rows)
        if (row.risk != WriteRisk::None && ShowMessageBox(this, RiskQuestionBox(row)) != MsgResult::Yes)
            return false;
    return true;
}

void CSettDevDlg::deviceVersionChanged(int32_t version)
{
    if (!m_bConnected || version == m_deviceVersion)
        return;
    m_deviceVersion = version;
    if (version != m_nVersion)
        ShowMessageBox(this, DeviceVersionChangedBox(m_nVersion, version));
}

void CSettDevDlg::restartDevice()
{
    if (m_busy || ShowMessageBox(this, RestartQuestionBox()) != MsgResult::Yes)
        return;
    startJob(Job::Restart);
}

void CSettDevDlg::resetToDefaults()
{
    if (m_busy || ShowMessageBox(this, ResetQuestionBox()) != MsgResult::Yes)
        return;
    m_list.resetToDefaults();
    m_grid->refreshValues();
}

void CSettDevDlg::saveToFile()
{
    if (m_busy)
        return;
    const QDate today = QDate::currentDate();
    const QString proposed = QDir(SettingsFolderPath())
                                 .filePath(QString::fromStdString(
                                     ProposedParamFileName(today.year(), today.month(), today.day())));
    const QString path = m_chooser ? m_chooser(this, FileDialogKind::Save, proposed) : QString();
    if (path.isEmpty())
        return;
    startJob(Job::Save, path.toStdString());
}

void CSettDevDlg::loadFromFile()
{
    if (m_busy)
        return;
    const QString path = m_chooser ? m_chooser(this, FileDialogKind::Open, SettingsFolderPath()) : QString();
    if (path.isEmpty())
        return;
    startJob(Job::Load, path.toStdString());
}

void CSettDevDlg::compareWithFile()
{
    if (m_busy)
        return;
    const QString folder = SettingsFolderPath();
    const QString path = m_chooser ? m_chooser(this, FileDialogKind::Open, folder) : QString();
    if (path.isEmpty())
        return;
    auto *dlg = new ParamCompareDlg(SourceFromValues(ValuesOf(m_list), kEditorListName), m_chooser, folder, this);
    if (!dlg->setRightFile(path)) { // the dialog has named the file and why
        delete dlg;
        return;
    }
    const auto taken = ExecOwned(
        dlg, [](ParamCompareDlg &d, int result) { return result == QDialog::Accepted ? d.chosen() : ParamValues{}; });
    if (!taken)
        return;
    // As a load does: a value that differs is marked, one that does not keeps its mark.
    for (const auto &[reg, value] : *taken) {
        ParamItem *item = m_list.find(reg);
        if (!item)
            continue;
        const int32_t before = item->registerValue();
        item->setFromRegister(value);
        if (!SameRegister(before, item->registerValue()))
            item->SetChanged(true);
    }
    m_grid->refreshValues();
}

void CSettDevDlg::setBusy(bool busy)
{
    m_busy = busy;
    m_content->setEnabled(!busy);
    if (busy)
        setCursor(ResourceCursor(192));
    else
        unsetCursor();
}

TransferHooks CSettDevDlg::workerHooks(const WorkerJob::Token &token)
{
    // Called on the worker; what reaches the window is posted to the GUI thread.
    TransferHooks hooks;
    hooks.progress = [this, token](int percent) { token.post([this, percent] { m_progress->setValue(percent); }); };
    hooks.askOnFailure = [token](const MessageBoxRequest &box) {
        if (token.stopRequested())
            return MsgResult::Cancel;
        return ShowMessageBox(nullptr, box);
    };
    hooks.itemUpdated = [this, token](const ParamItem &item) {
        token.post([this, copy = item] {
            if (ParamItem *shown = m_list.find(copy.address())) {
                *shown = copy;
                m_grid->refreshItem(copy.address());
            }
        });
    };
    return hooks;
}

void CSettDevDlg::startJob(Job job, const std::string &path, WriteRequest request)
{
    if (m_busy)
        return;
    // Without a link there is nothing to talk to; the buttons say so.
    const bool device = job == Job::Read || job == Job::Write || job == Job::CheckedWrite || job == Job::Restart;
    if (device && !linkOpen()) {
        refreshDeviceButtons();
        return;
    }
    // Registers of another firmware are not this list's to read or write.
    if ((job == Job::Read || job == Job::Write) && m_deviceVersion != m_nVersion) {
        ShowMessageBox(this, DeviceVersionChangedBox(m_nVersion, m_deviceVersion));
        return;
    }
    setBusy(true);
    m_progress->setValue(0);
    // The worker gets its own copies: the window keeps drawing its list and
    // the settings may change on this thread meanwhile.
    m_job.start(
        [this, job, work = m_list, settings = m_settings, onlyChanged = m_bOnlyChanged, path,
         request = std::move(request)](const WorkerJob::Token &token) mutable {
            return runJob(job, std::move(work), settings, onlyChanged, path, request, token);
        },
        [this, job](const Outcome &outcome) { finishJob(job, outcome); },
        [this, job](const std::string &what) { failJob(job, what); });
}

void CSettDevDlg::failJob(Job job, const std::string &what)
{
    // The list stays as it was before the job; the window is usable again.
    m_progress->setValue(0);
    setBusy(false);
    const char *during = "";
    switch (job) {
    case Job::Read: during = "при чтении параметров из устройства"; break;
    case Job::Write:
    case Job::CheckedWrite: during = "при записи параметров в устройство"; break;
    case Job::Save: during = "при сохранении файла настроек"; break;
    case Job::Load: during = "при загрузке файла настроек"; break;
    case Job::Restart: during = "при перезапуске устройства"; break;
    }
    ShowMessageBox(this, MessageBoxRequest{.text = JobFailureText(during, what),
                                           .caption = ParamTexts::kEditorCaption,
                                           .icon = MsgIcon::Error,
                                           .defaultButton = MsgResult::Ok});
    emit workFinished();
}

// On the worker: touches nothing of the window but through the token.
CSettDevDlg::Outcome CSettDevDlg::runJob(Job job, ParamList work, _tagSTRUCT_SETTINGS settings, bool onlyChanged,
                                         const std::string &path, const WriteRequest &request,
                                         const WorkerJob::Token &token)
{
    auto outcome = std::make_shared<Outcome>(std::move(work));
    const TransferHooks hooks = workerHooks(token);
    switch (job) {
    case Job::Read: {
        // The items reported are those read and those skipped; the skipped are the failed.
        std::vector<int32_t> reported;
        TransferHooks reading = hooks;
        reading.itemUpdated = [&](const ParamItem &item) {
            reported.push_back(item.address());
            hooks.itemUpdated(item);
        };
        outcome->transfer = ReadAllParams(outcome->list, m_io, settings, reading);
        const auto &failed = outcome->transfer.failed;
        for (int32_t reg : reported)
            if (std::find(failed.begin(), failed.end(), reg) == failed.end())
                outcome->readValues[reg] = outcome->list.find(reg)->registerValue();
        break;
    }
    case Job::Write: outcome->transfer = WriteAllParams(outcome->list, m_io, settings, onlyChanged, hooks); break;
    case Job::CheckedWrite: {
        if (!request.regs.empty()) {
            const ParamBackupResult backup = SaveParamBackup(request.backupFolder, request.device, LocalBackupTime(),
                                                             settings.nDevAddr);
            if (backup.ok)
                outcome->backupPath = backup.path.string();
            if (!backup.ok &&
                (token.stopRequested() || ShowMessageBox(nullptr, BackupFailedBox(backup)) != MsgResult::Yes)) {
                outcome->aborted = true;
                break;
            }
        }
        CheckedWriteHooks checking;
        checking.transfer = hooks;
        checking.linkFollowed = [this, token](int32_t reg, int32_t value) {
            token.post([this, reg, value] { emit linkFollowed(reg, value); });
        };
        outcome->checked = WriteAndVerify(outcome->list, request.regs, m_io, settings, checking);
        outcome->written = WrittenRegisters(outcome->list, request.device, outcome->checked);
        break;
    }
    case Job::Save: outcome->transfer = SaveParamFile(outcome->list, path, hooks); break;
    case Job::Load: outcome->load = LoadParamFile(outcome->list, path, hooks); break;
    case Job::Restart: {
        RestartDevice(m_io, settings);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestartPauseMs);
        while (!token.stopRequested() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        break;
    }
    }
    return std::move(*outcome);
}

void CSettDevDlg::finishJob(Job job, const Outcome &outcome)
{
    if (job != Job::Restart) {
        m_list = outcome.list;
        m_grid->refreshValues();
    }
    m_progress->setValue(0);
    setBusy(false);

    switch (job) {
    case Job::Read:
        for (const auto &[reg, value] : outcome.readValues)
            m_device[reg] = value;
        ShowMessageBox(this, EditorInfoBox(ParamTexts::kReadDone));
        break;
    case Job::Write: ShowMessageBox(this, WriteReportBox(m_list, outcome.transfer)); break;
    case Job::CheckedWrite:
        if (outcome.aborted)
            break;
        // What the relay holds now: as read back, unknown where that failed.
        for (int32_t reg : outcome.checked.written)
            m_device.erase(reg);
        for (const auto &[reg, value] : outcome.checked.readBack)
            m_device[reg] = value;
        if (!outcome.written.empty())
            emit paramsWritten(outcome.written, outcome.backupPath, WriteConfirmed(outcome.checked));
        ShowMessageBox(this, WriteReportBox(m_list, outcome.checked.transfer, outcome.checked.mismatches,
                                            outcome.checked.addressNotTaken));
        break;
    case Job::Save:
        if (!outcome.transfer.refused.empty())
            ShowMessageBox(this, SaveRefusedBox(outcome.transfer.refused));
        else if (!outcome.transfer.cancelled)
            ShowMessageBox(this, EditorInfoBox(ParamTexts::kSaveDone));
        break;
    case Job::Load:
        ShowMessageBox(this, outcome.load.ok ? LoadDoneBox(outcome.load.notes) : LoadErrorBox(outcome.load.error));
        break;
    case Job::Restart: break;
    }
    emit workFinished();
}

void CSettDevDlg::closeEvent(QCloseEvent *event)
{
    if (m_busy) {
        event->ignore();
        return;
    }
    if (m_list.anyChanged() && ShowMessageBox(this, CloseQuestionBox()) != MsgResult::Yes) {
        event->ignore();
        return;
    }
    m_autoRead->stop();
    event->accept();
    emit closed();
}

void CSettDevDlg::keyPressEvent(QKeyEvent *event)
{
    if (!SwallowEnterAndEscape(event))
        QWidget::keyPressEvent(event);
}
