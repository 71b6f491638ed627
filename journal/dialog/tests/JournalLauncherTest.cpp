// Button 1166 end to end: chooser, worker, boxes, report file, viewer.
#include "AlarmJournalJob.h"
#include "FakeRelay.h"
#include "JournalLauncher.h"
#include "MessageBox.h"
#include "ORNI415DLL.h"
#include "SimProcess.h"
#include "WaitFor.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// A relay with a journal: position 0, one current alarm in slot 1.
void FillJournal(FakeRelay &io, int firmware)
{
    io.set(147, 0);
    io.set(217, uint16_t(firmware));
    io.set(98, 0);
    io.set(99, 125);
    io.set(150, 0);
    for (int s = 0; s < 5; ++s)
        io.set(243 + 4 * s, 40); // no such alarm: no row
    io.set(247, 0);
    io.set(248, 2345);
    io.set(249, 0);
    io.set(250, 5);
}

struct Journal {
    Journal() : launcher(nullptr, settings, state, io)
    {
        state.pollingActive = 1; // the polling loop's link is used
        launcher.setPause([](int) {});
        launcher.setFileChooser([this] {
            ++chooserCalls;
            return path;
        });
        launcher.setViewer([this](const QString &p) { viewed = p; });
    }
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    MonitorState state;
    FakeRelay io;
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("event_orni.html"));
    int chooserCalls = 0;
    QString viewed;
    JournalLauncher launcher;
};

} // namespace

TEST(JournalLauncher, WritesTheReportAndOpensItOnYes)
{
    ScopedMessageHook boxes(
        [](const MessageRequest &r) { return r.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok; });
    Journal j;
    FillJournal(j.io, 31);
    j.launcher.run();
    ASSERT_TRUE(WaitFor([&] { return !j.launcher.busy() && !j.viewed.isEmpty(); }));

    const QString full = QFileInfo(j.path).absoluteFilePath();
    EXPECT_EQ(j.viewed, full);
    const auto asked = boxes.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, QStringLiteral("Журнал аварий ОРНИ-415-07 сохранен в:\r\n") + full +
                                 QStringLiteral("\r\n\r\nОткрыть его для просмотра?"));
    EXPECT_EQ(asked[0].caption, QStringLiteral("CPL_ORNI415"));
    EXPECT_EQ(asked[0].icon, MsgIcon::Question);

    QFile file(j.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("<html>\r\n"));
    EXPECT_EQ(bytes.count("\r\n<tr>"), 1);
    EXPECT_TRUE(bytes.contains("23.45 "));
}

