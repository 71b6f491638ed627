#include "ParamTexts.h"

#include "CFormat.h"

#include <string>

using namespace ParamTexts;

MessageBoxRequest EditWarningBox(const std::string &text)
{
    return {.text = text,
            .caption = kProgramTitle,
            .icon = MsgIcon::Warning,
            .defaultButton = MsgResult::Ok,
            .topmost = true};
}

MessageBoxRequest EditorInfoBox(const char *text)
{
    return {.text = text, .caption = kEditorCaption, .icon = MsgIcon::Information, .defaultButton = MsgResult::Ok};
}

MessageBoxRequest TransferFailureBox(const std::string &text)
{
    return {.text = text,
            .caption = kAttentionCaption,
            .icon = MsgIcon::Warning,
            .buttons = MsgButtons::CancelTryContinue,
            .defaultButton = MsgResult::TryAgain,
            .topmost = true};
}

MessageBoxRequest RestartQuestionBox()
{
    return {.text = kRestartQuestion,
            .caption = kWarningCaptionUpper,
            .icon = MsgIcon::Warning,
            .buttons = MsgButtons::YesNo,
            .defaultButton = MsgResult::Yes,
            .topmost = true};
}

MessageBoxRequest DeviceVersionChangedBox(int listVersion, int deviceVersion)
{
    return {.text = "Прошивка ОРНИ теперь версии " + std::to_string(deviceVersion) +
                    ", а список параметров открыт для версии " + std::to_string(listVersion) +
                    ".\r\nЧтение и запись параметров невозможны: закройте окно параметров и откройте его снова.",
            .caption = kAttentionCaption,
            .icon = MsgIcon::Warning,
            .defaultButton = MsgResult::Ok};
}

MessageBoxRequest ResetQuestionBox()
{
    return {.text = kResetQuestion,
            .caption = kAttentionCaption,
            .icon = MsgIcon::Warning,
            .buttons = MsgButtons::YesNo,
            .defaultButton = MsgResult::No};
}

MessageBoxRequest CloseQuestionBox()
{
    return {.text = kCloseQuestion,
            .caption = kAttentionCaption,
            .icon = MsgIcon::Warning,
            .buttons = MsgButtons::YesNo,
            .defaultButton = MsgResult::No};
}

MessageBoxRequest LoadErrorBox(const char *text)
{
    return {.text = text, .caption = kEditorCaption, .icon = MsgIcon::Warning, .defaultButton = MsgResult::Ok};
}

MessageBoxRequest LoadDoneBox(const std::vector<std::string> &notes)
{
    if (notes.empty())
        return EditorInfoBox(kLoadDone);
    std::string text = kLoadDoneWithNotes;
    for (const std::string &note : notes)
        text += "\r\n- " + note + ".";
    return {.text = text, .caption = kEditorCaption, .icon = MsgIcon::Warning, .defaultButton = MsgResult::Ok};
}

MessageBoxRequest SaveRefusedBox(const std::string &text)
{
    return {.text = text, .caption = kEditorCaption, .icon = MsgIcon::Warning, .defaultButton = MsgResult::Ok};
}

std::string ProposedParamFileName(int year, int month, int day)
{
    return CFormat("%.4d%.2d%.2d", year, month, day);
}
