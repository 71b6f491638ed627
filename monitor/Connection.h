// Opening the configured link and identifying the relay on it. Used by the
// connect command and by the alarm journal job when no connection is open.
//
//   OpenLinkStep failed;
//   if (OpenDeviceLink(LibraryDeviceLink(), settings, &failed) != 0)
//       sink.messageBox(ExplainedOpenLinkFailure(LibraryDeviceLink(), failed, settings));
//   else if (!IdentifyDevice(LibraryDeviceIo(), settings, state)) ...
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "DeviceIo.h"
#include "DeviceLink.h"
#include "DisplaySink.h"
#include "MonitorState.h"
#include "SettingsRecord.h"

enum class OpenLinkStep { None, TcpOpen, ComOpen, ComSetup };

// "%d.%d.%d.%d" of nIpAddr, highest byte first.
std::string HostText(uint32_t ipAddr);

// Opens TCP when szPort is exactly "Modbus TCP", else the serial port and its
// line settings. 0 when open, else the failing call's result; *failed tells
// which call failed.
int OpenDeviceLink(DeviceLink &link, const _tagSTRUCT_SETTINGS &settings, OpenLinkStep *failed = nullptr);

// Closes the link that the settings name.
void CloseDeviceLink(DeviceLink &link, const _tagSTRUCT_SETTINGS &settings);

// The error box for a failed open step (caption "Ошибка", error icon).
MessageBoxRequest OpenLinkFailureMessage(OpenLinkStep step, const _tagSTRUCT_SETTINGS &settings);

// The same box, with the reason the system gave for a port that would not
// open on a line of its own after the text above.
MessageBoxRequest ExplainedOpenLinkFailure(DeviceLink &link, OpenLinkStep step, const _tagSTRUCT_SETTINGS &settings);

// The port name of the settings (the field may lack its terminator).
std::u16string PortName(const _tagSTRUCT_SETTINGS &settings);

// Reads the firmware version register: up to 5 passes of nRetries attempts
// (a negative count counts as 0: one attempt), `pause` after each failed
// attempt. On success state.firmwareVersion holds the version; on failure
// firmwareVersion and linkSpeed are 0. `stop`, when given, is asked before
// each attempt and ends the identification as a failure.
bool IdentifyDevice(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, MonitorState &state,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(100),
                    const std::function<bool()> &stop = {});

// The reading of IdentifyDevice alone: the supported version read, or 0.
// `stop`, when given, is asked before each attempt and ends the reading (0).
int ReadFirmwareVersion(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, std::chrono::milliseconds pause,
                        const std::function<bool()> &stop = {}, int passes = 5);

// Texts of the connection.
inline constexpr char kIdentifyFailedText[] =
    "Ошибка идентификации устройства. Подключение невозможно.\r\nВозможные причины:\r\n"
    "- нет связи с устройством;\r\n- подключено не поддерживаемое устройство.";
inline constexpr char kConnectionLostText[] = "Подключение потеряно!";
// The status while the link opens and the relay is identified, which takes
// seconds when the relay is silent.
inline constexpr char kConnectingStatusText[] = "Подключение...";
inline constexpr char kFatalText[] = "Необратимое исключение. Программа будет закрыта.";
