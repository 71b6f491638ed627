#include "EventLogDlg.h"

#include "MessageBox.h"
#include "events/EventJournal.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

struct KindWords {
    const char *name, *text;
};
constexpr KindWords kKinds[] = {
    {"alarm", "Авария"},
    {"alarm-cleared", "Авария снята"},
    {"trip", "Аварийное отключение"},
    {"link-lost", "Нет связи"},
    {"link-restored", "Связь восстановлена"},
    {"motor-started", "Двигатель запущен"},
    {"motor-stopped", "Двигатель остановлен"},
    {"firmware-changed", "Смена прошивки"},
    {"connected", "Подключение"},
    {"disconnected", "Отключение"},
    {"identify-failed", "Ошибка идентификации"},
    {"params-written", "Запись параметров"},
};

QString ValueText(const QJsonValue &v)
{
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 15);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("да") : QStringLiteral("нет");
    return v.toString();
}

// "10:00:02" of "2024-03-05T10:00:02.123+03:00".
QString TimeOfDay(const QString &iso)
{
    const qsizetype t = iso.indexOf(QLatin1Char('T'));
    return t < 0 ? iso : iso.mid(t + 1, 8);
}

} // namespace

QString EventLogDlg::KindText(const QString &kind)
{
    for (const KindWords &k : kKinds)
        if (kind == QLatin1String(k.name))
            return QString::fromUtf8(k.text);
    return kind;
}

EventLogDlg::EventLogDlg(QString folder, QWidget *parent) : QDialog(parent), m_folder(std::move(folder))
{
    setWindowTitle(QStringLiteral("Журнал событий"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_day = new QDateEdit(QDate::currentDate(), this);
    m_day->setObjectName(QStringLiteral("day"));
    m_day->setCalendarPopup(true);
    m_day->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("kind"));
    m_kind->addItem(QStringLiteral("Все события"), QString());
    for (const KindWords &k : kKinds)
        m_kind->addItem(QString::fromUtf8(k.text), QString::fromLatin1(k.name));
    auto *verifyButton = new QPushButton(QStringLiteral("Проверить целостность"), this);
    verifyButton->setObjectName(QStringLiteral("verify"));
    auto *closeButton = new QPushButton(QStringLiteral("Закрыть"), this);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("events"));
    m_list->setHeaderLabels({QStringLiteral("Время"), QStringLiteral("Событие"), QStringLiteral("Описание")});
    m_list->setRootIsDecorated(true);
    m_list->setUniformRowHeights(true);
    m_list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("День:"), this));
    top->addWidget(m_day);
    top->addWidget(new QLabel(QStringLiteral("События:"), this));
    top->addWidget(m_kind, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_status, 1);
    bottom->addWidget(verifyButton);
    bottom->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
    layout->addLayout(bottom);
    resize(760, 480);

    connect(m_day, &QDateEdit::dateChanged, this, &EventLogDlg::reload);
    connect(m_kind, &QComboBox::currentIndexChanged, this, &EventLogDlg::reload);
    connect(verifyButton, &QPushButton::clicked, this, &EventLogDlg::verify);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    reload();
}

void EventLogDlg::showDay(const QDate &day)
{
    if (m_day->date() == day)
        reload();
    else
        m_day->setDate(day);
}

void EventLogDlg::reload()
{
    m_list->clear();
    const QString wanted = m_kind->currentData().toString();
    QFile file(m_folder + QLatin1Char('/') + m_day->date().toString(QStringLiteral("yyyy-MM-dd")) +
               QStringLiteral(".jsonl"));
    if (!file.exists()) {
        m_status->setText(QStringLiteral("За этот день событий нет"));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_status->setText(QStringLiteral("Невозможно прочитать журнал событий: ") + file.errorString());
        return;
    }
    QList<QTreeWidgetItem *> items;
    int unreadable = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty()) {
            ++unreadable; // an unfinished last line, or one spoiled by hand
            continue;
        }
        const QString kind = o.value(QStringLiteral("kind")).toString();
        if (!wanted.isEmpty() && kind != wanted)
            continue;
        auto *item = new QTreeWidgetItem({TimeOfDay(o.value(QStringLiteral("time")).toString()), KindText(kind),
                                          o.value(QStringLiteral("text")).toString()});
        item->setData(0, Qt::UserRole, kind);
        if (kind == QLatin1String("params-written")) {
            const QString who = o.value(QStringLiteral("user")).toString() + QLatin1Char('@') +
                                o.value(QStringLiteral("host")).toString();
            item->setText(2, item->text(2) + QStringLiteral(" (") + who + QLatin1Char(')'));
            const QJsonArray rows = o.value(QStringLiteral("rows")).toArray();
            for (const auto &row : rows) {
                const QJsonObject r = row.toObject();
                const QString reg = QStringLiteral("Регистр ") + ValueText(r.value(QStringLiteral("register")));
                const QString label = r.value(QStringLiteral("label")).toString();
                item->addChild(new QTreeWidgetItem(
                    {reg, label,
                     QStringLiteral("было %1, записано %2, прочитано %3")
                         .arg(ValueText(r.value(QStringLiteral("before"))), ValueText(r.value(QStringLiteral("sent"))),
                              ValueText(r.value(QStringLiteral("readBack"))))}));
            }
        }
        items.prepend(item); // newest first
    }
    m_list->addTopLevelItems(items);
    QString status = QStringLiteral("Событий: %1").arg(items.size());
    if (unreadable > 0)
        status += QStringLiteral(", непрочитанных строк: %1").arg(unreadable);
    m_status->setText(status);
}

void EventLogDlg::verify()
{
    const JournalCheck c = VerifyEventJournal(QFile::encodeName(m_folder).toStdString());
    const QString file = QString::fromStdString(c.file);
    QString text;
    MsgIcon icon = MsgIcon::Information;
    if (!c.readable) {
        text = QStringLiteral("Невозможно прочитать журнал событий: ") + QString::fromStdString(c.problem);
        icon = MsgIcon::Error;
    } else if (!c.intact) {
        text = QStringLiteral("Целостность журнала событий нарушена: файл %1, строка %2.").arg(file).arg(c.line);
        if (!c.problem.empty())
            text += QLatin1Char(' ') + QString::fromStdString(c.problem);
        icon = MsgIcon::Warning;
    } else {
        text = QStringLiteral("Журнал событий не изменялся: проверено строк: %1.").arg(c.lines);
        if (c.truncatedTail)
            text += QStringLiteral(" Последняя строка файла %1 не дописана (запись прервалась при сбое).")
                        .arg(QString::fromStdString(c.truncatedFile));
    }
    ShowMessageBox(this, text, QStringLiteral("Журнал событий"), icon);
}
