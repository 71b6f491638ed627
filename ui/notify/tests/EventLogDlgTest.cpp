// The "Журнал событий" window over a journal written by EventJournal.
#include "EventLogDlg.h"
#include "MessageBox.h"
#include "events/EventJournal.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

class EventLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        EventJournal journal(folder().toStdString(), EventAuthor{"ivanov", "pc1", "CPL_ORNI415-07", "1.0"});
        const int64_t noon = QDateTime(day, QTime(12, 0)).toMSecsSinceEpoch();
        const EventKind kinds[] = {EventKind::Connected, EventKind::Alarm, EventKind::ParamsWritten,
                                   EventKind::AlarmCleared};
        uint64_t seq = 0;
        for (EventKind kind : kinds) {
            RelayEvent e;
            e.kind = kind;
            e.seq = ++seq;
            e.timeMs = noon + int64_t(seq) * 1000;
            e.address = 1;
            e.code = "iF1";
            e.name = "Максимальный ток фазы";
            e.value = "12.50 А";
            if (kind == EventKind::ParamsWritten)
                e.detailJson = "\"rows\":[{\"register\":152,\"label\":\"ind\",\"before\":50,\"sent\":105,"
                               "\"readBack\":105},{\"register\":153,\"label\":\"td\",\"before\":1,\"sent\":2,"
                               "\"readBack\":2}],\"backup\":\"/x/b.orni41507\",\"confirmed\":true";
            ASSERT_TRUE(journal.append(e));
        }
    }
    QString folder() const { return dir.filePath(QStringLiteral("events")); }
    QString dayFile() const { return folder() + "/" + day.toString("yyyy-MM-dd") + ".jsonl"; }
    static QStringList kinds(const QTreeWidget &list)
    {
        QStringList out;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            out << list.topLevelItem(i)->data(0, Qt::UserRole).toString();
        return out;
    }

    QTemporaryDir dir;
    const QDate day{2024, 3, 5};
};

TEST_F(EventLog, DayNewestFirstFilteredByKindWithTheWrittenRegisters)
{
    EventLogDlg dlg(folder());
    auto *list = dlg.findChild<QTreeWidget *>("events");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->topLevelItemCount(), 0) << "today has no events";
    dlg.showDay(day);
    EXPECT_EQ(kinds(*list), QStringList({"alarm-cleared", "params-written", "alarm", "connected"}));
    EXPECT_EQ(list->topLevelItem(0)->text(0), "12:00:04");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Авария снята");
    EXPECT_EQ(list->topLevelItem(2)->text(2), "ОРНИ адрес 1: Максимальный ток фазы 12.50 А");

    auto *kind = dlg.findChild<QComboBox *>("kind");
    kind->setCurrentIndex(kind->findData(QStringLiteral("params-written")));
    ASSERT_EQ(kinds(*list), QStringList({"params-written"}));
    QTreeWidgetItem *write = list->topLevelItem(0);
    EXPECT_NE(write->text(2).indexOf("ivanov@pc1"), -1) << write->text(2).toStdString();
    ASSERT_EQ(write->childCount(), 2);
    EXPECT_EQ(write->child(0)->text(0), "Регистр 152");
    EXPECT_EQ(write->child(0)->text(1), "ind");
    EXPECT_EQ(write->child(0)->text(2), "было 50, записано 105, прочитано 105");
    kind->setCurrentIndex(0);
    EXPECT_EQ(list->topLevelItemCount(), 4);
}

TEST_F(EventLog, IntegrityCheckSaysIntactOrNamesTheLine)
{
    EventLogDlg dlg(folder());
    auto *verify = dlg.findChild<QPushButton *>("verify");
    ASSERT_NE(verify, nullptr);
    ScopedMessageHook boxes;
    verify->click();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].text, "Журнал событий не изменялся: проверено строк: 4.");
    EXPECT_EQ(boxes.requests()[0].icon, MsgIcon::Information);

    // An unfinished last line, as a crash leaves it: said, but not as tampering.
    {
        QFile tail(dayFile());
        ASSERT_TRUE(tail.open(QIODevice::Append));
        tail.write("{\"time\":\"2024-03-05T12:00:05");
    }
    boxes.clear();
    verify->click();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].text, "Журнал событий не изменялся: проверено строк: 4. Последняя строка файла "
                                        "2024-03-05.jsonl не дописана (запись прервалась при сбое).");
    EXPECT_EQ(boxes.requests()[0].icon, MsgIcon::Information);

    // A value edited by hand in the second line.
    QFile file(dayFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    const qsizetype at = text.indexOf("12.50");
    ASSERT_GT(at, 0);
    text.replace(at, 5, "02.50");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    boxes.clear();
    verify->click();
    ASSERT_EQ(boxes.count(), 1u);
    const QString said = boxes.requests()[0].text;
    EXPECT_TRUE(said.startsWith("Целостность журнала событий нарушена: файл 2024-03-05.jsonl, строка 3."))
        << said.toStdString();
    EXPECT_EQ(boxes.requests()[0].icon, MsgIcon::Warning);
}

} // namespace
