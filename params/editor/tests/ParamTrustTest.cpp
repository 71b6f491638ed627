// The editor's writes that an engineer can trust, over a fake relay: the rows
// shown before writing, the questions of the marked rows, the backup, the
// read-back and its report, the review turned off; and the comparison window.
#include "CSettDevDlg.h"
#include "FakeRelay.h"
#include "MessageBox.h"
#include "ParamBackup.h"
#include "ParamCompareDlg.h"
#include "ParamReviewDlg.h"
#include "ParamTexts.h"
#include "WaitFor.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

// Acts on the first dialog of type T that shows, from within its modal loop.
template <class T>
class WhenShown {
public:
    explicit WhenShown(std::function<void(T &)> act) : m_act(std::move(act))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                T *dlg = qobject_cast<T *>(w);
                if (dlg && dlg->isVisible() && !m_seen) {
                    m_seen = true;
                    m_timer.stop();
                    m_act(*dlg);
                    return;
                }
            }
        });
        m_timer.start();
    }
    bool seen() const { return m_seen; }

private:
    std::function<void(T &)> m_act;
    QTimer m_timer;
    bool m_seen = false;
};

// Answers Yes/No questions with `yes`, everything else with its default.
struct Answers {
    explicit Answers(bool yes = true)
        : hook([yes](const MessageRequest &r) {
              if (r.buttons == MsgButtons::YesNo)
                  return yes ? MsgResult::Yes : MsgResult::No;
              return r.buttons == MsgButtons::CancelTryContinue ? MsgResult::Continue : MsgResult::Ok;
          })
    {
    }
    std::vector<QString> texts() const
    {
        std::vector<QString> out;
        for (const auto &r : hook.requests())
            out.push_back(r.text);
        return out;
    }
    ScopedMessageHook hook;
};

QString Q(const char *text)
{
    return QString::fromUtf8(text);
}

// A connected editor over a relay at its defaults, read once, with the review on.
struct TrustedEditor {
    TrustedEditor()
    {
        settings.nDevAddr = 4;
        settings.nRetries = 1;
        ParamList defaults(31);
        defaults.forEach([&](const ParamItem &i) { relay.set(i.address(), uint16_t(i.registerValue())); });
        dlg.setWriteReview([this] { return review; });
        dlg.setBackupFolder(backups.path());
    }
    void run(void (CSettDevDlg::*command)())
    {
        bool finished = false;
        auto c = QObject::connect(&dlg, &CSettDevDlg::workFinished, [&] { finished = true; });
        (dlg.*command)();
        EXPECT_TRUE(WaitFor([&] { return finished; }));
        QObject::disconnect(c);
    }
    void readFirst()
    {
        Answers ok;
        run(&CSettDevDlg::readAll);
        relay.clearLog();
    }
    std::vector<std::pair<char, int>> calls() const
    {
        std::vector<std::pair<char, int>> out;
        for (const auto &c : relay.calls())
            out.emplace_back(c.kind, c.reg);
        return out;
    }
    QStringList backupFiles() const { return QDir(backups.path()).entryList(QDir::Files); }

    QTemporaryDir backups;
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    FakeRelay relay;
    bool review = true;
    CSettDevDlg dlg{31, true, settings, relay};
};

QString Cell(const QTableWidget *t, int row, int column)
{
    const QTableWidgetItem *item = t->item(row, column);
    return item ? item->text() : QString();
}

} // namespace

TEST(ParamEditorReview, ShowsEveryRowAboutToBeWrittenAndCancelSendsNothing)
{
    TrustedEditor e;
    e.readFirst();
    ASSERT_TRUE(e.dlg.list().find(151)->commitEdit("250"));
    ASSERT_TRUE(e.dlg.list().find(212)->commitEdit("7"));
    Answers answers;
    WhenShown<ParamReviewDlg> review([](ParamReviewDlg &d) {
        QTableWidget *t = d.table();
        ASSERT_EQ(t->rowCount(), 2);
        EXPECT_EQ(d.windowTitle(), Q(kReviewCaption));
        const QString first[] = {"151", Q("tnt : Номинальный ток ТТ, А"), "100", "250", Q("А"), "20 - 800"};
        for (int c = 0; c < ParamReviewDlg::kColumnCount; ++c)
            EXPECT_EQ(Cell(t, 0, c), first[c]) << c;
        EXPECT_EQ(Cell(t, 1, ParamReviewDlg::kRegister), "212");
        EXPECT_EQ(Cell(t, 1, ParamReviewDlg::kDevice), "1");
        EXPECT_EQ(Cell(t, 1, ParamReviewDlg::kNew), "7");
        EXPECT_FALSE(t->item(1, ParamReviewDlg::kRegister)->icon().isNull()) << "the marked row";
        EXPECT_TRUE(t->item(0, ParamReviewDlg::kRegister)->icon().isNull());
        EXPECT_TRUE(d.riskList()->isVisibleTo(&d));
        EXPECT_TRUE(d.riskList()->text().contains(
            Q("[212] rSA : Коммуникационный адрес ОРНИ: после записи ОРНИ будет отвечать по адресу 7 — панель "
              "переключится на этот адрес")));
        d.cancelButton()->click();
    });
    e.dlg.writeAll();
    EXPECT_TRUE(review.seen());
    EXPECT_FALSE(e.dlg.busy());
    EXPECT_TRUE(e.calls().empty());
    EXPECT_TRUE(e.backupFiles().isEmpty());
    EXPECT_TRUE(answers.texts().empty()) << "no completion box for a write that never began";
    EXPECT_TRUE(e.dlg.list().find(151)->IsChanged());
}

