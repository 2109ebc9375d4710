// The pattern view's cells in tracker notation: note, instrument, volume column and command,
// "C-4 01 v64 A0F", with the commands named as the module's own format names them (letters for
// S3M and IT, digits and letters for MOD and XM). The parameter is shown as the player holds it.
#pragma once
#include <string>
#include <vector>

#include "player/player.h"

namespace modplay {

std::string CellText(const player::RowCell& cell, uint8_t formatKind);
// Every row of `pattern`, a cell text per used channel.
std::vector<std::vector<std::string>> PatternText(const player::Player& p, const pc::Pc& pc, uint8_t pattern);

}  // namespace modplay
