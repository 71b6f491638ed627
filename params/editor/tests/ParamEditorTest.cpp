// The editor window over a fake relay: reading, writing, the failure box
// answers, files, closing, and the one-editor rule of the launcher.
#include "CFirmwareDlg.h"
#include "CSettDevDlg.h"
#include "FakeRelay.h"
#include "MessageBox.h"
#include "ParamEditorLauncher.h"
#include "ParamGrid.h"
#include "ParamTexts.h"
#include "WaitFor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace {

// Answers failure boxes from a script (then Continue), everything else with its default.
class ScriptedAnswers {
public:
    explicit ScriptedAnswers(std::deque<MsgResult> script = {})
        : m_script(std::move(script)), m_hook([this](const MessageRequest &r) { return answer(r); })
    {
    }
    std::vector<MessageRequest> requests() const { return m_hook.requests(); }
    std::vector<QString> texts() const
    {
        std::vector<QString> out;
        for (const auto &r : m_hook.requests())
            out.push_back(r.text);
        return out;
    }

private:
    MsgResult answer(const MessageRequest &r)
    {
        std::lock_guard lock(m_mutex);
        if (r.buttons == MsgButtons::CancelTryContinue) {
            if (m_script.empty())
                return MsgResult::Continue;
            const MsgResult a = m_script.front();
            m_script.pop_front();
            return a;
        }
        return r.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
    }

    std::mutex m_mutex;
    std::deque<MsgResult> m_script;
    ScopedMessageHook m_hook;
};

struct Editor {
    Editor(bool connected, int32_t version = 31) : dlg(version, connected, settings, io) {}
    // Runs a command and waits until its work has ended.
    void run(void (CSettDevDlg::*command)())
    {
        bool finished = false;
        auto c = QObject::connect(&dlg, &CSettDevDlg::workFinished, [&] { finished = true; });
        (dlg.*command)();
        EXPECT_TRUE(WaitFor([&] { return finished; }));
        QObject::disconnect(c);
    }
    int writes() const
    {
        int n = 0;
        for (const auto &c : io.calls())
            n += c.kind == 'w';
        return n;
    }

    _tagSTRUCT_SETTINGS settings = [] {
        _tagSTRUCT_SETTINGS s = DefaultSettings();
        s.nRetries = 2;
        s.nDevAddr = 7;
        return s;
    }();
    FakeRelay io;
    CSettDevDlg dlg;
};

// The window's own timers that run (the automatic read's among them) and
// how often they have fired since: a test waits for them instead of sleeping.
class WindowTimers {
public:
    explicit WindowTimers(QObject &window)
    {
        for (QTimer *t : window.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!t->isActive())
                continue;
            ++m_running;
            QObject::connect(t, &QTimer::timeout, &m_context, [this] { ++m_fires; });
        }
    }
    int running() const { return m_running; }
    int fires() const { return m_fires; }

private:
    QObject m_context;
    int m_running = 0;
    int m_fires = 0;
};

} // namespace

TEST(ParamEditorWindow, OfflineMakesNoDeviceCallAndDisablesDeviceButtons)
{
    ScriptedAnswers answers;
    Editor e(false);
    e.dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.dlg, 10000));
    EXPECT_EQ(WindowTimers(e.dlg).running(), 0) << "nothing is due to read the relay later";
    for (int id : {CSettDevDlg::kReadAll, CSettDevDlg::kWriteAll, CSettDevDlg::kRestart})
        EXPECT_FALSE(e.dlg.button(id)->isEnabled()) << id;
    for (int id : {CSettDevDlg::kSaveFile, CSettDevDlg::kLoadFile, CSettDevDlg::kResetDefaults, CSettDevDlg::kClose})
        EXPECT_TRUE(e.dlg.button(id)->isEnabled()) << id;
    EXPECT_TRUE(e.io.calls().empty());
    EXPECT_EQ(answers.requests().size(), 0u);
    EXPECT_EQ(e.dlg.windowTitle(), QStringLiteral("Параметры ОРНИ-415-07"));
    EXPECT_TRUE(e.dlg.onlyChangedBox()->isChecked());
    const ParamItem *version = e.dlg.list().find(kParamVersionReg);
    EXPECT_EQ(version->min(), 31);
    EXPECT_EQ(version->max(), 31);
}

