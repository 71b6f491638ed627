#include "ParamReviewDlg.h"

#include "WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The colour of a marked row: the warning the row carries, seen at a glance.
const QColor kRiskBackground(255, 226, 160);

QString Utf8(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

ParamReviewDlg::ParamReviewDlg(std::vector<ReviewRow> rows, QWidget *parent) : QDialog(parent), m_rows(std::move(rows))
{
    setWindowTitle(QString::fromUtf8(kReviewCaption));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const int differing = int(
        std::count_if(m_rows.begin(), m_rows.end(), [](const ReviewRow &r) { return r.differs; }));
    const int marked = int(
        std::count_if(m_rows.begin(), m_rows.end(), [](const ReviewRow &r) { return r.risk != WriteRisk::None; }));
    auto *summary = new QLabel(
        QStringLiteral("Будет записано параметров: %1, из них отличаются от значений в устройстве: %2.")
            .arg(m_rows.size())
            .arg(differing),
        this);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setWordWrap(true);

    m_onlyDiffering = new QCheckBox(QStringLiteral("Показывать только отличающиеся"), this);

    m_table = new QTableWidget(this);
    m_table->setColumnCount(kColumnCount);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Регистр"), QStringLiteral("Параметр"),
                                        QStringLiteral("В устройстве"), QStringLiteral("Новое значение"),
                                        QStringLiteral("Ед. изм."), QStringLiteral("Допустимо")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->setSectionResizeMode(kLabel, QHeaderView::Stretch);
    for (int c : {kRegister, kDevice, kNew, kUnit, kRange})
        m_table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);

    m_risks = new QLabel(this);
    m_risks->setObjectName(QStringLiteral("risks"));
    m_risks->setWordWrap(true);
    m_risks->setTextFormat(Qt::PlainText);
    QStringList lines;
    for (const ReviewRow &r : m_rows)
        if (r.risk != WriteRisk::None)
            lines << QStringLiteral("[%1] %2: %3").arg(r.reg).arg(Utf8(r.label), Utf8(r.riskText));
    if (marked > 0)
        m_risks->setText(QStringLiteral("Отмеченные строки меняют связь с ОРНИ, коды доступа или восстанавливают "
                                        "заводские параметры; для каждой будет задан отдельный вопрос.\n") +
                         lines.join(QLatin1Char('\n')));
    m_risks->setVisible(marked > 0);

    m_write = new QPushButton(QStringLiteral("Записать"), this);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    for (QPushButton *b : {m_write, m_cancel}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_write);
    buttons->addWidget(m_cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(summary);
    layout->addWidget(m_onlyDiffering);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_risks);
    layout->addLayout(buttons);

    connect(m_onlyDiffering, &QCheckBox::toggled, this, &ParamReviewDlg::fill);
    connect(m_write, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    fill();

    const QScreen *screen = parent && parent->screen() ? parent->screen() : QApplication::primaryScreen();
    resize(BoundedToScreen(QSize(900, 560), screen));
}

void ParamReviewDlg::fill()
{
    const bool onlyDiffering = m_onlyDiffering->isChecked();
    m_table->setRowCount(0);
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    for (const ReviewRow &r : m_rows) {
        if (onlyDiffering && !r.differs)
            continue;
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        const QString texts[kColumnCount] = {QString::number(r.reg), Utf8(r.label), Utf8(r.deviceText),
                                             Utf8(r.newText),        Utf8(r.unit),  Utf8(r.range)};
        for (int c = 0; c < kColumnCount; ++c) {
            auto *item = new QTableWidgetItem(texts[c]);
            if (c == kNew && r.differs) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            if (r.risk != WriteRisk::None) {
                item->setBackground(kRiskBackground);
                item->setToolTip(Utf8(r.riskText));
                if (c == kRegister)
                    item->setIcon(warning);
            }
            m_table->setItem(row, c, item);
        }
    }
}

bool ShowParamReview(QWidget *parent, const std::vector<ReviewRow> &rows)
{
    const auto answer = ExecOwned(new ParamReviewDlg(rows, parent),
                                  [](ParamReviewDlg &, int result) { return result == QDialog::Accepted; });
    return answer.value_or(false);
}
