// The meaning of frames against the relay's map, as a table: the normal reply
// of each block, each exception code, no reply, CRC fault, foreign address,
// echo, short frames, writes, and the scale block 150 sets for the currents.
#include <gtest/gtest.h>

#include "FrameLog.h"
#include "FrameMeaning.h"
#include "ORNI415DLL.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t crc16(const Bytes &b, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

Bytes rtu(Bytes b)
{
    const uint16_t crc = crc16(b, b.size());
    b.push_back(uint8_t(crc));
    b.push_back(uint8_t(crc >> 8));
    return b;
}

Bytes readRequest(uint16_t first, uint16_t count, uint8_t slave = 1)
{
    return rtu({slave, 3, uint8_t(first >> 8), uint8_t(first), uint8_t(count >> 8), uint8_t(count)});
}

Bytes writeRequest(uint16_t reg, uint16_t value)
{
    return rtu({1, 6, uint8_t(reg >> 8), uint8_t(reg), uint8_t(value >> 8), uint8_t(value)});
}

Bytes answer(const std::vector<uint16_t> &regs, uint8_t slave = 1)
{
    Bytes b = {slave, 3, uint8_t(2 * regs.size())};
    for (uint16_t r : regs) {
        b.push_back(uint8_t(r >> 8));
        b.push_back(uint8_t(r));
    }
    return rtu(b);
}

Bytes tcp(uint16_t id, const Bytes &pdu)
{
    Bytes b = {uint8_t(id >> 8), uint8_t(id), 0, 0, uint8_t(pdu.size() >> 8), uint8_t(pdu.size())};
    b.insert(b.end(), pdu.begin(), pdu.end());
    return b;
}

struct Exchange {
    Bytes request;
    Bytes reply;
    int32_t result;
};

// A read of `first`/count answered with regs.
Exchange read(uint16_t first, const std::vector<uint16_t> &regs)
{
    return {readRequest(first, uint16_t(regs.size())), answer(regs), int32_t(2 * regs.size())};
}

Exchange failed(const Bytes &reply, int32_t result, uint16_t first = 100, uint16_t count = 10)
{
    return {readRequest(first, count), reply, result};
}

// Block 150 with external transformers of 100 A: currents scale by 10.
const Exchange kScaleTen = read(150, {1, 100, 105, 60});

struct MeaningCase {
    const char *name;
    std::vector<Exchange> exchanges; // recorded in order; the last one is checked
    std::string request;             // meaning of its request ("" = not checked)
    std::string reply;               // meaning of its reply
};

void PrintTo(const MeaningCase &c, std::ostream *os)
{
    *os << c.name;
}

class FrameMeaning : public ::testing::TestWithParam<MeaningCase> {};

std::string hex4(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

} // namespace