TEST(ParamEditorWindow, ControlsCarryTheirTexts)
{
    Editor e(false);
    const std::pair<int, const char *> buttons[] = {
        {CSettDevDlg::kExpandAll, "+ развернуть все"},
        {CSettDevDlg::kCollapseAll, "- свернуть все"},
        {CSettDevDlg::kResetDefaults, "Сбросить все настройки на заводские установки"},
        {CSettDevDlg::kWriteAll, "Записать все параметры в устройство"},
        {CSettDevDlg::kReadAll, "Прочесть все параметры с устройства"},
        {CSettDevDlg::kRestart, "Выполнить перезапуск устройства"},
        {CSettDevDlg::kClose, "Закрыть"},
    };
    for (const auto &[id, text] : buttons)
        EXPECT_EQ(e.dlg.button(id)->text(), QString::fromUtf8(text)) << id;
    EXPECT_EQ(e.dlg.onlyChangedBox()->text(), QStringLiteral("Записывать только измененные параметры"));
    // The two long button texts still fit their buttons, drawn over two lines.
    e.dlg.show();
    for (int id : {CSettDevDlg::kWriteAll, CSettDevDlg::kReadAll}) {
        QPushButton *b = e.dlg.button(id);
        EXPECT_LT(b->sizeHint().width(), b->fontMetrics().horizontalAdvance(b->text())) << id;
        EXPECT_GE(b->height(), 2 * b->fontMetrics().height()) << id;
    }
}

TEST(ParamEditorWindow, LongButtonsHaveOneSizeAtAnyWindowWidth)
{
    Editor e(false);
    e.dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.dlg, 10000));
    for (int width : {500, 640, 900}) {
        e.dlg.resize(width, 700);
        QCoreApplication::processEvents();
        EXPECT_EQ(e.dlg.button(CSettDevDlg::kWriteAll)->size(), e.dlg.button(CSettDevDlg::kReadAll)->size()) << width;
    }
}

TEST(ParamEditorWindow, DescriptionShowsTheWholeHelpGrowsWithTheWindowAndScrolls)
{
    Editor e(false);
    e.dlg.resize(640, 700);
    e.dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.dlg, 10000));
    ParamGrid *grid = e.dlg.grid();
    grid->selectItem(201); // five options, the last one long
    QCoreApplication::processEvents();
    QScrollArea *area = grid->descriptionArea();
    ASSERT_NE(area, nullptr);
    const QString last = QStringLiteral("АПВ запрещено");
    auto wholeHelp = [&](const char *when) {
        const QStringList lines = grid->descriptionLines();
        ASSERT_FALSE(lines.isEmpty()) << when;
        EXPECT_TRUE(lines.last().endsWith(last)) << when << ": " << lines.last().toStdString();
        for (const QString &line : lines)
            EXPECT_FALSE(line.contains(QChar(0x2026))) << when << ": " << line.toStdString();
        // All of it can be brought into view.
        QWidget *text = area->widget();
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << when;
        EXPECT_EQ(area->verticalScrollBar()->maximum(), std::max(0, text->height() - area->viewport()->height()))
            << when;
    };
    wholeHelp("at 700 px");
    // Its seven lines and more are longer than the pane there: it scrolls.
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    const int small = area->height();
    EXPECT_GE(small, 6 * area->fontMetrics().lineSpacing()) << "six rows at least";

    e.dlg.resize(640, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(e.dlg.height(), 1000, 5000);
    QCoreApplication::processEvents();
    EXPECT_GE(area->height(), small + 40) << "the pane grows with the window";
    wholeHelp("at 1000 px");
}

TEST(ParamEditorWindow, UnderscoresOfNamesShowAboveTheRowLines)
{
    Editor e(false);
    e.dlg.resize(640, 700);
    e.dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.dlg, 10000));
    QTreeWidget *tree = e.dlg.grid()->tree();
    const QString family = tree->font().family();
    // List fonts of desktops run from small to large.
    for (int points : {8, 9, 10, 11, 12, 14}) {
        tree->setFont(QFont(family, points));
        e.dlg.grid()->rebuild();
        const QFontMetrics fm(tree->font());
        for (int32_t reg : {159, 160, 161}) { // "i_S", "i_t", "i_r"
            QTreeWidgetItem *row = e.dlg.grid()->rowOf(reg);
            ASSERT_NE(row, nullptr) << reg;
            row->parent()->setExpanded(true);
            tree->scrollToItem(row);
            QCoreApplication::processEvents();
            const QRect r = tree->visualItemRect(row);
            const QImage image =
                tree->viewport()->grab(QRect(0, r.top(), tree->viewport()->width(), r.height())).toImage();
            // Letters, smoothed or not, are far darker than the row's background.
            auto letter = [&](int x, int y) { return qRed(image.pixel(x, y)) < 170; };
            int start = -1;
            for (int x = 0; x < image.width() && start < 0; ++x)
                for (int y = 0; y < image.height() - 1 && start < 0; ++y)
                    if (letter(x, y))
                        start = x;
            ASSERT_GE(start, 0) << reg;
            const QString name = row->text(0);
            const int underscore = start + fm.horizontalAdvance(name.left(name.indexOf(QLatin1Char('_'))));
            const int width = fm.horizontalAdvance(QLatin1Char('_'));
            int shown = 0;
            for (int x = underscore + width / 4; x <= underscore + 3 * width / 4; ++x)
                for (int y = image.height() / 2; y < image.height() - 1; ++y)
                    shown += letter(x, y);
            EXPECT_GT(shown, 0) << points << " pt, " << name.toStdString() << ": the underscore is hidden";
        }
    }
}

