#include "InitialDlg.h"
#include "MessageBox.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>

TEST(Splash, ScreenCheckAsksBelow1024x768)
{
    struct Case {
        QSize screen;
        MsgResult answer;
        bool asked;
        bool goesOn;
    };
    const Case cases[] = {
        {{1024, 768}, MsgResult::No, false, true},
        {{1920, 1080}, MsgResult::No, false, true},
        {{1280, 720}, MsgResult::No, true, false},
        {{1280, 720}, MsgResult::Yes, true, true},
        {{800, 600}, MsgResult::No, true, false},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        ScopedMessageHook boxes([&](const MessageRequest &) { return c.answer; });
        CInitialDlg splash({c.screen, dir.path(), 0});
        EXPECT_EQ(splash.prepare(), c.goesOn) << c.screen.width() << "x" << c.screen.height();
        ASSERT_EQ(boxes.count(), c.asked ? 1u : 0u);
        EXPECT_EQ(QFileInfo(dir.filePath("orni_settings")).isDir(), c.goesOn);
        if (!c.asked)
            continue;
        const MessageRequest r = boxes.requests().front();
        EXPECT_EQ(r.text, QString::asprintf("Внимание: текущее разрешение экрана (%d x %d).\r\n\nДля комфортной работы "
                                            "необходимо разрешение (1024 x 768).\r\n\nВы всеравно хотите запустить "
                                            "программу?",
                                            c.screen.width(), c.screen.height()));
        EXPECT_EQ(r.caption, "Ошибка");
        EXPECT_EQ(r.icon, MsgIcon::Warning);
        EXPECT_EQ(r.buttons, MsgButtons::YesNo);
        EXPECT_EQ(r.owner, nullptr);
    }
}

TEST(Splash, WorkingFoldersAreMadeOnceAndFailuresEndTheStart)
{
    struct Case {
        const char *name;
        const char *blocked;  // a file put where a folder should go
        const char *message;  // empty: none
    };
    const Case cases[] = {
        {"first start", nullptr, ""},
        {"settings folder blocked", "orni_settings", "Невозможно создать каталог настроек ОРНИ-415-07"},
        {"database folder blocked", "orni_db", "Невозможно создать каталог базы данных ОРНИ-415-07"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        if (c.blocked) {
            QFile f(dir.filePath(c.blocked));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        ScopedMessageHook boxes;
        CInitialDlg splash({{1280, 1024}, dir.path(), 0});
        EXPECT_EQ(splash.prepare(), *c.message == '\0');
        if (*c.message) {
            ASSERT_EQ(boxes.count(), 1u);
            EXPECT_EQ(boxes.requests().front().text, QString::fromUtf8(c.message));
            EXPECT_EQ(boxes.requests().front().caption, "Ошибка");
            EXPECT_EQ(boxes.requests().front().icon, MsgIcon::Error);
            continue;
        }
        EXPECT_EQ(boxes.count(), 0u);
        EXPECT_TRUE(QFileInfo(dir.filePath("orni_settings")).isDir());
        EXPECT_TRUE(QFileInfo(dir.filePath("orni_db")).isDir());
        QFile keep(dir.filePath("orni_db/kept.db"));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.close();
        CInitialDlg second({{1280, 1024}, dir.path(), 0});
        EXPECT_TRUE(second.prepare());
        EXPECT_EQ(boxes.count(), 0u);
        EXPECT_TRUE(QFile::exists(dir.filePath("orni_db/kept.db")));
    }
}

TEST(Splash, ShowsThePictureThenEndsWithOk)
{
    QTemporaryDir dir;
    ScopedMessageHook boxes;
    CInitialDlg splash({{1280, 1024}, dir.path(), 50});
    EXPECT_EQ(splash.size(), QSize(500, 190));
    EXPECT_EQ(splash.windowTitle(), "Приветствие");
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    QLabel *picture = splash.findChild<QLabel *>("1032");
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->pixmap().isNull());
    EXPECT_EQ(splash.exec(), QDialog::Accepted);

    ScopedMessageHook refuse([](const MessageRequest &) { return MsgResult::No; });
    CInitialDlg small({{640, 480}, dir.path(), 50});
    EXPECT_EQ(small.exec(), QDialog::Rejected);
    EXPECT_FALSE(small.isVisible());
}
