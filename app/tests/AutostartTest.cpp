#include "Autostart.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString ConfigHome()
{
    return QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
}

QString ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST(Autostart, EntryIsWrittenAndRemoved)
{
    const QString entry = AutostartEntryPath();
    EXPECT_EQ(entry, ConfigHome() + "/autostart/CPL_ORNI415.desktop");
    QDir(ConfigHome()).removeRecursively();
    QDir().mkpath(ConfigHome());

    EXPECT_EQ(ApplyAutostart(false, "/opt/orni/bin/CPL_ORNI415-07"), AutostartResult::Ok); // nothing to remove
    EXPECT_FALSE(QFileInfo::exists(ConfigHome() + "/autostart"));

    ASSERT_EQ(ApplyAutostart(true, "/opt/orni/bin/CPL_ORNI415-07"), AutostartResult::Ok);
    const QString text = ReadAll(entry);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/orni/bin/CPL_ORNI415-07\"\n"));

    EXPECT_EQ(ApplyAutostart(true, "/opt/orni/bin/CPL_ORNI415-07"), AutostartResult::Ok); // again: same entry
    EXPECT_EQ(ReadAll(entry), text);

    EXPECT_EQ(ApplyAutostart(false, "/opt/orni/bin/CPL_ORNI415-07"), AutostartResult::Ok);
    EXPECT_FALSE(QFileInfo::exists(entry));
}

TEST(Autostart, ProgramPathIsQuotedSoItStaysOneCommand)
{
    struct Case {
        const char *path;
        const char *exec; // the Exec line as it stands in the file; empty: refused
    };
    const Case cases[] = {
        {"/home/u/my apps/CPL", R"(Exec="/home/u/my apps/CPL")"},
        {"/x/$HOME/`id`/p", R"(Exec="/x/\\$HOME/\\`id\\`/p")"},
        {"/x/a\"b", R"(Exec="/x/a\\"b")"},
        {"/x/a\\b", R"(Exec="/x/a\\\\b")"},
        {"/x/100%/p", R"(Exec="/x/100%%/p")"},
        {"/x/a\nExec=evil", ""},
        {"/x/a\tb", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const QString text = AutostartEntryText(QString::fromUtf8(c.path));
        if (*c.exec == '\0') {
            EXPECT_TRUE(text.isEmpty());
            continue;
        }
        const QStringList lines = text.split('\n');
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.exec))) << text.toStdString();
        EXPECT_EQ(lines.filter(QRegularExpression("^Exec=")).size(), 1);
    }
}

TEST(Autostart, FailuresGiveTheTwoWarnings)
{
    QDir(ConfigHome()).removeRecursively();
    QDir().mkpath(ConfigHome());
    // The autostart folder cannot be made: a file stands in its place.
    QFile blocker(ConfigHome() + "/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(ApplyAutostart(true, "/opt/p"), AutostartResult::NoAccess);
    // No access is reported when the choice is off too, every time.
    EXPECT_EQ(ApplyAutostart(false, "/opt/p"), AutostartResult::NoAccess);
    EXPECT_EQ(ApplyAutostart(false, "/opt/p"), AutostartResult::NoAccess);
    QFile::remove(ConfigHome() + "/autostart");

    // Off with the folder missing but makeable: nothing to remove, nothing made.
    EXPECT_EQ(ApplyAutostart(false, "/opt/p"), AutostartResult::Ok);
    EXPECT_FALSE(QFileInfo::exists(ConfigHome() + "/autostart"));

    // The entry cannot be written: a folder stands in its place, and it cannot be removed either.
    QDir().mkpath(AutostartEntryPath() + "/inside");
    EXPECT_EQ(ApplyAutostart(true, "/opt/p"), AutostartResult::WriteFailed);
    EXPECT_EQ(ApplyAutostart(false, "/opt/p"), AutostartResult::NoAccess);
    EXPECT_EQ(ApplyAutostart(true, "/opt/p\nx"), AutostartResult::WriteFailed);
    QDir(ConfigHome()).removeRecursively();

    EXPECT_EQ(AutostartWarningText(AutostartResult::NoAccess).toStdString(),
              "Нет доступа к реестру Windows. Убедитесь что ваша учетная запись обладает данными правами.");
    EXPECT_EQ(AutostartWarningText(AutostartResult::WriteFailed).toStdString(),
              "Невозможно сохранить запись в реестре. Автоматический запуск программы при старте Windows "
              "невозможен.");
    EXPECT_TRUE(AutostartWarningText(AutostartResult::Ok).isEmpty());
}