TEST(ParamEditorWindow, WindowTakesTheStoredInterfaceColoursWhateverTheChoice)
{
    for (int32_t custom : {0, 1}) {
        _tagSTRUCT_SETTINGS s = DefaultSettings();
        s.bCustomColors = custom;
        s.clrBack = 0x00123456;
        s.clrText = 0x00ABCDEF;
        FakeRelay io;
        CSettDevDlg dlg(31, false, s, io);
        EXPECT_EQ(dlg.palette().color(QPalette::Window), QColor(0x56, 0x34, 0x12)) << custom;
        EXPECT_EQ(dlg.palette().color(QPalette::WindowText), QColor(0xEF, 0xCD, 0xAB)) << custom;
    }
}

TEST(ParamEditorWindow, ConnectedReadsAllByItselfOnceVisible)
{
    ScriptedAnswers answers;
    Editor e(true, 40);
    for (int reg = kParamFirstReg; reg <= kParamLastReg; ++reg)
        e.io.set(reg, uint16_t(reg == 194 ? -9 : 3));
    bool finished = false;
    QObject::connect(&e.dlg, &CSettDevDlg::workFinished, [&] { finished = true; });
    // The automatic read's timer comes round twice while the window is hidden.
    const WindowTimers timers(e.dlg);
    ASSERT_GT(timers.running(), 0);
    ASSERT_TRUE(WaitFor([&] { return timers.fires() >= 2; }));
    EXPECT_TRUE(e.io.calls().empty()) << "no read before the window shows";
    // An edit before the read: the read clears its mark.
    ASSERT_TRUE(e.dlg.grid()->commitText(151, QStringLiteral("200")));
    e.dlg.show();
    ASSERT_TRUE(WaitFor([&] { return finished; }));

    const auto calls = e.io.calls();
    ASSERT_EQ(calls.size(), size_t(kParamCount));
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, 'r');
        EXPECT_EQ(calls[i].reg, kParamFirstReg + int(i));
        EXPECT_EQ(calls[i].slave, 7);
    }
    EXPECT_FALSE(e.dlg.list().anyChanged());
    EXPECT_EQ(e.dlg.list().find(194)->valueText(), "-9");
    EXPECT_EQ(e.dlg.list().find(218)->valueText(), "0.3");
    EXPECT_EQ(e.dlg.grid()->rowOf(151)->text(1), QStringLiteral("3"));
    ASSERT_EQ(answers.requests().size(), 1u);
    EXPECT_EQ(answers.texts()[0], QString::fromUtf8(ParamTexts::kReadDone));
    EXPECT_EQ(answers.requests()[0].caption, QStringLiteral("Параметры ОРНИ-415-07"));
    EXPECT_EQ(e.dlg.progressBar()->value(), 0);
    EXPECT_TRUE(e.dlg.button(CSettDevDlg::kReadAll)->isEnabled());
}

namespace {

// A link whose reads throw while armed, as a fault below the editor would.
class ThrowingIo final : public DeviceIo {
public:
    int read03(int slave, int firstReg, int count, uint8_t *buf, int bufSize) override
    {
        if (armed)
            throw std::runtime_error("read03: out of memory");
        return relay.read03(slave, firstReg, count, buf, bufSize);
    }
    int write06(int slave, int reg, int32_t value) override { return relay.write06(slave, reg, value); }

    std::atomic<bool> armed{true};
    FakeRelay relay;
};

} // namespace

TEST(ParamEditorWindow, AJobThatThrowsIsToldAndLeavesTheEditorUsable)
{
    ScriptedAnswers answers;
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    ThrowingIo io;
    CSettDevDlg dlg(31, true, settings, io);
    int finished = 0;
    QObject::connect(&dlg, &CSettDevDlg::workFinished, [&] { ++finished; });

    dlg.readAll();
    ASSERT_TRUE(WaitFor([&] { return finished == 1; }));
    EXPECT_FALSE(dlg.busy());
    EXPECT_EQ(dlg.progressBar()->value(), 0);
    EXPECT_TRUE(dlg.button(CSettDevDlg::kReadAll)->isEnabled());
    ASSERT_EQ(answers.requests().size(), 1u);
    EXPECT_EQ(answers.texts()[0], QStringLiteral("Внутренняя ошибка программы при чтении параметров из устройства."
                                                 "\r\nread03: out of memory"));
    EXPECT_EQ(answers.requests()[0].caption, QStringLiteral("Параметры ОРНИ-415-07"));
    EXPECT_EQ(answers.requests()[0].icon, MsgIcon::Error);

    // The next command runs as ever.
    io.armed = false;
    dlg.readAll();
    ASSERT_TRUE(WaitFor([&] { return finished == 2; }));
    ASSERT_EQ(answers.requests().size(), 2u);
    EXPECT_EQ(answers.texts()[1], QString::fromUtf8(ParamTexts::kReadDone));
    EXPECT_FALSE(dlg.busy());
}

