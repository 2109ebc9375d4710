// Placeholder command routines: each does nothing until the commands are written.
#include "player/command_routines.h"

namespace player {

void ArpeggioFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void PortamentoUpFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void PortamentoUpLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void PortamentoDownFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void PortamentoDownLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void TonePortamentoFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void TonePortamentoLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void VibratoFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void VibratoLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void TonePortaVolumeSlideFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void TonePortaVolumeSlideLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void VibratoVolumeSlideFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void VibratoVolumeSlideLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void TremoloFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void TremoloLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void SetPanningFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void SampleOffsetFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolumeSlideFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolumeSlideLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void SetVolumeFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void SetTempoFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void FinePortamentoUpFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void FinePortamentoDownFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void GlissandoControlFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void VibratoWaveformFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void SetFinetuneFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void TremoloWaveformFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void PanningSlideFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void PanningSlideLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void RetriggerFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void RetriggerLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void FineVolumeSlideUpFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void FineVolumeSlideDownFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void NoteCutLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void NoteDelayFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void NoteDelayLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void TremorFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void TremorLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void ExtraFinePortamentoUpFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void ExtraFinePortamentoDownFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void SetGlobalVolumeFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void FineVibratoFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void FineVibratoLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void GlobalVolumeSlideFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void GlobalVolumeSlideLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void SetEnvelopePositionFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolColumnSlideDownLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolColumnSlideUpLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolColumnFineDownFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolColumnFineUpFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolColumnVibratoSpeedFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolColumnVibratoDepthFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolColumnVibratoDepthLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolColumnSetPanningFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolColumnPanSlideLeftLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolColumnPanSlideRightLater(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolColumnTonePortaFirst(Player&, pc::Pc&, Channel&, uint8_t) {}
void VolColumnTonePortaLater(Player&, pc::Pc&, Channel&, uint8_t) {}

}  // namespace player
