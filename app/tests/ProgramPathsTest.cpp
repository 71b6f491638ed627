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
