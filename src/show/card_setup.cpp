#include "show/card_setup.h"

#include <cctype>

#include "pc/run_time.h"

namespace show {

namespace {

constexpr uint16_t kPortByKey[6] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260};
constexpr size_t kMaxNumberChars = 32;

void WriteLine(pc::Pc& pc, std::string_view text) {
    if (!pc.Con) return;
    pc.Con->Write(text);
    pc.Con->Write("\n");
}

void Write(pc::Pc& pc, std::string_view text) {
    if (pc.Con) pc.Con->Write(text);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of decimal or hexadecimal digits (base 10 or 16), wrapping at 32 bits; false when
// there are none or one is not a digit of the base.
bool ParseDigits(std::string_view digits, uint32_t base, uint32_t& value) {
    value = 0;
    if (digits.empty()) return false;
    for (const char c : digits) {
        const unsigned char u = static_cast<unsigned char>(c);
        uint32_t d = base;
        if (std::isdigit(u)) d = uint32_t(c - '0');
        else if (std::isxdigit(u)) d = uint32_t(std::toupper(u) - 'A' + 10);
        if (d >= base) return false;
        value = value * base + d;
    }
    return true;
}

// Converts the characters of one entry: "$" and hexadecimal digits, or an optional sign and
// decimal digits; false when they are not a number.
bool ParseNumber(std::string_view text, uint32_t& value) {
    if (!text.empty() && text.front() == '$') return ParseDigits(text.substr(1), 16, value);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
    if (!ParseDigits(text, 10, value)) return false;
    if (negative) value = uint32_t(0) - value;
    return true;
}

}  // namespace

void AutoConfigureCard(player::Player& p, pc::Pc& pc) {
    player::SetCardIrq(p, player::GetCardIrq(p, pc));
    player::SetCardDma(p, player::GetCardDma(p, pc));
    player::SetCardPort(p, player::GetCardPort(p, pc));
}

uint8_t ReadNumber(CardSetup& setup, pc::Pc& pc) {
    // Skip blanks and line ends, collecting a new line whenever the buffer is used up.
    for (;;) {
        while (setup.InputPos < setup.InputLine.size() && IsBlank(setup.InputLine[setup.InputPos])) ++setup.InputPos;
        if (setup.InputPos < setup.InputLine.size()) break;
        if (setup.InputEnded || !pc.Con || !pc.Con->ReadLine(setup.InputLine)) {
            setup.InputEnded = true;
            setup.InputLine.clear();
            setup.InputPos = 0;
            return 0;
        }
        setup.InputPos = 0;
    }
    const size_t start = setup.InputPos;
    while (setup.InputPos < setup.InputLine.size() && !IsBlank(setup.InputLine[setup.InputPos]) &&
           setup.InputPos - start < kMaxNumberChars) {
        ++setup.InputPos;
    }
    uint32_t value = 0;
    if (!ParseNumber(std::string_view(setup.InputLine).substr(start, setup.InputPos - start), value))
        pc::RunTimeErrorExit(pc, pc::RunTimeError::kInvalidNumericFormat);
    return uint8_t(value);
}

void ManualCardSetup(CardSetup& setup, player::Player& p, pc::Pc& pc) {
    WriteLine(pc, kSetupTitle);
    WriteLine(pc, "");
    WriteLine(pc, "Gusport : (1) 210h (2) 220h (3) 230h (4) 240h (5) 250h (6) 260h");
    const int key = pc.Con ? pc.Con->ReadKey() : -1;
    setup.PortKey = key < 0 ? 0 : char(std::toupper(key));
    if (setup.PortKey >= '1' && setup.PortKey <= '6') setup.SelectedPort = kPortByKey[setup.PortKey - '1'];
    WriteLine(pc, "");
    WriteLine(pc, "");
    Write(pc, "IRQ : ");
    setup.EnteredIrq = ReadNumber(setup, pc);
    WriteLine(pc, "");
    WriteLine(pc, "");
    Write(pc, "DMA : ");
    setup.EnteredDma = ReadNumber(setup, pc);
    player::SetCardIrq(p, setup.EnteredIrq);
    player::SetCardDma(p, setup.EnteredDma);
    player::SetCardPort(p, setup.SelectedPort);
}

}  // namespace show
