/*
 * Zeroes the requested part of the one shared LoadBuffer, reads module bytes over it and wraps it
 * as Fields, which only point into the buffer, so the next read replaces what earlier Fields show.
 */
#include "player/load_fields.h"

#include <algorithm>
#include <cstring>

#include "player/loaders.h"
#include "player/song.h"

namespace player {

Fields ReadFields(Player& p, pc::Pc& pc, uint32_t count) {
    uint8_t* buffer = LoadBufferBytes(pc);
    count = std::min(count, kLoadBufferBytes);
    std::memset(buffer, 0, count);
    Fields fields{buffer, count};
    if (count > 0) fields.Complete = ReadModule(p, pc, kLoadBufferAddress, count);
    return fields;
}

Fields ReadFieldsAt(Player& p, pc::Pc& pc, uint32_t at, uint32_t count) {
    if (!SeekModule(p, pc, at)) {
        count = std::min(count, kLoadBufferBytes);
        std::memset(LoadBufferBytes(pc), 0, count);
        return Fields{LoadBufferBytes(pc), count};
    }
    return ReadFields(p, pc, count);
}

}  // namespace player