TEST(ParamEditorReview, WritingAllShowsEveryRowAndCanShowOnlyTheDifferingOnes)
{
    TrustedEditor e;
    e.readFirst();
    e.dlg.onlyChangedBox()->setChecked(false);
    ASSERT_TRUE(e.dlg.list().find(151)->commitEdit("250"));
    Answers answers;
    int all = 0, differing = 0;
    WhenShown<ParamReviewDlg> review([&](ParamReviewDlg &d) {
        all = d.table()->rowCount();
        d.onlyDifferingBox()->setChecked(true);
        differing = d.table()->rowCount();
        EXPECT_FALSE(d.riskList()->isVisibleTo(&d)) << "every value the relay holds already: no marked row";
        d.cancelButton()->click();
    });
    e.dlg.writeAll();
    EXPECT_EQ(all, kParamCount - 1) << "every row but the firmware version, which is never written";
    EXPECT_EQ(differing, 1);
}

TEST(ParamEditorReview, MarkedRowAsksItsOwnQuestionAndNoSendsNothing)
{
    TrustedEditor e;
    e.readFirst();
    ASSERT_TRUE(e.dlg.list().find(211)->commitEdit("1"));
    Answers no(false);
    WhenShown<ParamReviewDlg> review([](ParamReviewDlg &d) { d.writeButton()->click(); });
    e.dlg.writeAll();
    ASSERT_EQ(no.hook.count(), 1u);
    const MessageRequest q = no.hook.requests()[0];
    EXPECT_EQ(q.caption, Q("ВНИМАНИЕ"));
    EXPECT_EQ(q.buttons, MsgButtons::YesNo);
    EXPECT_EQ(q.defaultButton, MsgResult::No);
    EXPECT_TRUE(q.text.contains(Q("восстановит заводские параметры")));
    EXPECT_TRUE(e.calls().empty());
}

