#include "ParamFile.h"

#include "CFormat.h"
#include "ParamDiff.h"
#include "ParamTexts.h"
#include "ProfileFile.h"
#include "SaveTarget.h"

namespace {

// One profile-string write: read the file as it is now, change one entry,
// replace the file. A file that exists but cannot be read is not overwritten.
bool WriteEntry(const std::filesystem::path &path, const std::string &key, const std::string &value)
{
    std::error_code ec;
    std::optional<ProfileFile> file = ProfileFile::Load(path);
    if (!file) {
        if (std::filesystem::exists(path, ec) || ec)
            return false;
        file = ProfileFile();
    }
    file->setString(ParamTexts::kFileSection, key, value);
    return file->save(path);
}

} // namespace

TransferResult SaveParamFile(ParamList &list, const std::filesystem::path &path, const TransferHooks &hooks)
{
    TransferResult result;
    // Asked once for the whole file: every entry would be refused alike.
    result.refused = SaveRefusal(path.string());
    if (!result.refused.empty()) {
        result.cancelled = true;
        return result;
    }
    for (auto &group : list.groups()) {
        for (ParamItem &item : group.items) {
            const std::string key = CFormat("%d", item.address());
            const std::string value = CFormat("%d", item.registerValue());
            for (;;) {
                if (WriteEntry(path, key, value)) {
                    item.SetChanged(false);
                    if (hooks.itemUpdated)
                        hooks.itemUpdated(item);
                    break;
                }
                const FailureStep step = hooks.askOnFailure ? FailureStepFor(hooks.askOnFailure(
                                                                  TransferFailureBox(WriteFailedText(item))))
                                                            : FailureStep::Skip;
                if (step == FailureStep::Repeat)
                    continue;
                result.failed.push_back(item.address());
                if (step == FailureStep::Stop) {
                    result.cancelled = true;
                    return result;
                }
                break;
            }
        }
    }
    return result;
}

int32_t ParamFileEntry(const ProfileFile &file, int32_t reg, int32_t fallback)
{
    const std::string text = file.getString(ParamTexts::kFileSection, CFormat("%d", reg), "", 20);
    return text.empty() ? fallback : LeadingInt(text);
}

ParamFileLoad LoadParamFile(ParamList &list, const std::filesystem::path &path, const TransferHooks &hooks)
{
    bool tooLarge = false;
    const std::optional<ProfileFile> file = ProfileFile::Load(path, ParamTexts::kParamFileMaxBytes, &tooLarge);
    if (!file)
        return {false, tooLarge ? ParamTexts::kLoadTooLarge : ParamTexts::kLoadCannotOpen, {}};
    if (!file->hasSection(ParamTexts::kFileSection))
        return {false, ParamTexts::kLoadNoSection, {}};
    list.forEach([&](ParamItem &item) {
        const int32_t current = item.registerValue();
        const int32_t n = ParamFileEntry(*file, item.address(), current);
        item.setFromRegister(n);
        item.SetChanged(n != current);
        if (hooks.itemUpdated)
            hooks.itemUpdated(item);
    });
    // The load itself is as it always was; what it took on trust is told.
    return {true, nullptr, SourceFromProfile(*file, path.string(), list.version()).notes};
}
