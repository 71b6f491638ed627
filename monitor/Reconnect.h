// Automatic reconnection: when a lost link is tried again, and what is kept of
// each outage. One policy for the panel and for `orni415ctl record`; the
// monitor (Monitor.h) runs it on its poll worker, so there is never a second
// polling loop.
//
//   ReconnectPolicy p;                       // 1, 2, 4, 8, 16, 30, 30 ... s
//   wait(p.delayBefore(attempt));
//   outage.length == 37 s;  OutageTipText(outage) == "Последний обрыв связи: ..."
#pragma once

#include "app/MessageKinds.h"

#include <chrono>
#include <cstdint>
#include <string>

struct ReconnectPolicy {
    std::chrono::milliseconds first{1000}; // wait before the first attempt after the loss
    std::chrono::milliseconds cap{30000};  // no wait is longer than this

    // The wait before attempt n (0: the first after the loss): first, doubled
    // at each failed attempt, never more than the cap.
    std::chrono::milliseconds delayBefore(int attempt) const;
};

// Why the link was found lost.
enum class OutageCause {
    Silence,    // no answer for longer than the link watchdog allows
    LinkClosed, // the connection was closed under the poller (a TCP hang-up)
    PortFailed, // the port itself failed (an adapter unplugged, a pseudo-terminal gone)
    NotOpened,  // the first connection of a persistent start did not succeed
};

// One outage: from the moment the link was found lost to the moment polling
// went on again (or the operator disconnected).
struct LinkOutage {
    std::chrono::system_clock::time_point start{};
    std::chrono::milliseconds length{0}; // so far, while it lasts
    // From the last good read to the moment the loss was found: a relay that
    // falls silent is found only when the link watchdog runs out.
    std::chrono::milliseconds silentBefore{0};
    OutageCause cause = OutageCause::Silence;
    int attempts = 0;       // connection attempts made
    bool restored = false;  // ended by a successful reconnection
    int firmwareBefore = 0; // identified version before and after; they differ
    int firmwareAfter = 0;  // when another relay or new firmware answers
};

// "нет ответа", "связь разорвана", "порт недоступен", "не удалось подключиться".
std::string OutageCauseText(OutageCause cause);

// "37 с", "2 мин 5 с", "1 ч 3 мин".
std::string DurationText(std::chrono::milliseconds length);

// The link-state group's status while the link is down, N rounded up:
// "Нет связи — повтор через N с"; while an attempt runs, "Нет связи — подключение".
std::string RetryStatusText(std::chrono::milliseconds untilNextAttempt, bool attempting);

// Beside the greyed values: "Последние данные: 12 с назад".
std::string DataAgeText(std::chrono::milliseconds age);

// The link-state group's tip during an outage, local time:
// "Обрыв связи с 05.03.2024 14:03:12, длится 37 с (нет ответа)", from the last good read.
std::string OngoingOutageTipText(const LinkOutage &outage);

// The link-state group's tip after an outage, local time:
// "Последний обрыв связи: 05.03.2024 14:03:12, 37 с (нет ответа)".
std::string OutageTipText(const LinkOutage &outage);

// Said when the relay answers again with another firmware version:
// "Связь восстановлена. Версия прошивки ОРНИ изменилась: было 31, стало 40."
std::string FirmwareChangedText(int before, int after);
// The panel's box with that text: a warning, "Внимание".
MessageBoxRequest FirmwareChangedBox(int before, int after);

// The name a serial port is opened by again after a loss: the stable
// (by-id) name of the device the given name leads to, when it has one, so an
// adapter plugged back into another socket is found again; else the name.
std::u16string ReopenPortName(const std::u16string &port, const std::string &root = "/");
