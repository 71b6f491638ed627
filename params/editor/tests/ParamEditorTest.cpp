// The editor window over a fake relay: reading, writing, the failure box
// answers, files, closing, and the one-editor rule of the launcher.
#include "CFirmwareDlg.h"
#include "CSettDevDlg.h"
#include "FakeDevice.h"
#include "MessageBox.h"
#include "ParamEditorLauncher.h"
#include "ParamGrid.h"
#include "ParamTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace {

bool WaitFor(const std::function<bool()> &done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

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
        for (const auto &c : io.calls)
            n += c.kind == 'w';
        return n;
    }

    _tagSTRUCT_SETTINGS settings = [] {
        _tagSTRUCT_SETTINGS s = DefaultSettings();
        s.nRetries = 2;
        s.nDevAddr = 7;
        return s;
    }();
    FakeDevice io;
    CSettDevDlg dlg;
};

} // namespace

TEST(ParamEditorWindow, OfflineMakesNoDeviceCallAndDisablesDeviceButtons)
{
    ScriptedAnswers answers;
    Editor e(false);
    e.dlg.show();
    QTest::qWait(300);  // longer than the automatic read would wait
    for (int id : {CSettDevDlg::kReadAll, CSettDevDlg::kWriteAll, CSettDevDlg::kRestart})
        EXPECT_FALSE(e.dlg.button(id)->isEnabled()) << id;
    for (int id : {CSettDevDlg::kSaveFile, CSettDevDlg::kLoadFile, CSettDevDlg::kResetDefaults, CSettDevDlg::kClose})
        EXPECT_TRUE(e.dlg.button(id)->isEnabled()) << id;
    EXPECT_TRUE(e.io.calls.empty());
    EXPECT_EQ(answers.requests().size(), 0u);
    EXPECT_EQ(e.dlg.windowTitle(), QStringLiteral("Параметры ОРНИ-415-07"));
    EXPECT_TRUE(e.dlg.onlyChangedBox()->isChecked());
    const ParamItem *version = e.dlg.list().find(kParamVersionReg);
    EXPECT_EQ(version->min(), 31);
    EXPECT_EQ(version->max(), 31);
}

TEST(ParamEditorWindow, ConnectedReadsAllByItselfOnceVisible)
{
    ScriptedAnswers answers;
    Editor e(true, 40);
    for (int reg = kParamFirstReg; reg <= kParamLastReg; ++reg)
        e.io.regs[reg] = uint16_t(reg == 194 ? -9 : 3);
    bool finished = false;
    QObject::connect(&e.dlg, &CSettDevDlg::workFinished, [&] { finished = true; });
    QTest::qWait(250);
    EXPECT_TRUE(e.io.calls.empty()) << "no read before the window shows";
    // An edit before the read: the read clears its mark.
    ASSERT_TRUE(e.dlg.grid()->commitText(151, QStringLiteral("200")));
    e.dlg.show();
    ASSERT_TRUE(WaitFor([&] { return finished; }));

    ASSERT_EQ(e.io.calls.size(), size_t(kParamCount));
    for (size_t i = 0; i < e.io.calls.size(); ++i) {
        EXPECT_EQ(e.io.calls[i].kind, 'r');
        EXPECT_EQ(e.io.calls[i].reg, kParamFirstReg + int(i));
        EXPECT_EQ(e.io.calls[i].slave, 7);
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

TEST(ParamEditorWindow, WriteAllSendsChangedOrEveryItem)
{
    struct Case {
        bool onlyChanged;
        std::vector<int> expected;  // empty: every register in order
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
                expected.push_back(reg);
        std::vector<int> sent;
        for (const auto &call : e.io.calls)
            if (call.kind == 'w')
                sent.push_back(call.reg);
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(e.io.regs[151], 250);
        EXPECT_EQ(e.io.regs[218], 5);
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
        int attemptsAt160;  // with two attempts per read
        bool laterRead;     // register 161 was read
    };
    const Case cases[] = {
        {"try again three times, then continue", {MsgResult::TryAgain, MsgResult::TryAgain, MsgResult::TryAgain,
                                                  MsgResult::Continue}, 8, true},
        {"cancel", {MsgResult::Cancel}, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAnswers answers(c.answers);
        Editor e(true);
        e.io.failuresLeft[160] = -1;
        e.io.regs[161] = 1;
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
    e.io.failuresLeft[170] = -1;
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
    EXPECT_EQ(texts[1], QString::fromUtf8(ParamTexts::kWriteDone));
}