TEST(ParamEditorWindow, WriteAllSendsChangedOrEveryItem)
{
    struct Case {
        bool onlyChanged;
        std::vector<int> expected; // empty: every register in order
    };
    const Case cases[] = {{true, {151, 218}}, {false, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.onlyChanged);
        ScriptedAnswers answers;
        Editor e(true);
        e.dlg.onlyChangedBox()->setChecked(c.onlyChanged);
        ASSERT_TRUE(e.dlg.grid()->commitText(151, QStringLiteral("250")));
        ASSERT_TRUE(e.dlg.grid()->commitText(218, QStringLiteral("0.5")));
        e.run(&CSettDevDlg::writeAll);

        std::vector<int> expected = c.expected;
        if (expected.empty())
            for (int reg = kParamFirstReg; reg <= kParamLastReg; ++reg)
                if (reg != kParamVersionReg) // the relay takes no writes for its firmware version
                    expected.push_back(reg);
        std::vector<int> sent;
        for (const auto &call : e.io.calls())
            if (call.kind == 'w')
                sent.push_back(call.reg);
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(e.io.get(151), 250);
        EXPECT_EQ(e.io.get(218), 5);
        EXPECT_FALSE(e.dlg.list().anyChanged());
        ASSERT_EQ(answers.requests().size(), 1u);
        EXPECT_EQ(answers.texts()[0], QString::fromUtf8(ParamTexts::kWriteDone));
    }
}

TEST(ParamEditorWindow, NothingChangedWritesNothingButStillReports)
{
    ScriptedAnswers answers;
    Editor e(true);
    e.run(&CSettDevDlg::writeAll);
    EXPECT_EQ(e.writes(), 0);
    ASSERT_EQ(answers.requests().size(), 1u);
    EXPECT_EQ(answers.texts()[0], QString::fromUtf8(ParamTexts::kWriteDone));
}

TEST(ParamEditorWindow, ReadFailureAnswers)
{
    struct Case {
        const char *name;
        std::deque<MsgResult> answers;
        int attemptsAt160; // with two attempts per read
        bool laterRead;    // register 161 was read
    };
    const Case cases[] = {
        {"try again three times, then continue",
         {MsgResult::TryAgain, MsgResult::TryAgain, MsgResult::TryAgain, MsgResult::Continue},
         8,
         true},
        {"cancel", {MsgResult::Cancel}, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAnswers answers(c.answers);
        Editor e(true);
        e.io.fail(160, ORNI_ERR_TIMEOUT);
        e.io.set(161, 1);
        ASSERT_TRUE(e.dlg.grid()->commitText(160, QStringLiteral("1.5")));
        e.run(&CSettDevDlg::readAll);

        EXPECT_EQ(e.io.attemptsAt('r', 160), c.attemptsAt160);
        EXPECT_EQ(e.io.attemptsAt('r', 161) > 0, c.laterRead);
        const std::vector<QString> texts = answers.texts();
        ASSERT_EQ(texts.size(), c.answers.size() + 1);
        EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Ошибка загрузки параметра 'адрес:160'\r\n\"[160] ")))
            << texts[0].toStdString();
        EXPECT_EQ(answers.requests()[0].caption, QStringLiteral("Внимание"));
        EXPECT_TRUE(answers.requests()[0].fromWorker);
        EXPECT_EQ(texts.back(), QString::fromUtf8(ParamTexts::kReadDone));
        const ParamItem *item = e.dlg.list().find(160);
        EXPECT_EQ(item->valueText(), "1.5") << "a failed read keeps the value";
        EXPECT_EQ(item->IsChanged(), !c.laterRead) << "continue clears the mark, cancel leaves it";
    }
}

TEST(ParamEditorWindow, CancelInWriteAllKeepsLaterMarks)
{
    ScriptedAnswers answers({MsgResult::Cancel});
    Editor e(true);
    e.io.fail(170, ORNI_ERR_TIMEOUT);
    ASSERT_TRUE(e.dlg.grid()->commitText(151, QStringLiteral("300")));
    ASSERT_TRUE(e.dlg.grid()->commitText(170, QStringLiteral("50")));
    ASSERT_TRUE(e.dlg.grid()->commitText(200, QStringLiteral("1")));
    e.run(&CSettDevDlg::writeAll);
    EXPECT_FALSE(e.dlg.list().find(151)->IsChanged());
    EXPECT_TRUE(e.dlg.list().find(170)->IsChanged());
    EXPECT_TRUE(e.dlg.list().find(200)->IsChanged());
    EXPECT_EQ(e.io.attemptsAt('w', 200), 0);
    const std::vector<QString> texts = answers.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Ошибка сохранения параметра 'адрес:170'")));
    // Not the completion text: what was written and what was not.
    EXPECT_EQ(texts[1], QStringLiteral("Запись параметров в устройство прервана, записано параметров: 1.\r\n"
                                       "Не записаны:\r\n[170] i=S : Уставка срабатывания, %: ОРНИ не ответил"));
}

