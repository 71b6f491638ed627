// Between the panel's settings record and the scan: what a scan of the
// configured port tries first, and what a found device writes back.
#pragma once

#include "LineScan.h"
#include "SettingsRecord.h"

#include <optional>

// The line setting the record holds (none for an index out of range).
std::optional<LineSetting> RecordLineSetting(const _tagSTRUCT_SETTINGS &s);

// A scan of the record's port: its serial device with the record's setting
// first in the default sweep, or its Modbus TCP address (`ioTimeout` the wait
// for each unit).
ScanRequest ScanRequestFor(const _tagSTRUCT_SETTINGS &s);

// Writes a found device's line setting (serial) and address into the record.
void UseFoundDevice(const FoundDevice &d, _tagSTRUCT_SETTINGS &s);
