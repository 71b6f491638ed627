#include "SettingsStore.h"

#include "PasswordHash.h"

#include <QByteArray>
#include <QFile>
#include <QSettings>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// The records are stored as their in-memory bytes, which are the stored
// little-endian layout only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr char kGroup[] = "settings";

std::unique_ptr<QSettings> Open(const QString &file)
{
    std::unique_ptr<QSettings> q;
    if (file.isEmpty())
        q = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Tarvel", "CPL_ORNI415");
    else
        q = std::make_unique<QSettings>(file, QSettings::IniFormat);
    q->beginGroup(kGroup);
    return q;
}

// Copies a stored byte array of exactly sizeof(T) bytes into `out`.
template <typename T>
bool ReadRecord(const QString &file, const char *key, T &out)
{
    const QVariant v = Open(file)->value(key);
    if (v.typeId() != QMetaType::QByteArray)
        return false;
    const QByteArray bytes = v.toByteArray();
    if (bytes.size() != qsizetype(sizeof(T)))
        return false;
    std::memcpy(&out, bytes.constData(), sizeof(T));
    return true;
}

// Makes the folders of `folder` that are missing, each readable by its owner only.
void MakePrivateFolders(const std::string &folder)
{
    if (folder.empty() || folder == "/")
        return;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return;
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos)
        MakePrivateFolders(folder.substr(0, slash));
    ::mkdir(folder.c_str(), 0700);
}

// The store holds the password hash: it is made readable by its owner only,
// in a folder of the owner's alone when the store makes it. The rewrite that
// follows keeps the file's mode, so it never exists readable to others.
void MakePrivateStore(const QString &fileName)
{
    const std::string path = QFile::encodeName(fileName).toStdString();
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos)
        MakePrivateFolders(path.substr(0, slash));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    struct stat st {};
    if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077))
        ::chmod(path.c_str(), st.st_mode & 0700);
}

bool WriteValue(const QString &file, const char *key, const QVariant &value)
{
    auto q = Open(file);
    MakePrivateStore(q->fileName());
    if (!q->isWritable())
        return false;
    q->setValue(key, value);
    q->sync();
    return q->status() == QSettings::NoError;
}

QString PowKey(int n)
{
    return QStringLiteral("pow%1").arg(n);
}

} // namespace

SettingsStore::SettingsStore() = default;

SettingsStore::SettingsStore(const QString &iniFile) : m_file(iniFile) {}

bool SettingsStore::load(_tagSTRUCT_SETTINGS &out) const
{
    if (ReadRecord(m_file, "system", out))
        return true;
    out = DefaultSettings();
    return false;
}

bool SettingsStore::save(const _tagSTRUCT_SETTINGS &s) const
{
    _tagSTRUCT_SETTINGS stored = s;
    if (!ProtectPlainPassword(stored.szPassword))
        return false; // never write the password in the clear
    const QByteArray bytes(reinterpret_cast<const char *>(&stored), sizeof stored);
    WipePasswordField(stored.szPassword);
    return WriteValue(m_file, "system", bytes);
}

bool SettingsStore::loadPdb(_tagSTRUCT_PDB &out) const
{
    if (ReadRecord(m_file, "pdb", out))
        return true;
    out = DefaultPdb();
    return false;
}

bool SettingsStore::savePdb(const _tagSTRUCT_PDB &p) const
{
    return WriteValue(m_file, "pdb", QByteArray(reinterpret_cast<const char *>(&p), sizeof p));
}

int SettingsStore::readPow(int n) const
{
    bool ok = false;
    const int v = Open(m_file)->value(PowKey(n)).toInt(&ok);
    return ok ? v : 0;
}

bool SettingsStore::writePow(int n, int value) const
{
    return WriteValue(m_file, PowKey(n).toLatin1().constData(), value);
}

bool SettingsStore::readFlag(const char *key, bool fallback) const
{
    const QVariant v = Open(m_file)->value(key);
    if (!v.isValid())
        return fallback;
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

bool SettingsStore::writeFlag(const char *key, bool value) const
{
    return WriteValue(m_file, key, value);
}

int SettingsStore::readInt(const char *key, int fallback, int lo, int hi) const
{
    bool ok = false;
    const int v = Open(m_file)->value(key).toString().trimmed().toInt(&ok);
    return ok ? std::clamp(v, lo, hi) : fallback;
}

bool SettingsStore::writeInt(const char *key, int value) const
{
    return WriteValue(m_file, key, value);
}

std::string SettingsStore::readText(const char *key, const std::string &fallback) const
{
    const QVariant v = Open(m_file)->value(key);
    return v.isValid() ? v.toString().toStdString() : fallback;
}

bool SettingsStore::writeText(const char *key, const std::string &value) const
{
    return WriteValue(m_file, key, QString::fromStdString(value));
}

PanelMqttSettings LoadMqttSettings(const SettingsStore &store)
{
    PanelMqttSettings m;
    m.enabled = store.readFlag("mqttPublish", false);
    m.url = store.readText("mqttUrl");
    m.user = store.readText("mqttUser");
    m.password = store.readText("mqttPassword");
    m.caFile = store.readText("mqttCa");
    m.root = store.readText("mqttRoot", "orni415");
    m.name = store.readText("mqttName");
    return m;
}

bool SaveMqttSettings(const SettingsStore &store, const PanelMqttSettings &m)
{
    return store.writeFlag("mqttPublish", m.enabled) && store.writeText("mqttUrl", m.url) &&
           store.writeText("mqttUser", m.user) && store.writeText("mqttPassword", m.password) &&
           store.writeText("mqttCa", m.caFile) && store.writeText("mqttRoot", m.root) &&
           store.writeText("mqttName", m.name);
}

QString SettingsStore::fileName() const
{
    return Open(m_file)->fileName();
}

void ResetToDefaults(_tagSTRUCT_SETTINGS &s)
{
    s = DefaultSettings();
}
