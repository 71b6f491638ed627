# Turns the report template into a C++ byte array, with the maker's web
# address put in place of @ORNI_MAKER_URL@. Works on the bytes as hex, so the
# Windows-1251 text and the binary field markers pass through untouched.
# Inputs: INPUT, OUTPUT, URL.
file(READ "${INPUT}" hex HEX)
string(HEX "@ORNI_MAKER_URL@" placeholder)
string(HEX "${URL}" url)
string(REPLACE "${placeholder}" "${url}" hex "${hex}")
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
    "// Generated from AlarmReportTemplate.bin at build time.\n"
    "#include <cstddef>\n"
    "extern const unsigned char kAlarmReportTemplateBytes[];\n"
    "extern const size_t kAlarmReportTemplateSize;\n"
    "const unsigned char kAlarmReportTemplateBytes[] = {\n    ${bytes}\n};\n"
    "const size_t kAlarmReportTemplateSize = ${size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
