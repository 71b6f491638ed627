// A parameter file of any content: the profile text must come back byte for
// byte, an entry written must read back, and a load must leave every item
// showable and writable.
#include "FuzzInput.h"
#include "ParamFile.h"
#include "ParamTexts.h"
#include "ProfileFile.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Working versions to build the list for: the usual one and the edges.
constexpr int32_t kVersions[] = {31, 0, -1, 40, 65535, INT32_MAX, INT32_MIN};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemFile file;
    FuzzInput in(data, size);
    const int32_t version = kVersions[in.byte() % std::size(kVersions)];
    const std::string key = std::to_string(in.u16() % 400);
    const std::string value = std::to_string(int32_t(in.u32()));
    const std::string text(reinterpret_cast<const char *>(in.rest()), in.left());

    ProfileFile profile = ProfileFile::FromText(text);
    FUZZ_CHECK(profile.text() == text);
    profile.hasSection(ParamTexts::kFileSection);
    profile.getString(ParamTexts::kFileSection, key, "", 0);
    profile.getString(ParamTexts::kFileSection, key, "", 1);
    profile.getString(ParamTexts::kFileSection, key, "", 1u << 16);

    profile.setString(ParamTexts::kFileSection, key, value);
    FUZZ_CHECK(profile.getString(ParamTexts::kFileSection, key, "?", 100) == value);
    FUZZ_CHECK(ProfileFile::FromText(profile.text()).getString(ParamTexts::kFileSection, key, "?", 100) == value);

    ParamList list(version);
    const std::string &path = file.write(in.rest(), in.left());
    const ParamFileLoad load = LoadParamFile(list, path, {});
    FUZZ_CHECK(load.ok == ProfileFile::FromText(text).hasSection(ParamTexts::kFileSection));
    list.forEach([&](ParamItem &item) {
        item.valueText();
        item.rangeText();
        item.registerValue();
        item.editWarning(item.valueText());
    });

    // Each line of the text, as if typed into the editor of one item after another.
    std::vector<ParamItem *> items;
    list.forEach([&](ParamItem &item) { items.push_back(&item); });
    size_t at = 0, pos = 0;
    while (pos < text.size() && !items.empty()) {
        const size_t nl = std::min(text.find('\n', pos), text.size());
        ParamItem &item = *items[at++ % items.size()];
        const std::string typed = text.substr(pos, nl - pos);
        const bool same = typed == item.valueText();
        // A value taken is shown as a text the editor takes again.
        if (item.commitEdit(typed) && !same)
            FUZZ_CHECK(item.editWarning(item.valueText()).empty());
        item.registerValue();
        pos = nl + 1;
    }
    return 0;
}
