#include "ParamsAudit.h"

#include "Format.h"
#include "JsonText.h"

namespace {

std::string number(const std::optional<int32_t> &v)
{
    return v ? FormatInt(*v) : std::string("null");
}

} // namespace

RelayEvent ParamsWrittenEvent(int address, int64_t timeMs, const std::vector<WrittenRegister> &rows,
                              const std::string &backup, bool confirmed)
{
    RelayEvent e;
    e.kind = EventKind::ParamsWritten;
    e.address = address;
    e.timeMs = timeMs;
    std::string j = "\"rows\":[";
    for (size_t i = 0; i < rows.size(); ++i) {
        const WrittenRegister &r = rows[i];
        j += (i ? "," : "") + std::string("{\"register\":") + FormatInt(r.reg) + ",\"label\":" + JsonString(r.label) +
             ",\"before\":" + number(r.before) + ",\"sent\":" + FormatInt(r.sent) +
             ",\"readBack\":" + number(r.readBack) + "}";
    }
    j += "],\"backup\":" + (backup.empty() ? std::string("null") : JsonString(backup)) +
         ",\"confirmed\":" + (confirmed ? "true" : "false");
    e.detailJson = j;
    return e;
}
