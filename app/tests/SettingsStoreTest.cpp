#include "PasswordHash.h"
#include "SettingsStore.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <sys/stat.h>

namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString ini = dir.filePath("store.conf");
    SettingsStore store{ini};

    void putRaw(const char *key, const QVariant &v)
    {
        QSettings q(ini, QSettings::IniFormat);
        q.setValue(QStringLiteral("settings/") + key, v);
    }
    QVariant getRaw(const char *key)
    {
        QSettings q(ini, QSettings::IniFormat);
        return q.value(QStringLiteral("settings/") + key);
    }
};

bool SameBytes(const _tagSTRUCT_SETTINGS &a, const _tagSTRUCT_SETTINGS &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SamePdb(const _tagSTRUCT_PDB &a, const _tagSTRUCT_PDB &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

_tagSTRUCT_SETTINGS SampleSettings()
{
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    s.clrBack = 0x00112233;
    s.nDevAddr = 17;
    s.nTcpPort = 1502;
    s.nIpAddr = 0xC0A80A05;
    std::u16string_view port = u"ttyUSB0";
    std::copy(port.begin(), port.end(), s.szPort);
    s.nBaudIdx = 1;
    s.nIOTimeout = 1200;
    s.nRetries = -2;
    s.bTopMost = 1;
    s.bAutoConnect = 1;
    s.nAskPassword = 0x3E;
    s.bOffAnVoltage = 1;
    return s;
}

} // namespace

TEST(SettingsDefaults, FirstStartUsesTheFactoryRecord)
{
    const _tagSTRUCT_SETTINGS s = DefaultSettings();
    EXPECT_EQ(s.clrBack, 0x00A89486u);
    EXPECT_EQ(s.clrText, 0u);
    EXPECT_EQ(s.clrParam, 0x00FF0000u);
    EXPECT_EQ(s.nDevAddr, 1);
    EXPECT_EQ(s.nTcpPort, 502);
    EXPECT_EQ(s.nIpAddr, 0x7F000001u);
    EXPECT_EQ(s.szPort[0], u'\0');
    EXPECT_EQ(s.nBaudIdx, 0);
    EXPECT_EQ(s.nDataBitsIdx, 3);
    EXPECT_EQ(s.nParityIdx, 0);
    EXPECT_EQ(s.nStopBitsIdx, 2);
    EXPECT_EQ(s.nIOTimeout, 500);
    EXPECT_EQ(s.nRetries, 3);
    EXPECT_EQ(s.bCustomColors, 1);
    EXPECT_EQ(s.bPassword, 0);
    EXPECT_EQ(s.szPassword[0], u'\0');
    EXPECT_EQ(s.nAskPassword, 0);
    EXPECT_FALSE(UsesTcp(s));

    const _tagSTRUCT_PDB p = DefaultPdb();
    EXPECT_EQ(p.bAutoRecord, 0);
    EXPECT_EQ(p.nRecordInterval, 1);
    const uint32_t colours[5] = {0x0043B251, 0x003034DC, 0x0030AFE3, 0x00EBE743, 0x00393A6F};
    EXPECT_EQ(std::memcmp(p.clrChannel, colours, sizeof colours), 0);
}

TEST_F(SettingsStoreTest, EmptyStoreGivesDefaultsAndWritesNothing)
{
    _tagSTRUCT_SETTINGS s = SampleSettings();
    EXPECT_FALSE(store.load(s));
    EXPECT_TRUE(SameBytes(s, DefaultSettings()));
    _tagSTRUCT_PDB p{};
    EXPECT_FALSE(store.loadPdb(p));
    EXPECT_TRUE(SamePdb(p, DefaultPdb()));
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(store.readPow(n), 0);
    EXPECT_FALSE(QFile::exists(ini));
}

TEST_F(SettingsStoreTest, RecordsRoundTripByteForByte)
{
    const _tagSTRUCT_SETTINGS s = SampleSettings();
    ASSERT_TRUE(store.save(s));
    _tagSTRUCT_SETTINGS back = DefaultSettings();
    EXPECT_TRUE(store.load(back));
    EXPECT_TRUE(SameBytes(s, back));

    const QByteArray raw = getRaw("system").toByteArray();
    ASSERT_EQ(raw.size(), 1128);
    // Little-endian fields at their offsets.
    EXPECT_EQ(uint8_t(raw[12]), 17);
    EXPECT_EQ(uint8_t(raw[20]), 0x05);
    EXPECT_EQ(uint8_t(raw[23]), 0xC0);
    EXPECT_EQ(raw[24], 't');
    EXPECT_EQ(raw[25], '\0');
    EXPECT_EQ(uint8_t(raw[544]), 1);

    _tagSTRUCT_PDB p = DefaultPdb();
    p.bAutoRecord = 1;
    p.nRecordInterval = 86400;
    p.clrChannel[4] = 0x00ABCDEF;
    ASSERT_TRUE(store.savePdb(p));
    _tagSTRUCT_PDB pback{};
    EXPECT_TRUE(store.loadPdb(pback));
    EXPECT_TRUE(SamePdb(p, pback));
    EXPECT_EQ(getRaw("pdb").toByteArray().size(), 28);
}

TEST_F(SettingsStoreTest, PowChoicesRoundTripAndKeepOtherEntries)
{
    ASSERT_TRUE(store.save(SampleSettings()));
    const int values[3] = {2, -1, 0};
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(store.writePow(n, values[n - 1]));
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(store.readPow(n), values[n - 1]);
    _tagSTRUCT_SETTINGS s{};
    EXPECT_TRUE(store.load(s));
    EXPECT_TRUE(SameBytes(s, SampleSettings()));

    putRaw("pow2", QStringLiteral("garbage"));
    EXPECT_EQ(store.readPow(2), 0);
}

TEST_F(SettingsStoreTest, FlagsLiveBesideTheRecordAndLeaveItAsItIs)
{
    ASSERT_TRUE(store.save(SampleSettings()));
    EXPECT_EQ(store.readFlag(kReviewParamWritesKey, kReviewParamWritesDefault), true) << "on when never stored";
    ASSERT_TRUE(store.writeFlag(kReviewParamWritesKey, false));
    EXPECT_FALSE(store.readFlag(kReviewParamWritesKey, true));
    ASSERT_TRUE(store.writeFlag(kReviewParamWritesKey, true));
    EXPECT_TRUE(store.readFlag(kReviewParamWritesKey, false));
    _tagSTRUCT_SETTINGS s{};
    EXPECT_TRUE(store.load(s));
    EXPECT_TRUE(SameBytes(s, SampleSettings()));
    EXPECT_EQ(getRaw("system").toByteArray().size(), 1128);

    putRaw(kReviewParamWritesKey, QStringLiteral("garbage"));
    EXPECT_TRUE(store.readFlag(kReviewParamWritesKey, true));
    EXPECT_FALSE(store.readFlag(kReviewParamWritesKey, false));
}

TEST_F(SettingsStoreTest, NumbersLiveBesideTheRecordWithinTheirLimits)
{
    ASSERT_TRUE(store.save(SampleSettings()));
    EXPECT_EQ(store.readInt(kTripRingSecondsKey, 30, 5, 600), 30) << "the default when never stored";
    const struct {
        const char *stored;
        int read;
    } kCases[] = {{"45", 45}, {"5", 5}, {"1", 5}, {"100000", 600}, {" 60 ", 60}, {"garbage", 30}, {"", 30}};
    for (const auto &c : kCases) {
        putRaw(kTripRingSecondsKey, QString::fromLatin1(c.stored));
        EXPECT_EQ(store.readInt(kTripRingSecondsKey, 30, 5, 600), c.read) << c.stored;
    }
    ASSERT_TRUE(store.writeInt(kTripRingSecondsKey, 120));
    EXPECT_EQ(store.readInt(kTripRingSecondsKey, 30, 5, 600), 120);
    _tagSTRUCT_SETTINGS s{};
    EXPECT_TRUE(store.load(s));
    EXPECT_TRUE(SameBytes(s, SampleSettings()));
}

TEST_F(SettingsStoreTest, AutomaticReconnectionIsOffUntilStoredOnAndKeepsTheRecordAsItIs)
{
    ASSERT_TRUE(store.save(SampleSettings()));
    EXPECT_FALSE(store.readFlag(kAutoReconnectKey, kAutoReconnectDefault));
    ASSERT_TRUE(store.writeFlag(kAutoReconnectKey, true));
    EXPECT_TRUE(store.readFlag(kAutoReconnectKey, kAutoReconnectDefault));
    EXPECT_EQ(getRaw("reconnect").toBool(), true);
    EXPECT_EQ(getRaw("system").toByteArray().size(), 1128);
    _tagSTRUCT_SETTINGS s{};
    EXPECT_TRUE(store.load(s));
    EXPECT_TRUE(SameBytes(s, SampleSettings()));
}

TEST_F(SettingsStoreTest, StoredValueOfAnotherSizeOrTypeIsIgnoredAndLeftAsItIs)
{
    struct Case {
        const char *name;
        const char *key;
        QVariant value;
    };
    const Case cases[] = {
        {"system one byte short", "system", QByteArray(1127, '\x11')},
        {"system one byte long", "system", QByteArray(1129, '\x22')},
        {"system empty", "system", QByteArray()},
        {"system as text", "system", QString(1128, QChar('a'))},
        {"pdb one byte short", "pdb", QByteArray(27, '\x33')},
        {"pdb one byte long", "pdb", QByteArray(29, '\x44')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        putRaw(c.key, c.value);
        _tagSTRUCT_SETTINGS s = SampleSettings();
        _tagSTRUCT_PDB p{};
        if (std::strcmp(c.key, "system") == 0) {
            EXPECT_FALSE(store.load(s));
            EXPECT_TRUE(SameBytes(s, DefaultSettings()));
        } else {
            EXPECT_FALSE(store.loadPdb(p));
            EXPECT_TRUE(SamePdb(p, DefaultPdb()));
        }
        EXPECT_EQ(getRaw(c.key), c.value);
    }
}

TEST_F(SettingsStoreTest, SaveWritesAPlainPasswordOnlyInProtectedForm)
{
    _tagSTRUCT_SETTINGS s = SampleSettings();
    s.bPassword = 1;
    std::u16string_view plain = u"OldSecret1";
    std::copy(plain.begin(), plain.end(), s.szPassword);
    ASSERT_TRUE(store.save(s));

    const QByteArray raw = getRaw("system").toByteArray();
    const QByteArray plainBytes(reinterpret_cast<const char *>(plain.data()), qsizetype(plain.size() * 2));
    EXPECT_FALSE(raw.contains(plainBytes));
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("OldSecret1"));

    _tagSTRUCT_SETTINGS back{};
    ASSERT_TRUE(store.load(back));
    EXPECT_TRUE(IsProtectedPassword(back.szPassword));
    EXPECT_TRUE(PasswordMatches(back.szPassword, QStringLiteral("OldSecret1")));
    EXPECT_FALSE(PasswordMatches(back.szPassword, QStringLiteral("oldsecret1")));
    // The in-memory record is the caller's; it is not changed by a save.
    EXPECT_FALSE(IsProtectedPassword(s.szPassword));
}

TEST_F(SettingsStoreTest, SaveReportsAStoreThatCannotBeWritten)
{
    QFile blocker(dir.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore broken(dir.filePath("not-a-folder/store.conf"));
    EXPECT_FALSE(broken.save(SampleSettings()));
    EXPECT_FALSE(broken.savePdb(DefaultPdb()));
    EXPECT_FALSE(broken.writePow(1, 2));
}

TEST(SettingsStoreUser, LivesUnderXdgConfigHome)
{
    SettingsStore store;
    const QString expected = QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + "/Tarvel/CPL_ORNI415.ini";
    EXPECT_EQ(store.fileName(), expected);
    ASSERT_TRUE(store.writePow(3, 1));
    EXPECT_TRUE(QFile::exists(expected));
    EXPECT_EQ(store.readPow(3), 1);
}

TEST(SettingsReset, ResetFillsDefaultsPasswordIncluded)
{
    _tagSTRUCT_SETTINGS s = SampleSettings();
    s.bPassword = 1;
    ASSERT_TRUE(ProtectPassword(QStringLiteral("whatever1"), s.szPassword));
    ResetToDefaults(s);
    EXPECT_TRUE(SameBytes(s, DefaultSettings()));
}

namespace {

mode_t ModeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST_F(SettingsStoreTest, EveryWriteLeavesTheStoreReadableByItsOwnerOnly)
{
    const struct {
        const char *what;
        std::function<bool(const SettingsStore &)> write;
    } writes[] = {
        {"settings", [](const SettingsStore &s) { return s.save(SampleSettings()); }},
        {"recorder", [](const SettingsStore &s) { return s.savePdb(DefaultPdb()); }},
        {"power choice", [](const SettingsStore &s) { return s.writePow(2, 1); }},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(w.what);
        // New, in folders the store makes.
        const QString fresh = dir.filePath(QStringLiteral("%1/Tarvel/store.conf").arg(w.what));
        ASSERT_TRUE(w.write(SettingsStore(fresh)));
        EXPECT_EQ(ModeOf(fresh), 0600u);
        EXPECT_EQ(ModeOf(QFileInfo(fresh).path()), 0700u);
        EXPECT_EQ(ModeOf(QFileInfo(QFileInfo(fresh).path()).path()), 0700u);
        // Made readable to all by an older version: taken back.
        ASSERT_EQ(::chmod(QFile::encodeName(fresh).constData(), 0644), 0);
        ASSERT_TRUE(w.write(SettingsStore(fresh)));
        EXPECT_EQ(ModeOf(fresh), 0600u);
        // A folder that was there keeps its mode.
        const QString inOpenFolder = dir.filePath(QStringLiteral("%1.conf").arg(w.what));
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        ASSERT_TRUE(w.write(SettingsStore(inOpenFolder)));
        EXPECT_EQ(ModeOf(inOpenFolder), 0600u);
        EXPECT_EQ(ModeOf(dir.path()), 0755u);
    }
    // The user's own store, in the configuration folder.
    SettingsStore own;
    ASSERT_TRUE(own.save(SampleSettings()));
    EXPECT_EQ(ModeOf(own.fileName()), 0600u);
    EXPECT_EQ(ModeOf(QFileInfo(own.fileName()).path()), 0700u);
}