TEST(ParamEditorWindow, LoadMarksExactlyTheChangedItems)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.orni41507"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 151 is beyond its range, 218 is a tenths value, 160 repeats the edited value.
    file.write("[ORNI415config]\r\n150=0\r\n151=5000\r\n218=4\r\n160=15\r\n");
    file.close();

    ScriptedAnswers answers;
    Editor e(false);
    ASSERT_TRUE(e.dlg.grid()->commitText(150, QStringLiteral("1")));
    ASSERT_TRUE(e.dlg.grid()->commitText(218, QStringLiteral("0.5")));
    ASSERT_TRUE(e.dlg.grid()->commitText(160, QStringLiteral("1.5")));
    ASSERT_TRUE(e.dlg.grid()->commitText(152, QStringLiteral("12.5")));
    QString asked;
    e.dlg.setFileChooser([&](QWidget *, FileDialogKind kind, const QString &start) {
        EXPECT_EQ(kind, FileDialogKind::Open);
        asked = start;
        return path;
    });
    e.run(&CSettDevDlg::loadFromFile);

    std::vector<int> marked;
    e.dlg.list().forEach([&](const ParamItem &item) {
        if (item.IsChanged())
            marked.push_back(item.address());
    });
    EXPECT_EQ(marked, (std::vector<int>{150, 151, 218})) << "160 repeats its value and 152 has no key: both unmarked";
    EXPECT_EQ(e.dlg.list().find(218)->valueText(), "0.4");
    EXPECT_EQ(e.dlg.list().find(160)->valueText(), "1.5");
    EXPECT_EQ(e.dlg.list().find(151)->valueText(), "5000");
    EXPECT_EQ(e.dlg.list().find(152)->valueText(), "12.5");
    EXPECT_TRUE(asked.endsWith(QStringLiteral("orni_settings")));
    // The value beyond its limits is loaded, and named.
    EXPECT_EQ(answers.texts().back(), QStringLiteral("Файл настроек загружен, но с замечаниями:\r\n"
                                                     "- значение ключа 151 (5000) вне пределов 20 - 800."));
    EXPECT_TRUE(e.io.calls().empty());
}

TEST(ParamEditorWindow, CloseAsksOnlyWithUnsavedChanges)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        bool edit;
        bool save;
        MsgResult answer;
        bool closes;
        size_t questions;
    };
    const Case cases[] = {
        {"nothing edited", false, false, MsgResult::No, true, 0},
        {"edited, stay", true, false, MsgResult::No, false, 1},
        {"edited, leave", true, false, MsgResult::Yes, true, 1},
        {"edited and saved", true, true, MsgResult::No, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Editor e(false);
        QString proposed;
        e.dlg.setFileChooser([&](QWidget *, FileDialogKind, const QString &start) {
            proposed = start;
            return dir.filePath(QStringLiteral("saved.orni41507"));
        });
        if (c.edit) {
            ASSERT_TRUE(e.dlg.grid()->commitText(151, QStringLiteral("300")));
        }
        if (c.save) {
            ScriptedAnswers saving;
            e.run(&CSettDevDlg::saveToFile);
            EXPECT_EQ(saving.texts().back(), QString::fromUtf8(ParamTexts::kSaveDone));
            EXPECT_TRUE(QFileInfo(proposed).fileName().contains(QRegularExpression(QStringLiteral("^\\d{8}$"))))
                << proposed.toStdString();
        }
        std::vector<MessageRequest> asked;
        ScopedMessageHook hook([&](const MessageRequest &r) {
            asked.push_back(r);
            return c.answer;
        });
        bool closed = false;
        QObject::connect(&e.dlg, &CSettDevDlg::closed, [&] { closed = true; });
        e.dlg.show();
        e.dlg.button(CSettDevDlg::kClose)->click();
        EXPECT_EQ(closed, c.closes);
        ASSERT_EQ(asked.size(), c.questions);
        if (!asked.empty()) {
            EXPECT_EQ(asked[0].text, QString::fromUtf8(ParamTexts::kCloseQuestion));
            EXPECT_EQ(asked[0].defaultButton, MsgResult::No);
        }
    }
}