TEST(ParamEditorReview, WriteBacksUpChecksAndTellsWhatDidNotStick)
{
    TrustedEditor e;
    e.readFirst();
    e.relay.keepOldValue(151);
    ASSERT_TRUE(e.dlg.list().find(151)->commitEdit("250"));
    ASSERT_TRUE(e.dlg.list().find(152)->commitEdit("12.3"));
    ASSERT_TRUE(e.dlg.list().find(212)->commitEdit("9"));
    std::vector<std::pair<int32_t, int32_t>> followed;
    QObject::connect(&e.dlg, &CSettDevDlg::linkFollowed,
                     [&](int32_t reg, int32_t value) { followed.emplace_back(reg, value); });
    Answers answers;
    WhenShown<ParamReviewDlg> review([](ParamReviewDlg &d) { d.writeButton()->click(); });
    e.run(&CSettDevDlg::writeAll);

    // Written in list order, the relay asked at the address written, then
    // each read back there.
    const std::vector<std::pair<char, int>> expected = {{'w', 151}, {'w', 152}, {'w', 212}, {'r', 212},
                                                        {'r', 151}, {'r', 152}, {'r', 212}};
    EXPECT_EQ(e.calls(), expected);
    EXPECT_EQ(e.relay.calls().back().slave, 9);
    EXPECT_EQ(followed, (std::vector<std::pair<int32_t, int32_t>>{{212, 9}}));

    // The backup holds the relay as last read.
    const QStringList files = e.backupFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith("backup_") && files[0].endsWith("_addr4.orni41507")) << files[0].toStdString();
    std::ifstream in(QDir(e.backups.path()).filePath(files[0]).toStdString(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\r\n151=100\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n212=1\r\n"), std::string::npos);

    // The question of the marked row, then the report instead of the success text.
    const std::vector<QString> texts = answers.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(
        texts[0].contains(Q("после записи ОРНИ будет отвечать по адресу 9 — панель переключится на этот адрес")));
    EXPECT_EQ(texts[1], Q("Процесс записи параметров в устройство завершен, но при проверке значения в устройстве "
                          "отличаются от записанных:\r\n"
                          "[151] tnt : Номинальный ток ТТ, А: записано 250, прочитано 100"));
    EXPECT_TRUE(e.dlg.list().find(151)->IsChanged()) << "still not in the relay";
    EXPECT_FALSE(e.dlg.list().find(152)->IsChanged());
    EXPECT_FALSE(e.dlg.list().find(212)->IsChanged());
    EXPECT_EQ(e.dlg.deviceValues().at(151), 100);
    EXPECT_EQ(e.dlg.deviceValues().at(152), 123);
}

TEST(ParamEditorReview, BackupThatCannotBeWrittenAsksAndNoWritesNothing)
{
    TrustedEditor e;
    e.readFirst();
    const QString notAFolder = e.backups.filePath("file");
    std::ofstream(notAFolder.toStdString()) << "x";
    e.dlg.setBackupFolder(notAFolder);
    ASSERT_TRUE(e.dlg.list().find(151)->commitEdit("250"));
    Answers no(false);
    WhenShown<ParamReviewDlg> review([](ParamReviewDlg &d) { d.writeButton()->click(); });
    e.run(&CSettDevDlg::writeAll);
    ASSERT_EQ(no.hook.count(), 1u);
    EXPECT_TRUE(no.texts()[0].startsWith(Q("Невозможно сохранить резервную копию параметров в файл \"") + notAFolder));
    EXPECT_TRUE(e.calls().empty());
}

TEST(ParamEditorReview, TurnedOffTheWriteIsAsItAlwaysWas)
{
    const struct {
        const char *name;
        bool setSource; // a window given no review setting writes as always too
    } cases[] = {{"turned off", true}, {"not given", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TrustedEditor e;
        e.review = false;
        if (!c.setSource)
            e.dlg.setWriteReview({});
        e.readFirst();
        ASSERT_TRUE(e.dlg.list().find(151)->commitEdit("250"));
        ASSERT_TRUE(e.dlg.list().find(212)->commitEdit("9"));
        Answers answers;
        WhenShown<ParamReviewDlg> review([](ParamReviewDlg &d) { d.cancelButton()->click(); });
        e.run(&CSettDevDlg::writeAll);
        EXPECT_FALSE(review.seen());
        EXPECT_EQ(e.calls(), (std::vector<std::pair<char, int>>{{'w', 151}, {'w', 212}})) << "no read-back";
        for (const auto &call : e.relay.calls())
            EXPECT_EQ(call.slave, 4) << "the address is not followed";
        EXPECT_TRUE(e.backupFiles().isEmpty());
        EXPECT_EQ(answers.texts(), (std::vector<QString>{Q(ParamTexts::kWriteDone)}));
    }
}

TEST(ParamEditorReview, NothingToWriteShowsNoRowsAndStillReports)
{
    TrustedEditor e;
    e.readFirst();
    Answers answers;
    WhenShown<ParamReviewDlg> review([](ParamReviewDlg &d) { d.cancelButton()->click(); });
    e.run(&CSettDevDlg::writeAll);
    EXPECT_FALSE(review.seen());
    EXPECT_TRUE(e.calls().empty());
    EXPECT_TRUE(e.backupFiles().isEmpty());
    EXPECT_EQ(answers.texts(), (std::vector<QString>{Q(ParamTexts::kWriteDone)}));
}

namespace {

struct CompareFiles {
    QTemporaryDir dir;
    QString write(const char *name, const std::string &text)
    {
        const QString path = dir.filePath(QString::fromUtf8(name));
        std::ofstream(path.toStdString(), std::ios::binary) << text;
        return path;
    }
    // The defaults of version 31 with some entries replaced.
    QString params(const char *name, const std::map<int32_t, std::string> &changed, const std::string &extra = {})
    {
        std::string text = "[ORNI415config]\r\n";
        for (const auto &[reg, value] : ValuesOf(ParamList(31))) {
            const auto it = changed.find(reg);
            text += std::to_string(reg) + "=" + (it == changed.end() ? std::to_string(value) : it->second) + "\r\n";
        }
        return write(name, text + extra);
    }
};

} // namespace

TEST(ParamEditorCompare, ListAgainstAFileTakesTheCheckedRowsAsChanges)
{
    CompareFiles files;
    const QString other = files.params("other.orni41507", {{151, "250"}, {218, "12"}, {153, "abc"}}, "300=1\r\n");
    TrustedEditor e;
    e.dlg.setFileChooser([&](QWidget *, FileDialogKind kind, const QString &) {
        return kind == FileDialogKind::SaveReport ? files.dir.filePath("report.html") : other;
    });
    Answers answers;
    QString report;
    WhenShown<ParamCompareDlg> compare([&](ParamCompareDlg &d) {
        EXPECT_EQ(d.windowTitle(), Q(kCompareCaption));
        QTableWidget *t = d.table();
        ASSERT_EQ(t->rowCount(), 3);
        const QString row0[] = {"151", Q("tnt : Номинальный ток ТТ, А"), "100", "250", Q("А")};
        for (int c = 0; c < ParamCompareDlg::kColumnCount; ++c)
            EXPECT_EQ(Cell(t, 0, c), row0[c]) << c;
        EXPECT_EQ(Cell(t, 1, ParamCompareDlg::kRight), Q("«abc» (ошибка)"));
        EXPECT_FALSE(t->item(1, 0)->flags() & Qt::ItemIsUserCheckable) << "an entry in error is not taken";
        EXPECT_EQ(Cell(t, 2, ParamCompareDlg::kRight), "1.2");
        EXPECT_EQ(d.summary()->text(), Q("Различается параметров: 3 из 81"));
        EXPECT_TRUE(d.notes()->text().contains(Q("Справа: ключ «300» не является параметром ОРНИ-415-07")));
        EXPECT_FALSE(d.takeButton()->isEnabled());

        d.allButton()->setChecked(true);
        EXPECT_EQ(t->rowCount(), kParamCount);
        d.reportButton()->click();
        QFile html(files.dir.filePath("report.html"));
        if (html.open(QIODevice::ReadOnly))
            report = QString::fromUtf8(html.readAll());
        d.onlyDifferencesButton()->setChecked(true);

        t->item(0, 0)->setCheckState(Qt::Checked);
        t->item(2, 0)->setCheckState(Qt::Checked);
        EXPECT_TRUE(d.takeButton()->isEnabled());
        d.takeButton()->click();
    });
    e.dlg.compareWithFile();
    ASSERT_TRUE(compare.seen());
    EXPECT_TRUE(report.contains(Q("<meta charset=\"utf-8\">")));
    EXPECT_TRUE(report.contains(Q("<td>tnt : Номинальный ток ТТ, А</td>")));
    EXPECT_TRUE(report.contains(Q("<tr><td>150</td>"))) << "every row, as shown when saved";
    EXPECT_EQ(answers.texts(), (std::vector<QString>{Q("Отчет о сравнении сохранен.")}));

    EXPECT_EQ(e.dlg.list().find(151)->valueText(), "250");
    EXPECT_TRUE(e.dlg.list().find(151)->IsChanged());
    EXPECT_EQ(e.dlg.list().find(218)->valueText(), "1.2");
    EXPECT_TRUE(e.dlg.list().find(218)->IsChanged());
    EXPECT_EQ(e.dlg.list().find(153)->valueText(), "60") << "not taken";
    EXPECT_FALSE(e.dlg.list().find(153)->IsChanged());
    EXPECT_TRUE(e.relay.calls().empty()) << "a comparison with a file does not touch the relay";
}

TEST(ParamEditorCompare, TwoFilesAndAFileThatCannotBeRead)
{
    CompareFiles files;
    const QString a = files.params("a.orni41507", {{151, "250"}});
    const QString b = files.params("b.orni41507", {});
    const QString broken = files.write("broken.orni41507", "[other]\r\n151=1\r\n");
    TrustedEditor e;
    QString next = b;
    e.dlg.setFileChooser([&](QWidget *, FileDialogKind, const QString &) { return next; });
    Answers answers;
    bool leftWasTaken = false;
    WhenShown<ParamCompareDlg> compare([&](ParamCompareDlg &d) {
        EXPECT_EQ(d.table()->rowCount(), 0) << "the list at its defaults is the file";
        leftWasTaken = d.setLeftFile(a);
        EXPECT_EQ(d.leftChoice()->currentIndex(), 1);
        ASSERT_EQ(d.table()->rowCount(), 1);
        EXPECT_EQ(Cell(d.table(), 0, ParamCompareDlg::kLeft), "250");
        EXPECT_EQ(Cell(d.table(), 0, ParamCompareDlg::kRight), "100");

        EXPECT_FALSE(d.setRightFile(broken));
        EXPECT_EQ(d.table()->rowCount(), 1) << "the right side stays as it was";
        d.setLeftToEditor();
        EXPECT_EQ(d.table()->rowCount(), 0);
        d.reject();
    });
    e.dlg.compareWithFile();
    EXPECT_TRUE(leftWasTaken);
    EXPECT_EQ(answers.texts(), (std::vector<QString>{Q("Файл не содержит настроек ОРНИ-415-07 \"") + broken + "\"."}));

    // A file chosen from the editor that cannot be read opens no comparison.
    next = broken;
    WhenShown<ParamCompareDlg> none([](ParamCompareDlg &d) { d.reject(); });
    e.dlg.compareWithFile();
    EXPECT_FALSE(none.seen());
    EXPECT_EQ(answers.texts().size(), 2u);
}
