#include "ParamCompareDlg.h"

#include "ParamTexts.h"
#include "MessageBox.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr int kRegRole = Qt::UserRole + 1;

QString Utf8(const std::string &text)
{
    return QString::fromStdString(text);
}

std::string Path8(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

MessageBoxRequest CompareBox(const QString &text, MsgIcon icon)
{
    return {.text = text.toStdString(),
            .caption = ParamTexts::kEditorCaption,
            .icon = icon,
            .defaultButton = MsgResult::Ok};
}

// A row whose right side can be taken into the editor.
bool Takeable(const DiffRow &r)
{
    return r.differs && r.right.kind == CellKind::Value;
}

} // namespace

ParamCompareDlg::ParamCompareDlg(ParamSource editorList, ParamFileChooser chooser, QString folder, QWidget *parent)
    : QDialog(parent), m_editor(std::move(editorList)), m_chooser(std::move(chooser)), m_folder(std::move(folder))
{
    setWindowTitle(QString::fromUtf8(kCompareCaption));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_left = m_editor;

    auto *sides = new QGridLayout;
    m_leftKind = new QComboBox(this);
    m_leftKind->addItems({QString::fromUtf8(kEditorListName), QStringLiteral("Файл настроек")});
    m_leftName = new QLineEdit(this);
    m_leftName->setReadOnly(true);
    m_leftBrowse = new QPushButton(QStringLiteral("Выбрать…"), this);
    m_rightName = new QLineEdit(this);
    m_rightName->setReadOnly(true);
    auto *rightBrowse = new QPushButton(QStringLiteral("Выбрать…"), this);
    sides->addWidget(new QLabel(QStringLiteral("Слева:"), this), 0, 0);
    sides->addWidget(m_leftKind, 0, 1);
    sides->addWidget(m_leftName, 0, 2);
    sides->addWidget(m_leftBrowse, 0, 3);
    sides->addWidget(new QLabel(QStringLiteral("Справа:"), this), 1, 0);
    sides->addWidget(new QLabel(QStringLiteral("Файл настроек"), this), 1, 1);
    sides->addWidget(m_rightName, 1, 2);
    sides->addWidget(rightBrowse, 1, 3);
    sides->setColumnStretch(2, 1);

    m_onlyDiff = new QRadioButton(QStringLiteral("Только различия"), this);
    m_all = new QRadioButton(QStringLiteral("Все"), this);
    auto *shown = new QButtonGroup(this);
    shown->addButton(m_onlyDiff);
    shown->addButton(m_all);
    m_onlyDiff->setChecked(true);
    m_summary = new QLabel(this);
    auto *filter = new QHBoxLayout;
    filter->addWidget(m_onlyDiff);
    filter->addWidget(m_all);
    filter->addStretch(1);
    filter->addWidget(m_summary);

    m_table = new QTableWidget(this);
    m_table->setColumnCount(kColumnCount);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Регистр"), QStringLiteral("Параметр"), QStringLiteral("Слева"),
                                        QStringLiteral("Справа"), QStringLiteral("Ед. изм.")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->setSectionResizeMode(kLabel, QHeaderView::Stretch);
    for (int c : {kRegister, kLeft, kRight, kUnit})
        m_table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);

    m_notes = new QLabel(this);
    m_notes->setWordWrap(true);
    m_notes->setTextFormat(Qt::PlainText);

    m_checkAll = new QPushButton(QStringLiteral("Отметить все различия"), this);
    m_report = new QPushButton(QStringLiteral("Сохранить отчет…"), this);
    m_take = new QPushButton(QStringLiteral("Перенести отмеченные в редактор"), this);
    m_take->setToolTip(QStringLiteral("Значения справа в отмеченных строках станут измененными параметрами редактора"));
    auto *close = new QPushButton(QStringLiteral("Закрыть"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_checkAll);
    buttons->addWidget(m_report);
    buttons->addStretch(1);
    buttons->addWidget(m_take);
    buttons->addWidget(close);
    for (QPushButton *b : findChildren<QPushButton *>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(sides);
    layout->addLayout(filter);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_notes);
    layout->addLayout(buttons);

    connect(m_leftKind, &QComboBox::activated, this, [this](int index) {
        if (index == 0)
            setLeftToEditor();
        else
            chooseLeft();
    });
    connect(m_leftBrowse, &QPushButton::clicked, this, &ParamCompareDlg::chooseLeft);
    connect(rightBrowse, &QPushButton::clicked, this, &ParamCompareDlg::chooseRight);
    connect(m_onlyDiff, &QRadioButton::toggled, this, &ParamCompareDlg::fill);
    connect(m_checkAll, &QPushButton::clicked, this, [this] {
        for (int row = 0; row < m_table->rowCount(); ++row)
            if (QTableWidgetItem *item = m_table->item(row, kRegister); item->flags() & Qt::ItemIsUserCheckable)
                item->setCheckState(Qt::Checked);
    });
    connect(m_table, &QTableWidget::itemChanged, this, &ParamCompareDlg::updateTakeButton);
    connect(m_report, &QPushButton::clicked, this, &ParamCompareDlg::askReport);
    connect(m_take, &QPushButton::clicked, this, &QDialog::accept);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    setLeftToEditor();
    const QScreen *screen = parent && parent->screen() ? parent->screen() : QApplication::primaryScreen();
    resize(BoundedToScreen(QSize(900, 600), screen));
}