TEST(ParamEditorWindow, ResetRestoresBuiltValuesKeepingMarks)
{
    Editor e(true);
    ASSERT_TRUE(e.dlg.grid()->commitText(151, QStringLiteral("300")));
    e.dlg.list().find(152)->setFromRegister(77);
    ScopedMessageHook yes([](const MessageRequest &) { return MsgResult::Yes; });
    e.dlg.resetToDefaults();
    EXPECT_EQ(e.dlg.list().find(151)->valueText(), "100");
    EXPECT_EQ(e.dlg.list().find(152)->valueText(), "0.0");
    EXPECT_TRUE(e.dlg.list().find(151)->IsChanged());
    EXPECT_FALSE(e.dlg.list().find(152)->IsChanged());
    EXPECT_EQ(e.dlg.grid()->rowOf(151)->text(1), QStringLiteral("100"));
    EXPECT_TRUE(e.io.calls().empty());
    ASSERT_EQ(yes.count(), 1u);
    EXPECT_EQ(yes.requests()[0].text, QString::fromUtf8(ParamTexts::kResetQuestion));
}

TEST(ParamEditorWindow, RefusedEditShowsTheItemsWarning)
{
    ScriptedAnswers answers;
    Editor e(false);
    EXPECT_FALSE(e.dlg.grid()->commitText(201, QStringLiteral("3")));
    ASSERT_EQ(answers.requests().size(), 1u);
    EXPECT_EQ(answers.texts()[0], QStringLiteral("Значение должно находиться в пределах от 0 до 20 с шагом 5."));
    EXPECT_EQ(answers.requests()[0].caption, QStringLiteral("CPL_ORNI415"));
    EXPECT_TRUE(answers.requests()[0].topMost);
    EXPECT_FALSE(e.dlg.list().anyChanged());
}

TEST(ParamEditorWindow, TypedCommaIsAPointAndTextThatIsNoNumberIsRefused)
{
    ScriptedAnswers answers;
    Editor e(false);
    EXPECT_TRUE(e.dlg.grid()->commitText(152, QStringLiteral("12,5")));
    EXPECT_EQ(e.dlg.list().find(152)->valueText(), "12.5");
    EXPECT_FALSE(e.dlg.grid()->commitText(152, QStringLiteral("abc")));
    EXPECT_FALSE(e.dlg.grid()->commitText(150, QStringLiteral("abc")));
    EXPECT_EQ(answers.texts(),
              (std::vector<QString>{QStringLiteral("Значение должно быть числом в пределах от 0.0 до 630.0."),
                                    QStringLiteral("Значение должно быть целым числом в пределах от 0 до 1.")}));
    EXPECT_EQ(e.dlg.list().find(152)->valueText(), "12.5");
    EXPECT_EQ(e.dlg.list().find(150)->valueText(), "0");
    EXPECT_FALSE(e.dlg.list().find(150)->IsChanged());
}

TEST(ParamEditorWindow, WithoutALinkDeviceButtonsAreDisabledWithATipAndSavingStillWorks)
{
    ScriptedAnswers answers;
    Editor e(true);
    std::atomic<bool> open{false};
    e.dlg.setLinkProbe([&] { return open.load(); });
    e.dlg.show();
    for (int id : {CSettDevDlg::kReadAll, CSettDevDlg::kWriteAll, CSettDevDlg::kRestart}) {
        EXPECT_FALSE(e.dlg.button(id)->isEnabled()) << id;
        EXPECT_EQ(e.dlg.button(id)->toolTip(),
                  QStringLiteral("Нет связи с ОРНИ: чтение, запись и перезапуск недоступны. Сохранить настройки в "
                                 "файл можно."));
    }
    // Asked directly, the window still does not talk to a relay it has no link to.
    ASSERT_TRUE(e.dlg.grid()->commitText(151, QStringLiteral("300")));
    e.dlg.writeAll();
    EXPECT_FALSE(e.dlg.busy());
    EXPECT_TRUE(e.io.calls().empty());
    EXPECT_TRUE(answers.texts().empty());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.orni41507"));
    e.dlg.setFileChooser([&](QWidget *, FileDialogKind, const QString &) { return path; });
    e.run(&CSettDevDlg::saveToFile);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(answers.texts().back(), QString::fromUtf8(ParamTexts::kSaveDone));

    // The link back: the buttons are offered again, without a tip.
    open = true;
    ASSERT_TRUE(WaitFor([&] { return e.dlg.button(CSettDevDlg::kWriteAll)->isEnabled(); }));
    EXPECT_TRUE(e.dlg.button(CSettDevDlg::kWriteAll)->toolTip().isEmpty());
}

