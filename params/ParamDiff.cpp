#include "ParamDiff.h"

#include "CFormat.h"
#include "ParamTexts.h"
#include "ProfileFile.h"

#include <algorithm>
#include <set>

namespace {

// The value cut a load makes (a buffer of 20 characters).
constexpr size_t kLoadValueChars = 19;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An optional sign and digits, nothing else, within 32 bits.
bool CleanInteger(const std::string &text)
{
    size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size() || text.size() - i > 10)
        return false;
    for (size_t j = i; j < text.size(); ++j)
        if (!IsDigit(text[j]))
            return false;
    const long long v = std::stoll(text);
    return v >= INT32_MIN && v <= INT32_MAX;
}

std::string CanonicalKey(int32_t reg)
{
    return CFormat("%d", reg);
}

size_t Utf8Length(const std::string &s)
{
    return size_t(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Padded(const std::string &s, size_t width)
{
    const size_t n = Utf8Length(s);
    return n >= width ? s : s + std::string(width - n, ' ');
}

std::string Html(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

ParamSource SourceFromValues(const ParamValues &values, const std::string &name)
{
    ParamSource s;
    s.name = name;
    for (const auto &[reg, value] : values)
        if (FindParamRow(reg))
            s.cells[reg] = {CellKind::Value, value, CFormat("%d", value)};
    return s;
}

ParamSourceLoad SourceFromFile(const std::filesystem::path &path, const std::string &name,
                               std::optional<int32_t> version)
{
    ParamSourceLoad load;
    load.source.name = name.empty() ? path.string() : name;
    bool tooLarge = false;
    const std::optional<ProfileFile> file = ProfileFile::Load(path, ParamTexts::kParamFileMaxBytes, &tooLarge);
    if (!file) {
        load.error = tooLarge ? ParamTexts::kLoadTooLarge : ParamTexts::kLoadCannotOpen;
        return load;
    }
    if (!file->hasSection(ParamTexts::kFileSection)) {
        load.error = ParamTexts::kLoadNoSection;
        return load;
    }
    load.ok = true;
    load.source = SourceFromProfile(*file, load.source.name, version);
    return load;
}

ParamSource SourceFromProfile(const ProfileFile &file, const std::string &name, std::optional<int32_t> version)
{
    ParamSource s;
    s.name = name;

    std::set<std::string> seen;
    for (const ProfileFile::Entry &e : file.entries(ParamTexts::kFileSection)) {
        if (!e.key.empty() && (e.key[0] == ';' || e.key[0] == '#'))
            continue; // a comment line
        if (!e.hasEquals) {
            s.notes.push_back("строка «" + e.key + "» не является записью «ключ=значение»");
            continue;
        }
        const bool tableKey = CleanInteger(e.key) && FindParamRow(std::stoi(e.key)) &&
                              e.key == CanonicalKey(std::stoi(e.key));
        if (!tableKey) {
            if (CleanInteger(e.key))
                s.notes.push_back("ключ «" + e.key + "» не является параметром ОРНИ-415-07 и не загружается");
            else
                s.notes.push_back("ключ «" + e.key + "» не является номером регистра и не загружается");
            continue;
        }
        if (!seen.insert(e.key).second)
            s.notes.push_back("ключ " + e.key + " повторяется — загружается первое значение");
    }

    for (const ParamRow &row : ParamRows()) {
        const std::string key = CanonicalKey(row.reg);
        if (!seen.count(key))
            continue; // missing
        const std::string text = file.getString(ParamTexts::kFileSection, key, "", kLoadValueChars + 1);
        ParamCell cell;
        cell.raw = text;
        if (text.empty()) {
            cell.kind = CellKind::Empty;
        } else if (CleanInteger(text)) {
            cell.kind = CellKind::Value;
            cell.value = LeadingInt(text);
            const ParamRow bound = ParamRowFor(row, version.value_or(0));
            const bool checked = row.reg != kParamVersionReg || version.has_value();
            if (checked && (cell.value < bound.min || cell.value > bound.max)) {
                s.notes.push_back("значение ключа " + key + " (" + ParamValueText(row, cell.value) + ") вне пределов " +
                                  ParamRangeText(bound));
                std::string fault = "строка «" + key;
                fault.append("=").append(text).append("»: значение ").append(ParamValueText(row, cell.value));
                fault.append(" вне пределов ").append(ParamRangeText(bound));
                s.faults.push_back(std::move(fault));
            }
        } else {
            cell.kind = CellKind::Malformed;
            cell.value = LeadingInt(text);
            std::string note = "значение «";
            note.append(text).append("» ключа ").append(key);
            note.append(" не является целым числом — загружается как ").append(CFormat("%d", cell.value));
            s.notes.push_back(std::move(note));
            std::string fault = "строка «" + key;
            fault.append("=").append(text).append("»: значение не является целым числом");
            if (row.kind == ParamKind::Tenths)
                fault.append(" (в файле — десятые доли, ")
                    .append(ParamValueText(row, 45))
                    .append(" записывается как 45)");
            s.faults.push_back(std::move(fault));
        }
        s.cells[row.reg] = std::move(cell);
    }
    return s;
}

bool CellsEqual(const ParamCell &a, const ParamCell &b)
{
    auto absent = [](const ParamCell &c) { return c.kind == CellKind::Missing || c.kind == CellKind::Empty; };
    if (absent(a) || absent(b))
        return absent(a) && absent(b);
    if (a.kind == CellKind::Value && b.kind == CellKind::Value)
        return SameRegister(a.value, b.value);
    return a.kind == CellKind::Malformed && b.kind == CellKind::Malformed && a.raw == b.raw;
}

std::string CellText(const ParamRow &row, const ParamCell &cell)
{
    switch (cell.kind) {
    case CellKind::Missing: return "—";
    case CellKind::Empty: return "(пусто)";
    case CellKind::Value: return ParamValueText(row, cell.value);
    case CellKind::Malformed: return "«" + cell.raw + "» (ошибка)";
    }
    return {};
}

std::vector<DiffRow> CompareParamSources(const ParamSource &left, const ParamSource &right)
{
    std::vector<DiffRow> rows;
    for (const ParamRow &row : ParamRows()) {
        DiffRow d;
        d.reg = row.reg;
        d.label = row.label;
        d.unit = ParamUnit(row);
        if (auto it = left.cells.find(row.reg); it != left.cells.end())
            d.left = it->second;
        if (auto it = right.cells.find(row.reg); it != right.cells.end())
            d.right = it->second;
        d.leftText = CellText(row, d.left);
        d.rightText = CellText(row, d.right);
        d.differs = !CellsEqual(d.left, d.right);
        rows.push_back(std::move(d));
    }
    return rows;
}

int DifferenceCount(const std::vector<DiffRow> &rows)
{
    return int(std::count_if(rows.begin(), rows.end(), [](const DiffRow &r) { return r.differs; }));
}

std::string DiffTableText(const std::vector<DiffRow> &rows, bool all)
{
    const std::vector<std::string> header = {"Рег.", "Параметр", "A", "B", "Ед."};
    std::vector<std::vector<std::string>> lines;
    for (const DiffRow &r : rows)
        if (all || r.differs)
            lines.push_back({CFormat("%d", r.reg), r.label, r.leftText, r.rightText, r.unit});
    std::vector<size_t> width(header.size());
    for (size_t c = 0; c < header.size(); ++c) {
        width[c] = Utf8Length(header[c]);
        for (const auto &l : lines)
            width[c] = std::max(width[c], Utf8Length(l[c]));
    }
    auto line = [&](const std::vector<std::string> &cells) {
        std::string out;
        for (size_t c = 0; c < cells.size(); ++c)
            out += c + 1 < cells.size() ? Padded(cells[c], width[c]) + "  " : cells[c];
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out + "\n";
    };
    std::string out = line(header);
    for (const auto &l : lines)
        out += line(l);
    return out;
}

std::string DiffHtmlReport(const std::vector<DiffRow> &rows, const ParamSource &left, const ParamSource &right,
                           bool onlyDifferences, const std::string &when)
{
    const std::string title = "Сравнение параметров ОРНИ-415-07";
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + Html(title) +
         "</title>\n<style>\n"
         "body { font-family: sans-serif; font-size: 10pt; }\n"
         "table { border-collapse: collapse; }\n"
         "th, td { border: 1px solid #7f9db9; padding: 2px 6px; text-align: left; }\n"
         "th { background: #9ded89; }\n"
         "tr.differs td { color: #c00000; font-weight: bold; }\n"
         "</style>\n</head>\n<body>\n";
    h += "<h1>" + Html(title) + "</h1>\n";
    h += "<p>Слева: " + Html(left.name) + "<br>\nСправа: " + Html(right.name) + "<br>\nДата: " + Html(when) + "</p>\n";
    h += CFormat("<p>Различается параметров: %d из %d.</p>\n", DifferenceCount(rows), int(rows.size()));
    h += "<table>\n<tr><th>Регистр</th><th>Параметр</th><th>Слева</th><th>Справа</th><th>Ед. изм.</th></tr>\n";
    for (const DiffRow &r : rows) {
        if (onlyDifferences && !r.differs)
            continue;
        h += r.differs ? "<tr class=\"differs\">" : "<tr>";
        h += CFormat("<td>%d</td>", r.reg) + "<td>" + Html(r.label) + "</td><td>" + Html(r.leftText) + "</td><td>" +
             Html(r.rightText) + "</td><td>" + Html(r.unit) + "</td></tr>\n";
    }
    h += "</table>\n";
    for (const ParamSource *s : {&left, &right}) {
        if (s->notes.empty())
            continue;
        h += "<p>Замечания (" + Html(s->name) + "):</p>\n<ul>\n";
        for (const std::string &n : s->notes)
            h += "<li>" + Html(n) + "</li>\n";
        h += "</ul>\n";
    }
    h += "</body>\n</html>\n";
    return h;
}
