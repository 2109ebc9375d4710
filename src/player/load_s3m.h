// S3M loading steps that are worth reaching on their own: the conversion of one cell's command
// into the player's effect codes, with the per-channel parameter memory S3M commands share.
#pragma once
#include <cstdint>

#include "player/song.h"

namespace player {

// Packed patterns above this size do not fit the pattern store's budget; they play as empty rows.
constexpr uint16_t kS3mMaxPackedBytes = 0x3040;

// Converts the cell's command in place. On entry Effect holds the file command minus 1 (A = 0 ..
// Z = 25, 7Fh none) and Param the info byte; `memory` is the channel's last nonzero info byte.
void ConvertS3mCommand(RowCell& cell, uint8_t& memory);

}  // namespace player
