#include "FrameMeaning.h"

#include "AlarmJournal.h"
#include "BlockDecoder.h"
#include "Crc16Modbus.h"
#include "DisplaySink.h"
#include "Format.h"
#include "MonitorState.h"
#include "PollSchedule.h"
#include "MotorCommands.h"
#include "ORNI415DLL.h"
#include "ParamItem.h"
#include "ParamTable.h"
#include "Reconnect.h"
#include "FrameText.h"

#include <array>
#include <cstdio>
#include <map>
#include <span>

namespace {

// A value of a poll block as the main window shows it: the snapshot entry
// whose code names it, and the control that shows its text (0: not shown).
struct Shown {
    int entry;
    int control;
};

const std::map<uint16_t, std::vector<Shown>> &ShownValues()
{
    // clang-format off
    static const std::map<uint16_t, std::vector<Shown>> table = {
        {100,
         {{0, ctl::kPhaseCurrent1}, {1, ctl::kPhaseCurrent2}, {2, ctl::kPhaseCurrent3}, {3, ctl::kZeroSeqCurrent},
          {4, ctl::kAvgCurrent1}, {5, ctl::kAvgCurrent2}, {6, ctl::kAvgCurrent3}, {7, ctl::kMaxAvgCurrent1},
          {8, ctl::kMaxAvgCurrent2}, {9, ctl::kMaxAvgCurrent3}}},
        {110,
         {{10, ctl::kStartCurrent}, {11, ctl::kOverloadCurrent}, {12, ctl::kStartTime}, {13, ctl::kNegSeqCurrent},
          {14, ctl::kPhaseVoltage1}, {15, ctl::kPhaseVoltage2}, {16, ctl::kPhaseVoltage3}, {17, ctl::kLineVoltageAB},
          {18, ctl::kLineVoltageBC}, {19, ctl::kLineVoltageCA}}},
        {120,
         {{20, ctl::kPosSeqVoltage}, {21, ctl::kNegSeqVoltage}, {22, ctl::kZeroSeqVoltage}, {23, ctl::kTemperature1},
          {24, ctl::kTemperature2}, {25, ctl::kAnalogCurrent}, {26, ctl::kAnalogVoltage}, {27, 0},
          {28, ctl::kFrequency}, {29, ctl::kTimeToOverloadTrip}}},
        {130, {{30, ctl::kTimeToRestart}, {31, ctl::kWaitAfterOverload}, {32, ctl::kInsulation}, {33, ctl::kHeatingText}}},
    };
    // clang-format on
    return table;
}

// The row of the poll schedule that reads exactly these registers.
const PollBlock *PollBlockOf(uint16_t first, uint16_t count)
{
    const int i = PollBlockIndex(first);
    return i >= 0 && kPollBlocks[size_t(i)].count == count ? &kPollBlocks[size_t(i)] : nullptr;
}

std::string range(uint16_t first, uint16_t count)
{
    if (count <= 1)
        return FormatInt(first);
    return FormatInt(first) + ".." + FormatInt(int(first) + count - 1);
}

std::string hex2(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

std::string hex4(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFFu);
    return buf;
}

const ParamRow *ParamRowOf(uint16_t reg)
{
    for (const ParamRow &row : ParamRows())
        if (row.reg == reg)
            return &row;
    return nullptr;
}

// "tPt" of "tPt : Используемый ТТ".
std::string ParamCode(const ParamRow &row)
{
    const std::string label = row.label;
    const auto colon = label.find(" : ");
    return colon == std::string::npos ? label : label.substr(0, colon);
}

// The parameter's value as the parameter editor shows it, with the unit its
// name ends in ("tnt : Номинальный ток ТТ, А").
std::string ParamValueText(const ParamRow &row, uint16_t raw)
{
    ParamItem item = ParamItem::FromRow(row, 0);
    item.setFromDeviceRegister(raw);
    const std::string label = row.label;
    const auto comma = label.rfind(", ");
    const std::string unit = comma == std::string::npos ? std::string() : label.substr(comma + 2);
    // A short unit ("А", "с", "мА"), not a word such as "кратность".
    return Utf16FromUtf8(unit).size() <= 2 && !unit.empty() ? item.valueText() + " " + unit : item.valueText();
}

int AlarmOfValueRegister(uint16_t reg)
{
    for (int n = 0; n < 32; ++n)
        if (dll_nErrInfo[n].nReg != 0 && dll_nErrInfo[n].nReg == reg)
            return n;
    return -1;
}

std::string MeasureCode(int entry)
{
    const std::string code = Utf8FromUtf16(dll_nMeasureInfo[entry].szCode);
    return code.empty() ? Utf8FromUtf16(dll_nMeasureInfo[entry].szText) : code;
}

std::string CommandWord(uint16_t value)
{
    switch (value) {
    case kMotorStart: return "пуск двигателя";
    case kMotorStop: return "стоп двигателя";
    case kAlarmReset: return "сброс аварий";
    case kRelayRestart: return "перезапуск реле";
    default: return {};
    }
}

// The value of a write as its register shows it.
std::string WrittenValue(uint16_t reg, uint16_t value)
{
    if (reg == kCommandRegister) {
        const std::string word = CommandWord(value);
        return word.empty() ? FormatInt(value) : FormatInt(value) + " (" + word + ")";
    }
    if (const ParamRow *row = ParamRowOf(reg))
        return ParamValueText(*row, value);
    return FormatInt(value);
}

// Only texts are wanted of the scratch decoding; everything else is dropped.
class TextCapture final : public NullDisplaySink {
public:
    std::map<int, std::string> texts;

