// The parameter file: section "ORNI415config", one entry "register=value" per
// parameter in list order, ASCII with CR LF line ends. Other sections and keys
// of an existing file are kept.
//
//     TransferResult r = SaveParamFile(list, "20260101.orni41507", hooks);
//     if (!r.cancelled) show(EditorInfoBox(ParamTexts::kSaveDone));
//     ParamFileLoad l = LoadParamFile(list, path, hooks);
//     show(l.ok ? EditorInfoBox(ParamTexts::kLoadDone) : LoadErrorBox(l.error));
#pragma once

#include "ParamDevice.h"
#include "ParamList.h"

#include <filesystem>
#include <string>
#include <vector>

// Writes every item's entry, each as one update of the file; a written entry
// clears the item's mark, a failed one asks through hooks.askOnFailure (the
// text names the register) and keeps its mark when skipped. A file that may
// not be written through (SaveTarget.h) is refused as a whole: nothing is
// written and result.refused says why.
TransferResult SaveParamFile(ParamList &list, const std::filesystem::path &path, const TransferHooks &hooks);

struct ParamFileLoad {
    bool ok = false;
    const char *error = nullptr; // one of ParamTexts::kLoad... when not ok
    // What the load passed over or took although it is wrong: keys that are
    // no parameter, values that are no number or lie outside the limits.
    std::vector<std::string> notes;
};

// Sets every item from its entry; an empty value or a missing key keeps the
// item's value. Items whose value changed are marked, all others unmarked.
// A file that cannot be read, is over ParamTexts::kParamFileMaxBytes or has
// no parameter section changes nothing.
ParamFileLoad LoadParamFile(ParamList &list, const std::filesystem::path &path, const TransferHooks &hooks);

// The number an entry gives, or fallback when the entry is missing or empty.
int32_t ParamFileEntry(const class ProfileFile &file, int32_t reg, int32_t fallback);