TEST(ParamEditorLauncher, EditorLeftOpenAfterTheMainWindowOffersNoRelay)
{
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    MonitorState state;
    state.pollingActive = 1;
    state.connected = 1;
    state.firmwareVersion = 31;
    FakeRelay io;
    io.set(kParamVersionReg, 31);
    ScriptedAnswers answers;
    ParamEditorLauncher launcher(nullptr, settings, state, io);
    launcher.open();
    QPointer<CSettDevDlg> editor = launcher.editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !answers.texts().empty(); })); // its own first read
    EXPECT_TRUE(editor->button(CSettDevDlg::kWriteAll)->isEnabled());

    launcher.mainWindowEnded();
    EXPECT_FALSE(editor->button(CSettDevDlg::kWriteAll)->isEnabled());
    EXPECT_FALSE(editor->button(CSettDevDlg::kWriteAll)->toolTip().isEmpty());
    EXPECT_TRUE(editor->button(CSettDevDlg::kSaveFile)->isEnabled());
    editor->list().find(151)->SetChanged(false);
    editor->close();
}

TEST(ParamEditorWindow, KeyboardOpensTheSelectedValue)
{
    // From the name column too, where the arrows leave the keyboard.
    const struct {
        Qt::Key key;
        int column;
    } cases[] = {{Qt::Key_F2, 0}, {Qt::Key_F2, 1}, {Qt::Key_Return, 0}, {Qt::Key_Return, 1}, {Qt::Key_Enter, 0}};
    for (const auto &c : cases) {
        Editor e(false);
        e.dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.dlg, 10000));
        e.dlg.grid()->selectItem(151);
        QTreeWidget *tree = e.dlg.grid()->tree();
        tree->setCurrentItem(tree->currentItem(), c.column);
        tree->setFocus();
        QTest::keyClick(tree, c.key);
        QLineEdit *edit = nullptr;
        for (QLineEdit *open : tree->findChildren<QLineEdit *>())
            if (open->isVisible())
                edit = open;
        ASSERT_NE(edit, nullptr) << c.key << " " << c.column;
        EXPECT_EQ(edit->text(), QString::fromStdString(e.dlg.list().find(151)->valueText())) << c.key;
    }
}

TEST(ParamEditorWindow, RestartAsksThenSendsOneCommand)
{
    for (MsgResult answer : {MsgResult::No, MsgResult::Yes}) {
        SCOPED_TRACE(int(answer));
        ScopedMessageHook hook([answer](const MessageRequest &) { return answer; });
        Editor e(true);
        e.io.fail(kCommandReg, ORNI_ERR_TIMEOUT); // the result is not looked at
        if (answer == MsgResult::Yes) {
            e.run(&CSettDevDlg::restartDevice);
            EXPECT_EQ(e.io.attemptsAt('w', kCommandReg), 1);
            ASSERT_EQ(e.io.calls().size(), 1u);
            EXPECT_EQ(e.io.calls()[0].value, kRestartValue);
        } else {
            e.dlg.restartDevice();
            EXPECT_TRUE(e.io.calls().empty());
        }
        EXPECT_FALSE(e.dlg.busy());
        ASSERT_EQ(hook.count(), 1u);
        EXPECT_EQ(hook.requests()[0].caption, QStringLiteral("ВНИМАНИЕ"));
    }
}

