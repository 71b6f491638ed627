// `orni415ctl events`: the event journal beside the day files, read back.
#include "Commands.h"

#include "EventJournal.h"
#include "ProgramPaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>

namespace {

std::string Field(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString().toStdString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 15).toStdString();
    return {};
}

// "2024-03-05T10:00:02.123+03:00" -> "2024-03-05 10:00:02"
std::string TableTime(const std::string &iso)
{
    if (iso.size() < 19)
        return iso;
    return iso.substr(0, 10) + " " + iso.substr(11, 8);
}

} // namespace

int EventsCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err)
{
    const std::string dayFolder = inv.dir ? *inv.dir : QFile::encodeName(DatabaseFolderPath()).toStdString();
    const std::string folder = dayFolder + "/events";
    const std::string from = inv.from.value_or(""), to = inv.to.value_or("");

    if (inv.verify) {
        const JournalCheck c = VerifyEventJournal(folder, from, to);
        if (!c.readable) {
            err << c.problem << '\n';
            return 3;
        }
        if (c.truncatedTail)
            err << "Последняя строка файла " << c.truncatedFile
                << " не дописана (запись прервана сбоем); цепочка до нее цела." << '\n';
        if (!c.intact) {
            out << "Журнал событий нарушен: " << c.file << ", строка " << c.line << ": " << c.problem << "." << '\n';
            out.flush();
            return out ? 1 : 3;
        }
        out << "Журнал событий цел: строк " << c.lines << "." << '\n';
        out.flush();
        return out ? 0 : 3;
    }

    std::vector<std::string> files = JournalFiles(folder);
    if (files.empty() && !QFile::exists(QString::fromStdString(folder))) {
        err << "Журнал событий не найден: \"" << folder << "\"." << '\n';
        return 3;
    }
    for (const std::string &name : files) {
        const std::string day = name.substr(0, 10);
        if ((!from.empty() && day < from) || (!to.empty() && day > to))
            continue;
        std::ifstream in(std::filesystem::path(folder) / name, std::ios::binary);
        if (!in) {
            err << "Невозможно прочитать журнал событий \"" << folder << "/" << name << "\"." << '\n';
            return 3;
        }
        std::string line;
        while (std::getline(in, line)) {
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
            if (!doc.isObject())
                continue; // an unfinished last line; --verify tells of it
            const QJsonObject o = doc.object();
            const std::string kind = Field(o, "kind");
            if (!inv.kinds.empty() && std::find(inv.kinds.begin(), inv.kinds.end(), kind) == inv.kinds.end())
                continue;
            if (inv.json)
                out << line << '\n';
            else
                out << TableTime(Field(o, "time")) << "  " << kind << "  " << Field(o, "text") << '\n';
        }
    }
    out.flush();
    if (!out) {
        err << OutputFailedText(errno) << '\n';
        return 3;
    }
    return 0;
}
