#include "MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Runs action on the first message box that becomes modal (GUI thread).
// The timer is parented to qApp so it outlives nothing it depends on.
void onNextBox(std::function<void(QMessageBox *)> action)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (!box->isVisible())
                return;
            timer->stop();
            timer->deleteLater();
            action(box);
        }
    });
    timer->start();
}

QAbstractButton *buttonWithText(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

QStringList buttonTexts(QMessageBox *box)
{
    QStringList texts;
    for (QAbstractButton *b : box->buttons())
        texts << b->text();
    texts.sort();
    return texts;
}

struct ButtonCase {
    const char *name;
    MsgButtons buttons;
    QStringList texts;
    MsgResult defaultButton;
    QString defaultText; // the default after falling back when not in the set
    QString press;       // empty: dismiss with Escape
    MsgResult expected;
};

void PrintTo(const ButtonCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const ButtonCase kButtonCases[] = {
    {"OkPressed", MsgButtons::Ok, {"ОК"}, MsgResult::Ok, "ОК", "ОК", MsgResult::Ok},
    {"OkEscaped", MsgButtons::Ok, {"ОК"}, MsgResult::Ok, "ОК", "", MsgResult::Ok},
    {"OkCancelEscaped", MsgButtons::OkCancel, {"ОК", "Отмена"}, MsgResult::Cancel, "Отмена", "",
     MsgResult::Cancel},
    {"YesNoYes", MsgButtons::YesNo, {"Да", "Нет"}, MsgResult::No, "Нет", "Да", MsgResult::Yes},
    {"YesNoEscapedIsNo", MsgButtons::YesNo, {"Да", "Нет"}, MsgResult::Yes, "Да", "", MsgResult::No},
    {"YesNoCancelNo", MsgButtons::YesNoCancel, {"Да", "Нет", "Отмена"}, MsgResult::Yes, "Да", "Нет",
     MsgResult::No},
    {"YesNoCancelEscaped", MsgButtons::YesNoCancel, {"Да", "Нет", "Отмена"}, MsgResult::Yes, "Да", "",
     MsgResult::Cancel},
    {"RetryCancelRetry", MsgButtons::RetryCancel, {"Повторить", "Отмена"}, MsgResult::Ok,
     "Повторить", "Повторить", MsgResult::Retry},
    {"CancelTryContinueTry", MsgButtons::CancelTryContinue, {"Отмена", "Повторить", "Продолжить"},
     MsgResult::Continue, "Продолжить", "Повторить", MsgResult::TryAgain},
    {"CancelTryContinueContinue", MsgButtons::CancelTryContinue,
     {"Отмена", "Повторить", "Продолжить"}, MsgResult::Cancel, "Отмена", "Продолжить",
     MsgResult::Continue},
};
// clang-format on

class MessageBoxButtons : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(MessageBoxButtons, ShowsRussianButtonsAndAnswersThePressedOne)
{
    const ButtonCase &c = GetParam();
    QStringList seenTexts;
    QString seenDefault, seenTitle, seenText;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    onNextBox([&](QMessageBox *box) {
        seenTexts = buttonTexts(box);
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenIcon = box->icon();
        seenDefault = box->defaultButton() ? box->defaultButton()->text() : QString();
        if (c.press.isEmpty())
            box->reject();
        else if (QAbstractButton *b = buttonWithText(box, c.press))
            b->click();
        else
            box->reject();
    });
    const MsgResult r = ShowMessageBox(nullptr, QStringLiteral("Файл \"a.db\" поврежден.\r\nУдалить?"),
                                       QStringLiteral("Ошибка"), MsgIcon::Error, c.buttons, c.defaultButton);
    QStringList expectedTexts = c.texts;
    expectedTexts.sort();
    EXPECT_EQ(seenTexts, expectedTexts);
    EXPECT_EQ(seenDefault, c.defaultText);
    EXPECT_EQ(seenTitle, QStringLiteral("Ошибка"));
    EXPECT_EQ(seenText, QStringLiteral("Файл \"a.db\" поврежден.\r\nУдалить?"));
    EXPECT_EQ(seenIcon, QMessageBox::Critical);
    EXPECT_EQ(r, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sets, MessageBoxButtons, ::testing::ValuesIn(kButtonCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MessageBox, IconKindsAndTopMostReachTheBox)
{
    const std::pair<MsgIcon, QMessageBox::Icon> icons[] = {
        {MsgIcon::Information, QMessageBox::Information},
        {MsgIcon::Warning, QMessageBox::Warning},
        {MsgIcon::Error, QMessageBox::Critical},
        {MsgIcon::Question, QMessageBox::Question},
    };
    for (auto [mine, qt] : icons) {
        QMessageBox::Icon seen = QMessageBox::NoIcon;
        bool onTop = false;
        onNextBox([&](QMessageBox *box) {
            seen = box->icon();
            onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            box->reject();
        });
        ShowMessageBox(nullptr, "t", "c", mine, MsgButtons::Ok, MsgResult::Ok, mine == MsgIcon::Warning);
        EXPECT_EQ(seen, qt);
        EXPECT_EQ(onTop, mine == MsgIcon::Warning);
    }
}

TEST(MessageBox, WorkerBoxIsShownOnTheGuiThreadWithNoOwner)
{
    QThread *shownOn = nullptr;
    QWidget *parent = reinterpret_cast<QWidget *>(1);
    onNextBox([&](QMessageBox *box) {
        shownOn = QThread::currentThread();
        parent = box->parentWidget();
        if (QAbstractButton *b = buttonWithText(box, QStringLiteral("Продолжить")))
            b->click();
    });
    std::atomic<bool> done{false};
    MsgResult answer = MsgResult::Ok;
    std::thread worker([&] {
        answer = ShowMessageBox(nullptr, "Ошибка загрузки параметра 'адрес:150'", "Ошибка", MsgIcon::Error,
                                MsgButtons::CancelTryContinue, MsgResult::Cancel);
        done = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!done && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_EQ(answer, MsgResult::Continue);
    EXPECT_EQ(shownOn, qApp->thread());
    EXPECT_EQ(parent, nullptr);
}

TEST(MessageBox, BoxWithoutAnOwnerOpensOverTheWindowInUse)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    QWidget *parent = nullptr;
    onNextBox([&](QMessageBox *box) {
        parent = box->parentWidget();
        box->reject();
    });
    ShowMessageBox(nullptr, "t", "c", MsgIcon::Information, MsgButtons::Ok);
    EXPECT_EQ(parent, &window);
}

TEST(MessageBox, OwnerClosedWhileTheBoxWaitsGivesTheEscapeAnswer)
{
    auto *owner = new QWidget;
    owner->show();
    onNextBox([owner](QMessageBox *) { delete owner; });
    EXPECT_EQ(ShowMessageBox(owner, "t", "c", MsgIcon::Question, MsgButtons::YesNo, MsgResult::Yes), MsgResult::No);
}

TEST(MessageBoxHook, AnswersOnTheAskingThreadAndRecordsTheRequest)
{
    ScopedMessageHook hook(
        [](const MessageRequest &r) { return r.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Cancel; });
    QWidget owner;
    EXPECT_EQ(ShowMessageBox(&owner, "Выйти?", "Внимание", MsgIcon::Warning, MsgButtons::YesNo, MsgResult::No, true),
              MsgResult::Yes);
    // No GUI event loop runs here: the hook must answer the worker directly.
    MsgResult fromWorker = MsgResult::Ok;
    std::thread([&] {
        fromWorker = ShowMessageBox(nullptr, "Нет связи", "Ошибка", MsgIcon::Error, MsgButtons::RetryCancel,
                                    MsgResult::Retry);
    }).join();
    EXPECT_EQ(fromWorker, MsgResult::Cancel);

    const auto seen = hook.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, QStringLiteral("Выйти?"));
    EXPECT_EQ(seen[0].caption, QStringLiteral("Внимание"));
    EXPECT_EQ(seen[0].icon, MsgIcon::Warning);
    EXPECT_EQ(seen[0].defaultButton, MsgResult::No);
    EXPECT_EQ(seen[0].owner, &owner);
    EXPECT_TRUE(seen[0].topMost);
    EXPECT_FALSE(seen[0].fromWorker);
    EXPECT_EQ(seen[1].owner, nullptr);
    EXPECT_TRUE(seen[1].fromWorker);
}

TEST(MessageBoxHook, CoreRequestReachesTheBoxAsDescribedAndItsAnswerComesBackUnchanged)
{
    struct Case {
        const char *name;
        MessageBoxRequest box;
        bool fromWorker;
        MsgResult answer; // given by the hook
        bool owned;       // the window passed in owns the box
        MsgResult shownDefault;
    };
    // clang-format off
    const Case cases[] = {
        {"owned question", {"Выйти?", "Внимание", MsgIcon::Warning, MsgButtons::YesNo, MsgResult::No, true, true},
         false, MsgResult::Yes, true, MsgResult::No},
        {"no owner asked", {"Ошибка.", "Ошибка", MsgIcon::Error, MsgButtons::Ok, MsgResult::None, false, true},
         false, MsgResult::Ok, false, MsgResult::Ok},
        {"from a worker", {"Нет связи", "Ошибка", MsgIcon::Error, MsgButtons::RetryCancel, MsgResult::None, true,
                           false},
         true, MsgResult::Retry, false, MsgResult::Retry},
        {"try again is not retry",
         {"Ошибка", "Внимание", MsgIcon::Warning, MsgButtons::CancelTryContinue, MsgResult::TryAgain, true, true},
         true, MsgResult::TryAgain, false, MsgResult::TryAgain},
        {"nothing pressed", {"t", "c", MsgIcon::Question, MsgButtons::YesNo, MsgResult::Yes, true, false}, false,
         MsgResult::None, true, MsgResult::Yes},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMessageHook hook([&](const MessageRequest &) { return c.answer; });
        QWidget owner;
        MsgResult answer = MsgResult::Ok;
        if (c.fromWorker)
            std::thread([&] { answer = ShowMessageBox(&owner, c.box); }).join();
        else
            answer = ShowMessageBox(&owner, c.box);
        EXPECT_EQ(answer, c.answer);
        const auto seen = hook.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, QString::fromStdString(c.box.text));
        EXPECT_EQ(seen[0].caption, QString::fromStdString(c.box.caption));
        EXPECT_EQ(seen[0].icon, c.box.icon);
        EXPECT_EQ(seen[0].buttons, c.box.buttons);
        EXPECT_EQ(seen[0].defaultButton, c.shownDefault);
        EXPECT_EQ(seen[0].topMost, c.box.topmost);
        EXPECT_EQ(seen[0].owner, c.owned ? &owner : nullptr);
        EXPECT_EQ(seen[0].fromWorker, c.fromWorker);
    }
}

TEST(MessageBoxHook, DefaultOutsideTheSetFallsBackToTheFirstButtonAndHooksNest)
{
    ScopedMessageHook outer([](const MessageRequest &) { return MsgResult::Ok; });
    {
        ScopedMessageHook inner; // answers the default button
        EXPECT_EQ(ShowMessageBox(nullptr, "t", "c", MsgIcon::Question, MsgButtons::YesNoCancel, MsgResult::Retry),
                  MsgResult::Yes);
        EXPECT_EQ(inner.count(), 1u);
    }
    EXPECT_EQ(ShowMessageBox(nullptr, "t", "c", MsgIcon::Information), MsgResult::Ok);
    EXPECT_EQ(outer.count(), 1u);
}

} // namespace
