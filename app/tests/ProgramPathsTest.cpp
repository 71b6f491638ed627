#include "ProgramPaths.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

TEST(ProgramPaths, WorkingFoldersLieBesideTheProgramFile)
{
    // The user's own data folder must not decide this.
    QTemporaryDir home;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    struct Restore {
        QByteArray v;
        ~Restore() { v.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", v); }
    } restore{saved};
    EXPECT_EQ(UserDataFolder(), home.path() + "/CPL_ORNI415");

    const QString exe = ProgramFilePath();
    ASSERT_FALSE(exe.isEmpty());
    EXPECT_TRUE(QFileInfo(exe).isExecutable());
    EXPECT_TRUE(exe.endsWith("/orni_app_tests"));
    EXPECT_EQ(ProgramFolder(), QFileInfo(exe).absolutePath());
    EXPECT_EQ(SettingsFolderPath(), ProgramFolder() + "/orni_settings");
    EXPECT_EQ(DatabaseFolderPath(), ProgramFolder() + "/orni_db");
}

TEST(ProgramPaths, WorkingFolderIsMadeOrFoundButNeverAFile)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("plainfile"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case {
        const char *name;
        QString parent;
        QString folder;
        bool ok;
    };
    const Case cases[] = {
        {"new folder", dir.path(), "orni_db", true},
        {"existing folder", dir.path(), "orni_db", true},
        {"a file of that name", dir.path(), "plainfile", false},
        {"missing parent", dir.filePath("missing"), "orni_settings", false},
        {"parent is a file", dir.filePath("plainfile"), "orni_settings", false},
        {"no program folder", QString(), "orni_settings", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MakeWorkingFolder(c.parent, c.folder), c.ok);
        if (c.ok) {
            EXPECT_TRUE(QFileInfo(c.parent + '/' + c.folder).isDir());
        }
    }
}

// The program's folder as the case leaves it, and the user's data folder.
TEST(ProgramPaths, WorkingFoldersGoBesideAWritableProgramElseToTheUsersDataFolder)
{
    enum class Program { Writable, NotAFolder, Missing, UnderUsr };
    enum class Data { New, HoldsBoth };
    enum class Root { Program, Data };
    struct Case {
        const char *name;
        Program program;
        Data data;
        bool programHoldsBoth;
        Root root;
    };
    const Case cases[] = {
        {"writable program folder", Program::Writable, Data::New, false, Root::Program},
        {"writable program folder wins over the data folder", Program::Writable, Data::HoldsBoth, true, Root::Program},
        {"a writable program folder wins over folders made in the data folder", Program::Writable, Data::HoldsBoth,
         false, Root::Program},
        {"folders made in the data folder serve an installed program", Program::UnderUsr, Data::HoldsBoth, false,
         Root::Data},
        {"program folder is a file", Program::NotAFolder, Data::New, false, Root::Data},
        {"program folder is missing", Program::Missing, Data::New, false, Root::Data},
        {"installed under /usr", Program::UnderUsr, Data::New, false, Root::Data},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QString program = dir.filePath("bin");
        switch (c.program) {
        case Program::Writable: ASSERT_TRUE(QDir(dir.path()).mkdir("bin")); break;
        case Program::NotAFolder: {
            QFile f(program);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            break;
        }
        case Program::Missing: break;
        case Program::UnderUsr: program = "/usr/bin"; break;
        }
        if (c.programHoldsBoth) {
            ASSERT_TRUE(QDir(program).mkdir("orni_settings"));
            ASSERT_TRUE(QDir(program).mkdir("orni_db"));
        }
        const QString data = dir.filePath("share/CPL_ORNI415");
        if (c.data == Data::HoldsBoth) {
            ASSERT_TRUE(QDir().mkpath(data + "/orni_settings"));
            ASSERT_TRUE(QDir().mkpath(data + "/orni_db"));
        }
        const QString want = c.root == Root::Program ? program : data;
        EXPECT_EQ(WorkingFolderRoot(program, data), want);
        const QStringList places = WorkingFolderPlaces(program, data);
        ASSERT_FALSE(places.isEmpty());
        EXPECT_EQ(places.front(), want);
        EXPECT_TRUE(places.contains(data));
        EXPECT_EQ(places.contains(program), !program.startsWith("/usr")) << places.join(", ").toStdString();
    }
}
