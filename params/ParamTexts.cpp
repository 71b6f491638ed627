#include "ParamTexts.h"

#include "CFormat.h"

#include <string>

using namespace ParamTexts;

UserMessage EditWarningBox(const std::string &text)
{
    return {text, kProgramTitle, MessageIcon::Warning, MessageButtons::Ok, MessageAnswer::Ok, true};
}

UserMessage EditorInfoBox(const char *text)
{
    return {text, kEditorCaption, MessageIcon::Information, MessageButtons::Ok, MessageAnswer::Ok, false};
}

UserMessage TransferFailureBox(const std::string &text)
{
    return {text, kAttentionCaption, MessageIcon::Warning, MessageButtons::CancelTryContinue,
            MessageAnswer::TryAgain, true};
}

UserMessage RestartQuestionBox()
{
    return {kRestartQuestion, kWarningCaptionUpper, MessageIcon::Warning, MessageButtons::YesNo,
            MessageAnswer::Yes, true};
}

UserMessage DeviceVersionChangedBox(int listVersion, int deviceVersion)
{
    return {"Прошивка ОРНИ теперь версии " + std::to_string(deviceVersion) +
                ", а список параметров открыт для версии " + std::to_string(listVersion) +
                ".\r\nЧтение и запись параметров невозможны: закройте окно параметров и откройте его снова.",
            kAttentionCaption, MessageIcon::Warning, MessageButtons::Ok, MessageAnswer::Ok, false};
}

UserMessage ResetQuestionBox()
{
    return {kResetQuestion, kAttentionCaption, MessageIcon::Warning, MessageButtons::YesNo, MessageAnswer::No,
            false};
}

UserMessage CloseQuestionBox()
{
    return {kCloseQuestion, kAttentionCaption, MessageIcon::Warning, MessageButtons::YesNo, MessageAnswer::No,
            false};
}

UserMessage LoadErrorBox(const char *text)
{
    return {text, kEditorCaption, MessageIcon::Warning, MessageButtons::Ok, MessageAnswer::Ok, false};
}

UserMessage SaveRefusedBox(const std::string &text)
{
    return {text, kEditorCaption, MessageIcon::Warning, MessageButtons::Ok, MessageAnswer::Ok, false};
}

std::string ProposedParamFileName(int year, int month, int day)
{
    return CFormat("%.4d%.2d%.2d", year, month, day);
}
