// What the module harnesses share: the input reaches the player as a file held in the emulated
// DOS's memory (no disk), through the same open, read and seek calls a file on disk takes. A
// harness built for one format (KYV_FUZZ_FORMAT 1 MOD, 2 S3M, 3 XM, 4 IT) stamps that format's
// signature into a copy of the input first, so every input gets past the detection into that
// loader; the one built with 0 takes inputs as they are.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pc/pc.h"
#include "player/player.h"

namespace fuzz {

constexpr const char* kModuleName = "input.mod";

// The input with the signature of the harness's format in place (as it stands for format 0).
inline const std::vector<uint8_t>& StampFormat(const uint8_t* data, size_t size, int format) {
    static std::vector<uint8_t> bytes;
    bytes.assign(data, data + size);
    auto put = [&](size_t at, const char* text) {
        const size_t n = std::strlen(text);
        if (bytes.size() < at + n) bytes.resize(at + n, 0);
        std::memcpy(bytes.data() + at, text, n);
    };
    auto modSignatureAt = [&](size_t at) {
        if (bytes.size() < at + 4) return false;
        const uint8_t* s = bytes.data() + at;
        return (s[1] == 'C' && s[2] == 'H' && s[3] == 'N') || (s[2] == 'C' && s[3] == 'H') ||
               !std::memcmp(s, "M.K.", 4) || !std::memcmp(s, "M!K!", 4) || !std::memcmp(s, "FLT4", 4) ||
               !std::memcmp(s, "OCTA", 4);
    };
    switch (format) {
    case 1:
        if (!modSignatureAt(1080)) put(1080, "M.K.");
        break;
    case 2:
        put(44, "SCRM");
        if (modSignatureAt(1080)) bytes[1083] = 0;  // a MOD signature would be taken first
        break;
    case 3:
        put(0, "Extended Module:");
        // Both other signatures are looked for first; at 44 an XM holds only its tracker name.
        if (modSignatureAt(1080)) bytes[1083] = 0;
        if (bytes.size() >= 48 && !std::memcmp(bytes.data() + 44, "SCRM", 4)) bytes[47] = 0;
        break;
    case 4:
        put(0, "IMPM");
        // The other three signatures are looked for first.
        if (modSignatureAt(1080)) bytes[1083] = 0;
        if (bytes.size() >= 48 && !std::memcmp(bytes.data() + 44, "SCRM", 4)) bytes[47] = 0;
        break;
    }
    return bytes;
}

// A player told where the machine's card is.
inline void FindCard(player::Player& p, const pc::Pc& machine) {
    player::SetCardPort(p, machine.CardConfig.Port);
    player::SetCardDma(p, machine.CardConfig.Dma);
    player::SetCardIrq(p, machine.CardConfig.Irq);
}

}  // namespace fuzz