    void setText(int control, const std::string &utf8) override { texts[control] = utf8; }
};

std::string StateText(uint16_t state)
{
    static const std::pair<uint16_t, const char *> bits[] = {
        {0x01, "авария"}, {0x02, "реле двигателя"}, {0x04, "функциональное реле"},
        {0x08, "АПВ"},    {0x40, "РМКУП"},          {0x80, "внешний вход"}};
    static const char *const modes[] = {"реле сигнализации", "реле времени", "звезда / треугольник", "нет"};
    std::string on;
    for (const auto &[bit, name] : bits)
        if (state & bit)
            on += (on.empty() ? "" : ", ") + std::string(name);
    return "состояние " + hex4(state) + " (" + (on.empty() ? "все выключены" : on) +
           "), режим функц. реле: " + modes[(state >> 4) & 3];
}

std::string AlarmWordText(uint32_t word)
{
    std::string out;
    for (int n = 0; n < 32; ++n) {
        if (!(word & (1u << n)))
            continue;
        if (!out.empty())
            out += ", ";
        out += Utf8FromUtf16(dll_nErrInfo[n].szCode) + " (" + Utf8FromUtf16(dll_nErrInfo[n].szText) + ")";
    }
    return "аварии: " + (out.empty() ? std::string("нет") : out);
}

std::string Joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const std::string &p : parts)
        out += (out.empty() ? "" : ", ") + p;
    return out;
}

uint16_t get16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// The reply's address byte and its position after the framing.
size_t PduStart(const FrameEntry &e)
{
    return e.tcp ? 6 : 0;
}

// The length an RTU reply announces by its first three bytes; 0 when they
// announce none.
size_t AnnouncedRtuLength(std::span<const uint8_t> b)
{
    if (b.size() < 3)
        return 0;
    if (b[1] & 0x80)
        return 5;
    if (b[1] == 0x03)
        return size_t(b[2]) + 5;
    if (b[1] == 0x06)
        return 8;
    return 0;
}

std::string ShortText(const FrameEntry &e)
{
    const auto b = e.kept();
    std::string text = "короткий кадр: " + FormatInt(e.length) + " байт";
    if (!e.tcp) {
        if (const size_t expected = AnnouncedRtuLength(b))
            text += " из " + FormatInt(int64_t(expected));
    } else if (b.size() >= 6) {
        text += " из " + FormatInt(6 + get16(b.data() + 4));
    }
    return text + ", ответ не пришел целиком";
}

std::string CrcText(const FrameEntry &e)
{
    const auto b = e.kept();
    const size_t expected = AnnouncedRtuLength(b);
    if (expected == 0 || b.size() < expected)
        return "ошибка CRC";
    const uint16_t crc = Crc16Modbus(b.data(), expected - 2);
    const uint16_t sent = uint16_t(b[expected - 2] | b[expected - 1] << 8);
    return "ошибка CRC: в кадре " + hex4(sent) + ", вычислено " + hex4(crc);
}

std::string ForeignText(const FrameEntry &e)
{
    const auto b = e.kept();
    const size_t at = PduStart(e);
    if (b.size() <= at)
        return "чужой кадр";
    const unsigned address = b[at];
    if (!e.request.valid || address != e.request.slave)
        return "чужой адрес " + FormatInt(address) +
               (e.request.valid ? " (ожидался " + FormatInt(e.request.slave) + ")" : std::string());
    if (b.size() <= at + 1)
        return "чужой кадр";
    const uint8_t function = b[at + 1];
    if (function != e.request.function && function != (e.request.function | 0x80))
        return "неожиданная функция " + hex2(function) + " (ожидалась " + hex2(e.request.function) + ")";
    // The request's own function: a read whose data are not the registers asked.
    if (function == 0x03 && b.size() > at + 2 && b[at + 2] != 2 * e.request.word)
        return "число байт данных " + FormatInt(b[at + 2]) + " (ожидалось " + FormatInt(2 * e.request.word) + ")";
    return "чужой кадр";
}

