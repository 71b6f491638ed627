// The audit line of a settings write: every register written, with what the
// relay held before, what was sent and what it read back, the backup made
// first, and whether all of it was confirmed.
//
//   RelayEvent e = ParamsWrittenEvent(1, nowMs, rows, "/…/backup_….orni41507", true);
//   journal.append(e);   // the journal adds who, on which host, with which program
#pragma once

#include "RelayEvent.h"
#include "params/ParamWriteCheck.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

RelayEvent ParamsWrittenEvent(int address, int64_t timeMs, const std::vector<WrittenRegister> &rows,
                              const std::string &backup, bool confirmed);
