#include "InitialDlg.h"
#include "MessageBox.h"
#include "ProgramPaths.h"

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
        {{1024, 768}, MsgResult::No, false, true}, {{1920, 1080}, MsgResult::No, false, true},
        {{1280, 720}, MsgResult::No, true, false}, {{1280, 720}, MsgResult::Yes, true, true},
        {{800, 600}, MsgResult::No, true, false},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        ScopedMessageHook boxes([&](const MessageRequest &) { return c.answer; });
        CInitialDlg splash({c.screen, dir.path(), 0, dir.filePath("data")});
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
    // Each place is a folder, a plain file (it cannot hold folders), or a
    // folder where a file stands in the way of one working folder.
    enum class Place { Folder, File, BlocksSettings, BlocksDatabase, Usr };
    enum class Made { BesideProgram, InDataFolder, Nowhere };
    struct Case {
        const char *name;
        Place program;
        Place data;
        Made made;
        const char *message; // empty: none
    };
    const char *settingsText = "Невозможно создать каталог настроек ОРНИ-415-07";
    const char *databaseText = "Невозможно создать каталог базы данных ОРНИ-415-07";
    const Case cases[] = {
        {"writable program folder", Place::Folder, Place::Folder, Made::BesideProgram, ""},
        {"program folder cannot be written", Place::File, Place::Folder, Made::InDataFolder, ""},
        {"installed under /usr", Place::Usr, Place::Folder, Made::InDataFolder, ""},
        {"settings folder blocked beside the program", Place::BlocksSettings, Place::Folder, Made::InDataFolder, ""},
        {"database folder blocked beside the program", Place::BlocksDatabase, Place::Folder, Made::InDataFolder, ""},
        {"settings folder can be made nowhere", Place::File, Place::File, Made::Nowhere, settingsText},
        {"settings folder blocked in both", Place::BlocksSettings, Place::BlocksSettings, Made::Nowhere, settingsText},
        {"database folder blocked in both", Place::BlocksDatabase, Place::BlocksDatabase, Made::Nowhere, databaseText},
        {"/usr and no data folder", Place::Usr, Place::File, Made::Nowhere, settingsText},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        auto lay = [&](Place p, const QString &path) {
            switch (p) {
            case Place::Folder: return path; // the data folder is made by the splash itself
            case Place::Usr: return QStringLiteral("/usr/bin");
            case Place::File: {
                QDir().mkpath(QFileInfo(path).path());
                QFile f(path);
                EXPECT_TRUE(f.open(QIODevice::WriteOnly));
                return path;
            }
            case Place::BlocksSettings:
            case Place::BlocksDatabase: {
                EXPECT_TRUE(QDir().mkpath(path));
                QFile f(path + (p == Place::BlocksSettings ? "/orni_settings" : "/orni_db"));
                EXPECT_TRUE(f.open(QIODevice::WriteOnly));
                return path;
            }
            }
            return path;
        };
        QDir().mkpath(dir.filePath("bin"));
        const QString program = lay(c.program, dir.filePath(c.program == Place::File ? "bin/program-file" : "bin"));
        const QString data = lay(c.data, dir.filePath("share/CPL_ORNI415"));

        ScopedMessageHook boxes;
        CInitialDlg splash({{1280, 1024}, program, 0, data});
        EXPECT_EQ(splash.prepare(), c.made != Made::Nowhere);
        if (c.made == Made::Nowhere) {
            ASSERT_EQ(boxes.count(), 1u);
            EXPECT_EQ(boxes.requests().front().text, QString::fromUtf8(c.message));
            EXPECT_EQ(boxes.requests().front().caption, "Ошибка");
            EXPECT_EQ(boxes.requests().front().icon, MsgIcon::Error);
            continue;
        }
        EXPECT_EQ(boxes.count(), 0u);
        const QString root = c.made == Made::BesideProgram ? program : data;
        EXPECT_EQ(WorkingFolderRoot(program, data), root);
        EXPECT_TRUE(QFileInfo(root + "/orni_settings").isDir());
        EXPECT_TRUE(QFileInfo(root + "/orni_db").isDir());
        if (c.made == Made::InDataFolder) {
            EXPECT_FALSE(QFileInfo(program + "/orni_settings").isDir() && QFileInfo(program + "/orni_db").isDir());
        } else {
            EXPECT_FALSE(QFileInfo::exists(data));
        }
        QFile keep(root + "/orni_db/kept.db");
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.close();
        CInitialDlg second({{1280, 1024}, program, 0, data});
        EXPECT_TRUE(second.prepare());
        EXPECT_EQ(boxes.count(), 0u);
        EXPECT_TRUE(QFile::exists(root + "/orni_db/kept.db"));
    }
}

TEST(Splash, ShowsThePictureThenEndsWithOk)
{
    QTemporaryDir dir;
    ScopedMessageHook boxes;
    CInitialDlg splash({{1280, 1024}, dir.path(), 50, dir.filePath("data")});
    EXPECT_EQ(splash.size(), QSize(500, 190));
    EXPECT_EQ(splash.windowTitle(), "Приветствие");
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    QLabel *picture = splash.findChild<QLabel *>("1032");
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->pixmap().isNull());
    EXPECT_EQ(splash.exec(), QDialog::Accepted);

    ScopedMessageHook refuse([](const MessageRequest &) { return MsgResult::No; });
    CInitialDlg small({{640, 480}, dir.path(), 50, dir.filePath("data")});
    EXPECT_EQ(small.exec(), QDialog::Rejected);
    EXPECT_FALSE(small.isVisible());
}