TEST(ParamEditorLauncher, OneEditorAtATime)
{
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    MonitorState state;
    FakeRelay io;
    ScriptedAnswers answers;
    ParamEditorLauncher launcher(nullptr, settings, state, io);

    // Offline: the version choice, 10 to 55 with 55 selected.
    launcher.open();
    CFirmwareDlg *choice = launcher.firmwareDialog();
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(launcher.active());
    EXPECT_EQ(choice->windowTitle(), QStringLiteral("Версия ОРНИ-415-07"));
    ASSERT_EQ(choice->versionList()->count(), 46);
    EXPECT_EQ(choice->versionList()->itemText(0), QStringLiteral("10"));
    EXPECT_EQ(choice->versionList()->currentText(), QStringLiteral("55"));
    launcher.open(); // a second press while choosing opens nothing new
    EXPECT_EQ(launcher.firmwareDialog(), choice);
    EXPECT_EQ(launcher.editor(), nullptr);

    choice->versionList()->setCurrentText(QStringLiteral("31"));
    choice->okButton()->click();
    ASSERT_NE(launcher.editor(), nullptr);
    CSettDevDlg *editor = launcher.editor();
    EXPECT_FALSE(editor->connected());
    EXPECT_EQ(editor->version(), 31);
    EXPECT_EQ(editor->list().find(kParamVersionReg)->valueText(), "31");

    editor->showMinimized();
    launcher.open();
    EXPECT_EQ(launcher.editor(), editor);
    EXPECT_FALSE(editor->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(editor->isVisible());

    editor->close();
    ASSERT_TRUE(WaitFor([&] { return !launcher.active(); }));
    EXPECT_EQ(launcher.editor(), nullptr);
    EXPECT_TRUE(io.calls().empty());

    // Connected: the relay's version, no choice.
    state.pollingActive = 1;
    state.connected = 1;
    state.firmwareVersion = 40;
    for (int reg = kParamFirstReg; reg <= kParamLastReg; ++reg)
        io.set(reg, 1);
    io.set(kParamVersionReg, 40);
    launcher.open();
    EXPECT_EQ(launcher.firmwareDialog(), nullptr);
    ASSERT_NE(launcher.editor(), nullptr);
    EXPECT_TRUE(launcher.editor()->connected());
    EXPECT_EQ(launcher.editor()->version(), 40);
    ASSERT_TRUE(WaitFor([&] { return !answers.texts().empty(); }));
    EXPECT_EQ(answers.texts().back(), QString::fromUtf8(ParamTexts::kReadDone));
    EXPECT_EQ(io.calls().size(), size_t(kParamCount));
}

TEST(ParamEditorLauncher, WindowsOpenOverTheMainWindowAndWithinTheScreen)
{
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    MonitorState state;
    FakeRelay io;
    ScriptedAnswers answers;
    QWidget mainWindow;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A main window in a corner of the screen, so centring alone would push the editor off it.
    mainWindow.setGeometry(area.left(), area.top(), 200, 150);
    mainWindow.show();
    ParamEditorLauncher launcher(&mainWindow, settings, state, io);

    launcher.open();
    CFirmwareDlg *choice = launcher.firmwareDialog();
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(area.contains(choice->geometry())) << choice->geometry().x() << "," << choice->geometry().y();
    choice->okButton()->click();
    CSettDevDlg *editor = launcher.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(area.contains(editor->geometry())) << editor->geometry().width() << "x" << editor->geometry().height()
                                                   << " on " << area.width() << "x" << area.height();
    editor->close();
    ASSERT_TRUE(WaitFor([&] { return !launcher.active(); }));
}

// When the main window ends, the version choice (which has no close box and
// refuses to close) goes at once, so the program is not held by it; an editor
// already open stays until it closes.
TEST(ParamEditorLauncher, MainWindowEndDropsTheVersionChoiceAndKeepsAnEditor)
{
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    MonitorState state;
    FakeRelay io;
    ScriptedAnswers answers;
    ParamEditorLauncher launcher(nullptr, settings, state, io);

    launcher.open();
    QPointer<CFirmwareDlg> choice = launcher.firmwareDialog();
    ASSERT_NE(choice, nullptr);
    EXPECT_FALSE(choice->close()) << "the choice refuses a close request";
    launcher.mainWindowEnded();
    EXPECT_TRUE(choice.isNull());
    EXPECT_FALSE(launcher.active());

    launcher.open();
    ASSERT_NE(launcher.firmwareDialog(), nullptr);
    launcher.firmwareDialog()->okButton()->click();
    QPointer<CSettDevDlg> editor = launcher.editor();
    ASSERT_NE(editor, nullptr);
    launcher.mainWindowEnded();
    EXPECT_FALSE(editor.isNull());
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(launcher.active());
    editor->close();
    ASSERT_TRUE(WaitFor([&] { return !launcher.active(); }));
}

TEST(ParamEditorWindow, AnotherFirmwareAfterAnOutageIsToldAndEndsDeviceWork)
{
    ScriptedAnswers answers;
    Editor e(true, 31);
    const QString told = QString::fromUtf8(DeviceVersionChangedBox(31, 40).text.c_str());
    EXPECT_EQ(told,
              QStringLiteral("Прошивка ОРНИ теперь версии 40, а список параметров открыт для версии 31.\r\n"
                             "Чтение и запись параметров невозможны: закройте окно параметров и откройте его снова."));

    e.dlg.deviceVersionChanged(31); // the same firmware came back: nothing to say
    EXPECT_TRUE(answers.texts().empty());
    e.dlg.deviceVersionChanged(40);
    ASSERT_EQ(answers.texts().size(), 1u);
    EXPECT_EQ(answers.texts()[0], told);
    EXPECT_EQ(e.dlg.deviceVersion(), 40);

    // Reading and writing with the version-31 list are refused, with the same words.
    ASSERT_TRUE(e.dlg.grid()->commitText(151, QStringLiteral("250")));
    e.dlg.writeAll();
    e.dlg.readAll();
    EXPECT_FALSE(e.dlg.busy());
    EXPECT_TRUE(e.io.calls().empty());
    ASSERT_EQ(answers.texts().size(), 3u);
    EXPECT_EQ(answers.texts()[1], told);
    EXPECT_EQ(answers.texts()[2], told);

    // Back to the list's version, the relay is the list's again.
    e.dlg.deviceVersionChanged(31);
    e.run(&CSettDevDlg::writeAll);
    EXPECT_EQ(e.writes(), 1);

    // An offline editor has no relay to be told about.
    Editor offline(false, 31);
    offline.dlg.deviceVersionChanged(40);
    EXPECT_EQ(answers.texts().size(), 4u); // only the write's own report above
    EXPECT_EQ(offline.dlg.deviceVersion(), 31);
}