std::string EchoText(const FrameEntry &e)
{
    std::string text = "эхо запроса: адаптер RS-485 вернул отправленный кадр";
    const size_t requestLength = e.tcp ? 12 : 8;
    if (e.length > requestLength)
        text += ", за ним еще " + FormatInt(int64_t(e.length - requestLength)) + " байт";
    return text;
}

} // namespace

const char kEchoExplanation[] =
    "Адаптер RS-485 возвращает каждый отправленный запрос (эхо): реле видит запрос, но панель сначала "
    "получает его копию и не принимает ответ. Отключите эхо в адаптере (прием во время передачи) "
    "или возьмите адаптер с автоматическим переключением направления.";

std::string ExceptionMeaning(uint8_t code)
{
    static const std::map<uint8_t, const char *> meanings = {
        {0x01, "недопустимая функция"},          {0x02, "недопустимый адрес данных"},
        {0x03, "недопустимое значение данных"},  {0x04, "отказ устройства"},
        {0x05, "запрос принят, выполняется"},    {0x06, "устройство занято"},
        {0x07, "запрос не может быть выполнен"}, {0x08, "ошибка четности памяти"},
        {0x0A, "шлюз: путь недоступен"},         {0x0B, "шлюз: устройство не ответило"},
    };
    const auto it = meanings.find(code);
    return hex2(code) + " — " + (it != meanings.end() ? it->second : "неизвестный код");
}

std::vector<std::string> PollBlockNames()
{
    std::vector<std::string> names;
    names.reserve(kPollBlocks.size());
    for (const PollBlock &b : kPollBlocks)
        names.push_back(RegisterBlockName(0x03, uint16_t(b.first), uint16_t(b.count)));
    return names;
}

std::string RegisterBlockName(uint8_t function, uint16_t first, uint16_t count)
{
    if (function == 0x06) {
        if (first == kCommandRegister)
            return "команда " + FormatInt(first);
        if (const ParamRow *row = ParamRowOf(first))
            return "параметр " + ParamCode(*row) + " " + FormatInt(first);
        return "регистр " + FormatInt(first);
    }
    if (function != 0x03)
        return "функция " + hex2(function);
    if (const PollBlock *block = PollBlockOf(first, count))
        return std::string(block->name) + " " + range(first, count);
    if (first == dll_nVerDevAdr && count == 1)
        return "версия прошивки " + FormatInt(first);
    if (count == 1) {
        if (const int n = AlarmOfValueRegister(first); n >= 0)
            return "значение аварии " + Utf8FromUtf16(dll_nErrInfo[n].szCode) + " " + FormatInt(first);
        if (first == kJournalPositionReg)
            return "позиция журнала аварий " + FormatInt(first);
        if (const ParamRow *row = ParamRowOf(first))
            return "параметр " + ParamCode(*row) + " " + FormatInt(first);
    }
    if (first == kPowerOnTimeReg && count == 2)
        return "время работы реле " + range(first, count);
    if (first == kCurrentTransformerReg && count == 2)
        return "трансформаторы тока " + range(first, count);
    if (count == 4 && first >= kJournalFirstSlotReg && first < kJournalFirstSlotReg + 4 * kJournalSlots &&
        (first - kJournalFirstSlotReg) % 4 == 0)
        return "журнал аварий, запись " + FormatInt((first - kJournalFirstSlotReg) / 4) + " " + range(first, count);
    return (count == 1 ? "регистр " : "регистры ") + range(first, count);
}

struct FrameDecoder::Scratch {
    MonitorState state;
    TextCapture sink;
    BlockDecoder decoder{state, sink};

    Scratch()
    {
        // The three power texts show the three cos φ.
        for (int j = 0; j < 3; ++j)
            state.powerSelection[size_t(j)].store(12 + j);
    }
};

FrameDecoder::FrameDecoder() : m_scratch(std::make_unique<Scratch>()) {}

FrameDecoder::~FrameDecoder() = default;