bool ParamCompareDlg::load(const QString &path, ParamSource &into)
{
    ParamSourceLoad l = SourceFromFile(Path8(path), QDir::toNativeSeparators(path).toStdString());
    if (!l.ok) {
        QString text = QString::fromUtf8(l.error);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        ShowMessageBox(this, CompareBox(text + QStringLiteral(" \"%1\".").arg(path), MsgIcon::Warning));
        return false;
    }
    into = std::move(l.source);
    return true;
}

bool ParamCompareDlg::setLeftFile(const QString &path)
{
    ParamSource s;
    if (!load(path, s)) {
        m_leftKind->setCurrentIndex(m_left.name == m_editor.name ? 0 : 1);
        return false;
    }
    m_left = std::move(s);
    m_leftKind->setCurrentIndex(1);
    m_leftName->setText(path);
    m_leftBrowse->setEnabled(true);
    compare();
    return true;
}

void ParamCompareDlg::setLeftToEditor()
{
    m_left = m_editor;
    m_leftKind->setCurrentIndex(0);
    m_leftName->clear();
    m_leftBrowse->setEnabled(false);
    compare();
}

bool ParamCompareDlg::setRightFile(const QString &path)
{
    ParamSource s;
    if (!load(path, s))
        return false;
    m_right = std::move(s);
    m_haveRight = true;
    m_rightName->setText(path);
    compare();
    return true;
}

void ParamCompareDlg::chooseLeft()
{
    const QString path = m_chooser ? m_chooser(this, FileDialogKind::Open, m_folder) : QString();
    if (path.isEmpty() || !setLeftFile(path)) {
        if (m_leftName->text().isEmpty())
            m_leftKind->setCurrentIndex(0);
    }
}

void ParamCompareDlg::chooseRight()
{
    const QString path = m_chooser ? m_chooser(this, FileDialogKind::Open, m_folder) : QString();
    if (!path.isEmpty())
        setRightFile(path);
}

void ParamCompareDlg::compare()
{
    m_rows = m_haveRight ? CompareParamSources(m_left, m_right) : std::vector<DiffRow>{};
    QStringList notes;
    for (const auto &[side, source] :
         {std::pair{QStringLiteral("Слева"), &m_left}, {QStringLiteral("Справа"), &m_right}})
        for (const std::string &n : source->notes)
            notes << side + QStringLiteral(": ") + Utf8(n);
    m_notes->setText(notes.join(QLatin1Char('\n')));
    m_notes->setVisible(!notes.isEmpty());
    m_summary->setText(
        m_haveRight ? QStringLiteral("Различается параметров: %1 из %2").arg(DifferenceCount(m_rows)).arg(m_rows.size())
                    : QString());
    m_report->setEnabled(m_haveRight);
    fill();
}

void ParamCompareDlg::fill()
{
    const QSignalBlocker quiet(m_table);
    const bool only = m_onlyDiff->isChecked();
    m_table->setRowCount(0);
    int takeable = 0;
    for (const DiffRow &r : m_rows) {
        if (only && !r.differs)
            continue;
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        const QString texts[kColumnCount] = {QString::number(r.reg), Utf8(r.label), Utf8(r.leftText), Utf8(r.rightText),
                                             Utf8(r.unit)};
        for (int c = 0; c < kColumnCount; ++c) {
            auto *item = new QTableWidgetItem(texts[c]);
            item->setData(kRegRole, r.reg);
            // Only the register cell of a row that can be taken is checkable.
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
            if (r.differs && !only) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            if (c == kRegister && Takeable(r)) {
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(Qt::Unchecked);
                ++takeable;
            }
            m_table->setItem(row, c, item);
        }
    }
    m_checkAll->setEnabled(takeable > 0);
    updateTakeButton();
}

void ParamCompareDlg::updateTakeButton()
{
    m_take->setEnabled(!chosen().empty());
}

ParamValues ParamCompareDlg::chosen() const
{
    ParamValues out;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *item = m_table->item(row, kRegister);
        if (!item || !(item->flags() & Qt::ItemIsUserCheckable) || item->checkState() != Qt::Checked)
            continue;
        const int32_t reg = item->data(kRegRole).toInt();
        for (const DiffRow &r : m_rows)
            if (r.reg == reg && Takeable(r))
                out[reg] = r.right.value;
    }
    return out;
}

void ParamCompareDlg::askReport()
{
    const QString proposed = QDir(m_folder).filePath(
        QStringLiteral("params_compare_%1.html")
            .arg(QLocale::c().toString(QDateTime::currentDateTime(), "yyyyMMdd_HHmmss")));
    const QString path = m_chooser ? m_chooser(this, FileDialogKind::SaveReport, proposed) : QString();
    if (!path.isEmpty() && saveReport(path))
        ShowMessageBox(this, CompareBox(QStringLiteral("Отчет о сравнении сохранен."), MsgIcon::Information));
}

bool ParamCompareDlg::saveReport(const QString &path)
{
    const std::string when = QLocale::c().toString(QDateTime::currentDateTime(), "dd.MM.yyyy HH:mm:ss").toStdString();
    const std::string html = DiffHtmlReport(m_rows, m_left, m_right, m_onlyDiff->isChecked(), when);
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(html.data(), qint64(html.size())) == qint64(html.size()) &&
        file.commit())
        return true;
    ShowMessageBox(
        this, CompareBox(QStringLiteral("Невозможно сохранить отчет в файл \"%1\": %2.").arg(path, file.errorString()),
                         MsgIcon::Warning));
    return false;
}