TEST(JournalLauncher, EndsWithoutFileOrViewer)
{
    struct Case {
        const char *name;
        int firmware;
        bool cancelDialog;
        bool polling; // else the job opens a link of its own
        std::vector<QString> boxes;
    };
    const QString unsupported = QString::fromUtf8(JournalTexts::kUnsupported);
    const QString failed = QString::fromUtf8(JournalTexts::kFailed);
    const Case cases[] = {
        {"old firmware", 14, false, true, {unsupported, failed}},
        {"dialog cancelled", 31, true, true, {}},
        // No port configured: the job's one failure box, not the connect command's too.
        {"own link fails to open", 31, false, false, {failed}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMessageHook boxes;
        Journal j;
        FillJournal(j.io, c.firmware);
        j.state.pollingActive = c.polling ? 1 : 0;
        if (c.cancelDialog)
            j.path.clear();
        j.launcher.run();
        ASSERT_TRUE(WaitFor([&] { return !j.launcher.busy() && boxes.count() >= c.boxes.size(); }));
        std::vector<QString> texts;
        for (const auto &r : boxes.requests())
            texts.push_back(r.text);
        EXPECT_EQ(texts, c.boxes);
        EXPECT_FALSE(QFile::exists(j.path) && !j.path.isEmpty());
        EXPECT_TRUE(j.viewed.isEmpty());
        if (c.cancelDialog) {
            EXPECT_TRUE(j.io.calls().empty());
        }
    }
}

TEST(JournalLauncher, SecondPressWhileRunningDoesNothing)
{
    ScopedMessageHook boxes;
    Journal j;
    FillJournal(j.io, 31);
    std::atomic<bool> release{false};
    std::atomic<int> pauses{0};
    j.launcher.setPause([&](int) {
        ++pauses;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    j.launcher.run();
    ASSERT_TRUE(WaitFor([&] { return pauses > 0; }));
    EXPECT_TRUE(j.launcher.busy());
    j.launcher.run();
    EXPECT_EQ(j.chooserCalls, 1);
    release = true;
    ASSERT_TRUE(WaitFor([&] { return !j.launcher.busy(); }));
    EXPECT_EQ(boxes.count(), 1u);
    j.launcher.run(); // free again
    ASSERT_TRUE(WaitFor([&] { return !j.launcher.busy(); }));
    EXPECT_EQ(j.chooserCalls, 2);
}

TEST(JournalLauncher, WindowGoneWhileTheJobRunsOpensNoViewerAndTheJobStillEnds)
{
    ScopedMessageHook boxes(
        [](const MessageRequest &r) { return r.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok; });
    Journal j;
    FillJournal(j.io, 31);
    auto *window = new QWidget;
    JournalLauncher launcher(window, j.settings, j.state, j.io);
    std::atomic<bool> release{false};
    std::atomic<int> pauses{0};
    launcher.setPause([&](int) {
        ++pauses;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    launcher.setFileChooser([&] { return j.path; });
    launcher.setViewer([&](const QString &p) { j.viewed = p; });
    launcher.run();
    ASSERT_TRUE(WaitFor([&] { return pauses > 0; }));
    delete window;
    release = true;
    ASSERT_TRUE(WaitFor([&] { return !launcher.busy(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.count(), 1u); // the question, answered Yes
    EXPECT_TRUE(QFile::exists(j.path));
    EXPECT_TRUE(j.viewed.isEmpty());
}

TEST(JournalLauncher, ClosedWhileItsJobRunsWaitsForItAndAsksNothingMore)
{
    ScopedMessageHook boxes;
    Journal j;
    FillJournal(j.io, 31);
    auto launcher = std::make_unique<JournalLauncher>(nullptr, j.settings, j.state, j.io);
    std::atomic<bool> release{false};
    std::atomic<int> pauses{0};
    launcher->setPause([&](int) {
        ++pauses;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    launcher->setFileChooser([&] { return j.path; });
    launcher->setViewer([&](const QString &p) { j.viewed = p; });
    launcher->run();
    ASSERT_TRUE(WaitFor([&] { return pauses > 0; }));
    // Let the job go on once the launcher is already closing.
    QTimer::singleShot(0, [&] { release = true; });
    launcher.reset();
    // Joined, not left behind: the job has written its report and asked nothing.
    EXPECT_TRUE(QFile::exists(j.path));
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_TRUE(j.viewed.isEmpty());
}

TEST(JournalLauncher, AJobThatThrowsIsToldAndTheNextPressWorks)
{
    ScopedMessageHook boxes(
        [](const MessageRequest &r) { return r.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok; });
    Journal j;
    FillJournal(j.io, 31);
    std::atomic<bool> armed{true};
    j.io.setOnRead([&](const FakeRelay::Call &) {
        if (armed.exchange(false))
            throw std::runtime_error("read: out of memory");
    });
    j.launcher.run();
    ASSERT_TRUE(WaitFor([&] { return !j.launcher.busy() && boxes.count() == 1; }));
    const MessageRequest told = boxes.requests()[0];
    EXPECT_EQ(told.text, QStringLiteral("Внутренняя ошибка программы при сохранении журнала аварий.\r\n"
                                        "read: out of memory"));
    EXPECT_EQ(told.caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(told.icon, MsgIcon::Error);
    EXPECT_TRUE(j.viewed.isEmpty());

    j.launcher.run();
    ASSERT_TRUE(WaitFor([&] { return !j.launcher.busy() && !j.viewed.isEmpty(); }));
    EXPECT_EQ(boxes.count(), 2u);
}

TEST(JournalLauncher, OpensAndClosesItsOwnLinkWhenNobodyPolls)
{
    SimProcess sim{"--firmware", "31"};
    ASSERT_EQ(sim.command("freeze on"), "OK");
    ASSERT_EQ(sim.command("set 243 15"), "OK");
    ASSERT_EQ(sim.command("set 244 57"), "OK");
    ScopedMessageHook boxes(
        [](const MessageRequest &r) { return r.buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Ok; });
    Journal j;
    j.state.pollingActive = 0;
    j.settings.nIpAddr = 0x7F000001;
    j.settings.nTcpPort = sim.port();
    std::copy(std::begin(kModbusTcpPortName), std::end(kModbusTcpPortName), j.settings.szPort);
    JournalLauncher launcher(nullptr, j.settings, j.state, LibraryDeviceIo());
    launcher.setPause([](int) {});
    launcher.setFileChooser([&] { return j.path; });
    launcher.run();
    ASSERT_TRUE(WaitFor([&] { return !launcher.busy(); }));

    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_TRUE(boxes.requests()[0].text.startsWith(QStringLiteral("Журнал аварий ОРНИ-415-07 сохранен в:")));
    EXPECT_EQ(j.state.firmwareVersion.load(), 31);
    EXPECT_EQ(TCP_IsOpen(), 0);
    QFile file(j.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("5.7 "));
}

TEST(JournalFileChoice, OpensOverTheWindowInUseAndCancelGivesNoPath)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    QWidget *parent = nullptr;
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            seen = true;
            parent = dialog->parentWidget();
            dialog->reject();
        }
    });
    poll.start(20);
    EXPECT_TRUE(ChooseJournalFile().isEmpty());
    poll.stop();
    EXPECT_TRUE(seen);
    EXPECT_EQ(parent, &window);
}