TEST_P(FrameMeaning, SaysWhatTheFrameIsAndWhatItCarries)
{
    const MeaningCase &c = GetParam();
    FrameLog log;
    log.linkOpened();
    uint64_t t = 1000000;
    for (const Exchange &x : c.exchanges) {
        log.record(FrameDir::Request, x.request, t, 0);
        log.record(FrameDir::Reply, x.reply, t + 2000, x.result);
        t += 10000;
    }
    std::vector<FrameEntry> frames;
    log.copySince(0, frames);
    ASSERT_EQ(frames.size(), 2 * c.exchanges.size());
    FrameDecoder decoder;
    std::vector<DecodedFrame> decoded;
    for (const FrameEntry &e : frames)
        decoded.push_back(decoder.decode(e));
    if (!c.request.empty()) {
        EXPECT_EQ(decoded[decoded.size() - 2].meaning, c.request);
    }
    EXPECT_EQ(decoded.back().meaning, c.reply);
    EXPECT_EQ(decoded.back().block, decoded[decoded.size() - 2].block) << "a reply belongs to its request's block";
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, FrameMeaning,
    ::testing::Values(
        MeaningCase{"PhaseCurrents",
                    {read(100, {1250, 1240, 1230, 57, 1200, 1190, 1180, 1300, 1290, 1280})},
                    "чтение: фазные токи 100..109",
                    "фазные токи 100..109: iF1 12.50 А, iF2 12.40 А, iF3 12.30 А, iF0 5.7 А, iS1 12.00 А, "
                    "iS2 11.90 А, iS3 11.80 А, in1 13.00 А, in2 12.90 А, in3 12.80 А"},
        MeaningCase{"PhaseCurrentsScaledAfterBlock150",
                    {kScaleTen, read(100, {1250, 0, 0, 57, 0, 0, 0, 0, 0, 0})},
                    "",
                    "фазные токи 100..109: iF1 125.00 А, iF2 0.00 А, iF3 0.00 А, iF0 5.7 А, iS1 0.00 А, "
                    "iS2 0.00 А, iS3 0.00 А, in1 0.00 А, in2 0.00 А, in3 0.00 А"},
        MeaningCase{"StartCurrentAndVoltages",
                    {read(110, {3000, 0, 5, 100, 230, 231, 229, 400, 401, 399})},
                    "чтение: пусковой ток и напряжения 110..119",
                    "пусковой ток и напряжения 110..119: iPU 30.00 А, iPE 0.00 А, tPU 5 сек, ioP 1.00 А, "
                    "UF1 230 В, UF2 231 В, UF3 229 В, UL1 400 В, UL2 401 В, UL3 399 В"},
        MeaningCase{"VoltagesTemperaturesInputs",
                    {read(120, {400, 5, 3, 1000, 65516, 57, 23, 1234, 500, 601})},
                    "чтение: напряжения, температуры, входы и частота 120..129",
                    "напряжения, температуры, входы и частота 120..129: UPP 400 В, UoP 5 В, UnP 3 В, dt1 К.З., "
                    "dt2 -20 *C, ini 5.7 мА, inU 2.3 В, Str 1234 часы, FFF 50.0 Гц, tOP Нет"},
        MeaningCase{"CosPhi",
                    {read(141, {800, 0, 900, 0, 1000, 0})},
                    "чтение: cos φ 141..146",
                    "cos φ 141..146: cos φ1 0.800, cos φ2 0.900, cos φ3 1.000"},
        MeaningCase{"TimesInsulationHeating",
                    {read(130, {899, 901, 57, 8, 25712})},
                    "чтение: время до АПВ, изоляция и нагрев 130..134",
                    "время до АПВ, изоляция и нагрев 130..134: tAP 899 сек, ttP Нет, rid 5.7 МОм, Нагрев 50%"},
        MeaningCase{"StateAndAlarms",
                    {read(240, {0x26, 0x0001, 0})},
                    "чтение: состояние и аварии 240..242",
                    "состояние и аварии 240..242: состояние 0026 (реле двигателя, функциональное реле), режим "
                    "функц. реле: звезда / треугольник; аварии: Ai^ (Максимальный ток фазы)"},
        MeaningCase{"QuietState",
                    {read(240, {0, 0, 0})},
                    "",
                    "состояние и аварии 240..242: состояние 0000 (все выключены), режим функц. реле: реле "
                    "сигнализации; аварии: нет"},
        MeaningCase{"TransformersAndRatedCurrent",
                    {kScaleTen},
                    "чтение: трансформаторы тока и номинальный ток 150..153",
                    "трансформаторы тока и номинальный ток 150..153: tPt 1, tnt 100 А, ind 10.5 А, tSi 60 с "
                    "(множитель токов 10)"},
        MeaningCase{"LineVoltageLimits",
                    {read(177, {320, 10, 2, 415})},
                    "чтение: пределы линейного напряжения 177..180",
                    "пределы линейного напряжения 177..180: U=S 320 В, U=t 10 с, U=r 2, U^S 415 В"},
        MeaningCase{"AutoRestartDelays",
                    {read(187, {600, 5})},
                    "чтение: выдержки АПВ 187..188",
                    "выдержки АПВ 187..188: Atn 600 с, Att 5 с"},
        MeaningCase{"RemoteControl",
                    {read(221, {1})},
                    "чтение: дистанционное управление 221",
                    "дистанционное управление 221: dUd 1 (пуск и стоп с панели разрешены)"},
        MeaningCase{
            "FirmwareVersion", {read(217, {31})}, "чтение: версия прошивки 217", "версия прошивки 217: версия 31"},
        MeaningCase{"UnsupportedFirmware", {read(217, {56})}, "", "версия прошивки 217: версия 56 (не поддерживается)"},
        MeaningCase{"AlarmValueScaledLikeTheCurrents",
                    {kScaleTen, read(300, {1250})},
                    "чтение: значение аварии Ai^ 300",
                    "значение аварии Ai^ 300: 125.00 А"},
        MeaningCase{"ParameterRead", {read(155, {40})}, "чтение: параметр i^S 155", "параметр i^S 155: i^S 4.0"},
        MeaningCase{"JournalEntry",
                    {read(247, {3, 1200, 0, 77})},
                    "чтение: журнал аварий, запись 1 247..250",
                    "журнал аварий, запись 1 247..250: 247: 3, 248: 1200, 249: 0, 250: 77"},
        MeaningCase{
            "OtherRegisters", {read(400, {1, 2})}, "чтение: регистры 400..401", "регистры 400..401: 400: 1, 401: 2"},
        MeaningCase{"MotorStart",
                    {{writeRequest(237, 2), writeRequest(237, 2), 1}},
                    "запись 2 (пуск двигателя): команда 237",
                    "команда 237: записано 2 (пуск двигателя)"},
        MeaningCase{"ParameterWrite",
                    {{writeRequest(152, 105), writeRequest(152, 105), 1}},
                    "запись 10.5 А: параметр ind 152",
                    "параметр ind 152: записано 10.5 А"},
        MeaningCase{"TcpPhaseCurrents",
                    {{tcp(7, {1, 3, 0, 100, 0, 10}),
                      tcp(7, {1, 3, 20, 4, 226, 0, 0, 0, 0, 0, 57, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 20}},
                    "чтение: фазные токи 100..109",
                    "фазные токи 100..109: iF1 12.50 А, iF2 0.00 А, iF3 0.00 А, iF0 5.7 А, iS1 0.00 А, "
                    "iS2 0.00 А, iS3 0.00 А, in1 0.00 А, in2 0.00 А, in3 0.00 А"}),
    [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Faults, FrameMeaning,
    ::testing::Values(
        MeaningCase{"NoReply", {failed({}, ORNI_ERR_TIMEOUT)}, "", "фазные токи 100..109: нет ответа"},
        MeaningCase{"CrcFault",
                    {failed({1, 3, 2, 0, 1, 0, 0}, ORNI_ERR_CRC)},
                    "",
                    "фазные токи 100..109: ошибка CRC: в кадре 0000, вычислено " + hex4(crc16({1, 3, 2, 0, 1}, 5))},
        MeaningCase{"ForeignAddress",
                    {failed({2, 3, 20}, ORNI_ERR_FOREIGN)},
                    "",
                    "фазные токи 100..109: чужой адрес 2 (ожидался 1)"},
        MeaningCase{"TcpForeignUnit",
                    {{tcp(9, {1, 3, 0, 100, 0, 10}), tcp(9, {5, 3, 20}), ORNI_ERR_FOREIGN}},
                    "",
                    "фазные токи 100..109: чужой адрес 5 (ожидался 1)"},
        MeaningCase{"UnexpectedFunction",
                    {failed({1, 4, 20}, ORNI_ERR_FOREIGN)},
                    "",
                    "фазные токи 100..109: неожиданная функция 04 (ожидалась 03)"},
        MeaningCase{"ExceptionOfAnotherFunction",
                    {failed({1, 0x84, 2}, ORNI_ERR_FOREIGN)},
                    "",
                    "фазные токи 100..109: неожиданная функция 84 (ожидалась 03)"},
        MeaningCase{"FewerBytesThanAsked",
                    {failed(rtu({1, 3, 1, 0}), ORNI_ERR_FOREIGN)},
                    "",
                    "фазные токи 100..109: число байт данных 1 (ожидалось 20)"},
        MeaningCase{"TcpRequestReturned",
                    {{tcp(9, {1, 3, 0, 100, 0, 10}), tcp(9, {1, 3, 0, 100, 0, 10}), ORNI_ERR_FOREIGN}},
                    "",
                    "фазные токи 100..109: число байт данных 0 (ожидалось 20)"},
        MeaningCase{"TcpPartOfAReply",
                    {{tcp(9, {1, 3, 0, 100, 0, 10}), Bytes{0, 9, 0, 0, 0, 23, 1}, ORNI_ERR_TIMEOUT}},
                    "",
                    "фазные токи 100..109: короткий кадр: 7 байт из 29, ответ не пришел целиком"},
        MeaningCase{"Echo",
                    {failed(
                        [] {
                            const Bytes request = readRequest(100, 10);
                            return Bytes(request.begin(), request.begin() + 5);
                        }(),
                        ORNI_ERR_CRC)},
                    "",
                    "фазные токи 100..109: эхо запроса: адаптер RS-485 вернул отправленный кадр"},
        MeaningCase{"EchoThenTheReply",
                    {failed(
                        [] {
                            Bytes b = readRequest(100, 10);
                            const Bytes a = answer({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
                            b.insert(b.end(), a.begin(), a.end());
                            return b;
                        }(),
                        ORNI_ERR_CRC)},
                    "",
                    "фазные токи 100..109: эхо запроса: адаптер RS-485 вернул отправленный кадр, за ним еще 25 байт"},
        MeaningCase{"ShortFrame",
                    {failed({1, 3, 20, 0, 1}, ORNI_ERR_TIMEOUT)},
                    "",
                    "фазные токи 100..109: короткий кадр: 5 байт из 25, ответ не пришел целиком"},
        MeaningCase{"WriteNotRepeated",
                    {{writeRequest(200, 1), writeRequest(200, 2), ORNI_ERR_ECHO}},
                    "запись 1: параметр CCr 200",
                    "параметр CCr 200: ответ на запись не повторяет регистр и значение"},
        MeaningCase{"Exception01",
                    {failed(rtu({1, 0x83, 0x01}), ORNI_ERR_EXCEPTION)},
                    "",
                    "фазные токи 100..109: исключение 01 — недопустимая функция"},
        MeaningCase{"Exception02",
                    {failed(rtu({1, 0x83, 0x02}), ORNI_ERR_EXCEPTION)},
                    "",
                    "фазные токи 100..109: исключение 02 — недопустимый адрес данных"},
        MeaningCase{"Exception03",
                    {failed(rtu({1, 0x83, 0x03}), ORNI_ERR_EXCEPTION)},
                    "",
                    "фазные токи 100..109: исключение 03 — недопустимое значение данных"},
        MeaningCase{"Exception04",
                    {failed(rtu({1, 0x83, 0x04}), ORNI_ERR_EXCEPTION)},
                    "",
                    "фазные токи 100..109: исключение 04 — отказ устройства"},
        MeaningCase{"Exception05",
                    {failed(rtu({1, 0x83, 0x05}), ORNI_ERR_EXCEPTION)},
                    "",
                    "фазные токи 100..109: исключение 05 — запрос принят, выполняется"},
        MeaningCase{"Exception06",
                    {failed(rtu({1, 0x83, 0x06}), ORNI_ERR_EXCEPTION)},
                    "",
                    "фазные токи 100..109: исключение 06 — устройство занято"},
        MeaningCase{"Exception07",
                    {failed(rtu({1, 0x83, 0x07}), ORNI_ERR_EXCEPTION)},
                    "",
                    "фазные токи 100..109: исключение 07 — запрос не может быть выполнен"},
        MeaningCase{"Exception08",
                    {failed(rtu({1, 0x83, 0x08}), ORNI_ERR_EXCEPTION)},
                    "",
                    "фазные токи 100..109: исключение 08 — ошибка четности памяти"},
        MeaningCase{"Exception0A",
                    {failed(rtu({1, 0x83, 0x0A}), ORNI_ERR_EXCEPTION)},
                    "",
                    "фазные токи 100..109: исключение 0A — шлюз: путь недоступен"},
        MeaningCase{"Exception0B",
                    {failed(rtu({1, 0x83, 0x0B}), ORNI_ERR_EXCEPTION)},
                    "",
                    "фазные токи 100..109: исключение 0B — шлюз: устройство не ответило"},
        MeaningCase{"UnknownException",
                    {failed(rtu({1, 0x83, 0x20}), ORNI_ERR_EXCEPTION)},
                    "",
                    "фазные токи 100..109: исключение 20 — неизвестный код"},
        MeaningCase{"TcpException",
                    {{tcp(3, {1, 3, 0, 100, 0, 10}), tcp(3, {1, 0x83, 2}), ORNI_ERR_EXCEPTION}},
                    "",
                    "фазные токи 100..109: исключение 02 — недопустимый адрес данных"},
        MeaningCase{"WriteException",
                    {{writeRequest(237, 55), rtu({1, 0x86, 0x04}), ORNI_ERR_EXCEPTION}},
                    "запись 55 (сброс аварий): команда 237",
                    "команда 237: исключение 04 — отказ устройства"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FrameMeaningScale, NewConnectionDecodesWithTheScaleOfOneAgain)
{
    FrameLog log;
    log.linkOpened();
    auto record = [&](const Exchange &x, uint64_t t) {
        log.record(FrameDir::Request, x.request, t, 0);
        log.record(FrameDir::Reply, x.reply, t + 1000, x.result);
    };
    record(kScaleTen, 1000);
    log.linkOpened();
    record(read(100, {1250, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 5000);
    std::vector<FrameEntry> frames;
    log.copySince(0, frames);
    FrameDecoder decoder;
    std::string last;
    for (const FrameEntry &e : frames)
        last = decoder.decode(e).meaning;
    EXPECT_EQ(last.rfind("фазные токи 100..109: iF1 12.50 А,", 0), 0u) << last;
}

TEST(FrameMeaningNames, PollBlocksInThePollsOrder)
{
    EXPECT_EQ(PollBlockNames(),
              (std::vector<std::string>{"фазные токи 100..109", "пусковой ток и напряжения 110..119",
                                        "напряжения, температуры, входы и частота 120..129", "cos φ 141..146",
                                        "время до АПВ, изоляция и нагрев 130..134", "состояние и аварии 240..242",
                                        "трансформаторы тока и номинальный ток 150..153",
                                        "пределы линейного напряжения 177..180", "выдержки АПВ 187..188",
                                        "дистанционное управление 221"}));
}