std::string FrameDecoder::answerValues(const FrameEntry &e, const std::vector<uint16_t> &r)
{
    const uint16_t first = e.request.first;
    const size_t n = r.size();
    BlockDecoder &d = m_scratch->decoder;
    std::map<int, std::string> &texts = m_scratch->sink.texts;
    texts.clear();
    auto shown = [&](uint16_t block) {
        std::vector<std::string> parts;
        for (const Shown &s : ShownValues().at(block)) {
            std::string text;
            if (s.control != 0) {
                text = texts[s.control];
            } else {
                const std::string unit = Utf8FromUtf16(dll_nMeasureInfo[s.entry].szUnit);
                text = FormatInt(r[size_t(s.entry - (first - 100))]) + (unit.empty() ? "" : " " + unit);
            }
            parts.push_back(MeasureCode(s.entry) + " " + text);
        }
        return Joined(parts);
    };
    const bool whole = n == e.request.word;
    // A whole block of the poll decodes as the poll worker decodes it.
    const PollBlock *block = whole ? PollBlockOf(first, uint16_t(n)) : nullptr;
    if (block && ShownValues().count(first)) {
        block->decode(d, r.data(), AlarmValueReader{});
        return shown(first);
    }
    if (block && first == 141) {
        block->decode(d, r.data(), AlarmValueReader{});
        return "cos φ1 " + texts[ctl::kPowerText1] + ", cos φ2 " + texts[ctl::kPowerText2] + ", cos φ3 " +
               texts[ctl::kPowerText3];
    }
    // The alarm block would read the alarms' values: its words are told here.
    if (block && first == 240)
        return StateText(r[0]) + "; " + AlarmWordText(uint32_t(r[1]) | uint32_t(r[2]) << 16);
    if (block && first == 221)
        return "dUd " + FormatInt(r[0]) +
               (r[0] ? " (пуск и стоп с панели разрешены)" : " (пуск и стоп с панели запрещены)");
    if (whole && first == dll_nVerDevAdr && n == 1) {
        const bool supported = r[0] >= dll_nVerMinor && r[0] <= dll_nVerMajor;
        return "версия " + FormatInt(r[0]) + (supported ? "" : " (не поддерживается)");
    }
    if (whole && n == 1) {
        if (const int alarm = AlarmOfValueRegister(first); alarm >= 0)
            return AlarmValueText(alarm, r[0], d.scale());
    }
    std::string scaleNote;
    if (block && first == 150) {
        block->decode(d, r.data(), AlarmValueReader{});
        scaleNote = " (множитель токов " + FormatInt(d.scale()) + ")";
    }
    std::vector<std::string> parts;
    for (size_t i = 0; i < n; ++i) {
        const auto reg = uint16_t(first + i);
        if (const ParamRow *row = ParamRowOf(reg))
            parts.push_back(ParamCode(*row) + " " + ParamValueText(*row, r[i]));
        else
            parts.push_back(FormatInt(reg) + ": " + FormatInt(r[i]));
    }
    return Joined(parts) + scaleNote;
}

DecodedFrame FrameDecoder::decode(const FrameEntry &e)
{
    if (e.session != m_session) {
        // A new connection starts as the poll worker does, with the scale 1.
        m_scratch = std::make_unique<Scratch>();
        m_session = e.session;
    }
    DecodedFrame out;
    const FrameRequestInfo &q = e.request;
    if (q.valid)
        out.block = RegisterBlockName(q.function, q.first, q.function == 0x03 ? q.word : 1);

    if (e.dir == FrameDir::Request) {
        if (!q.valid)
            out.meaning = "запрос";
        else if (q.function == 0x03)
            out.meaning = "чтение: " + out.block;
        else if (q.function == 0x06)
            out.meaning = "запись " + WrittenValue(q.first, q.word) + ": " + out.block;
        else
            out.meaning = out.block;
        return out;
    }

    std::string what;
    switch (e.kind) {
    case FrameKind::Answer:
        if (q.valid && q.function == 0x03) {
            const auto b = e.kept();
            const size_t at = PduStart(e) + 3;
            const size_t bytes = e.result > 0 ? size_t(e.result) : 0;
            std::vector<uint16_t> regs;
            for (size_t i = 0; i + 1 < bytes && at + i + 1 < b.size(); i += 2)
                regs.push_back(get16(b.data() + at + i));
            what = regs.empty() ? "нет данных" : answerValues(e, regs);
        } else if (q.valid && q.function == 0x06) {
            what = "записано " + WrittenValue(q.first, q.word);
        } else {
            what = "ответ";
        }
        break;
    case FrameKind::Exception: what = "исключение " + ExceptionMeaning(e.exceptionCode); break;
    case FrameKind::Timeout: what = "нет ответа"; break;
    case FrameKind::Short: what = ShortText(e); break;
    case FrameKind::Crc: what = CrcText(e); break;
    case FrameKind::Echo: what = EchoText(e); break;
    case FrameKind::Foreign: what = ForeignText(e); break;
    case FrameKind::WriteMismatch: what = "ответ на запись не повторяет регистр и значение"; break;
    case FrameKind::TooLong: what = "ответ длиннее буфера"; break;
    case FrameKind::Overflow: what = "переполнение приемного буфера"; break;
    case FrameKind::PortFault: what = "ошибка порта (код " + FormatInt(e.result) + ")"; break;
    case FrameKind::Outage:
        what = "перерыв связи с " + TimeText(e.outageStartWallUs, TimeStyle::Clock).substr(0, 8) + ", " +
               DurationText(std::chrono::milliseconds(e.outageLengthUs / 1000));
        break;
    case FrameKind::Request: break;
    }
    out.meaning = out.block.empty() ? what : out.block + ": " + what;
    return out;
}
