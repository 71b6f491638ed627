// The records of a day file of any content, exported as both workbook kinds:
// every date, time and value a file can hold must give a finished workbook.
#include "DayFileReader.h"
#include "FuzzInput.h"
#include "history/export/DayExport.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemFile file;
    static const std::filesystem::path out = [] {
        char dir[] = "/tmp/orni-fuzz-export-XXXXXX";
        if (!::mkdtemp(dir))
            std::abort();
        return std::filesystem::path(dir);
    }();
    const std::string &path = file.write(data, size);
    const uint16_t version = size >= 8 ? uint16_t(data[6] << 8 | data[7]) : 0;
    const DayFile day = ReadDayFile(path, SIZE_MAX, version);
    if (day.status != DayFileStatus::Ok)
        return 0;
    const RecordingDate date{day.date.day, day.date.month, day.date.year};
    for (ExportFormat format : {ExportFormat::Xls, ExportFormat::Xlsx}) {
        const std::string target = (out / (format == ExportFormat::Xls ? "t.xls" : "t.xlsx")).string();
        const ExportResult r = ExportDayWorkbook(target, format, date, day.records);
        FUZZ_CHECK(r.ok());
    }
    return 0;
}
