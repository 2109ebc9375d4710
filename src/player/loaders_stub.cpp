// Placeholder loaders of the S3M and XM formats: they report an unknown format.
#include "player/loaders.h"
#include "player/player.h"

namespace player {

void LoadS3m(Player& p, pc::Pc&) { p.LoadStatus = LoadStatus::UnknownFormat; }
void LoadXm(Player& p, pc::Pc&) { p.LoadStatus = LoadStatus::UnknownFormat; }

}  // namespace player
