/*
 * Carries one module from load to stop on the session's own machine. The constructor gives the DOS
 * environment and the player the same card settings, so both agree on port, DMA and IRQ. Load must
 * come before Start, which applies the settings once playback runs; from then on the player calls
 * back into OnRow as virtual time advances.
 */
#include "session/session.h"

namespace session {

ModuleSession::ModuleSession(const pc::CardSettings& card) : Machine(card) {
    Machine.DosServices.SetEnvironment({pc::UltrasndSetting(card)});
    player::SetCardPort(Player, card.Port);
    player::SetCardDma(Player, card.Dma);
    player::SetCardIrq(Player, card.Irq);
}

uint8_t ModuleSession::Load(const std::filesystem::path& file, bool dma) {
    // The player gets only the bare file name, so it resolves against this directory;
    // "songs/a.mod" becomes "songs" plus "a.mod".
    Machine.DosServices.SetCurrentDirectory(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
    return player::LoadModule(Player, Machine, file.filename().string(), 0, dma ? 1 : 0);
}

void ModuleSession::Start(pc::AudioSink* sink, const StartSettings& settings) {
    // Decided once here: a watch set after Start goes unheard if neither was set before.
    if (StopAtWrap || RowStarted) {
        Player.RowObserver = OnRow;
        Player.RowObserverContext = this;
    }
    pc::FlushAudio(Machine);
    if (Machine.Card) Machine.Card->ClearSaturation();
    Machine.Audio = sink;
    player::SetExactTempo(Player, Machine, settings.ExactTempo ? 1 : 0);
    player::SetSmooth(Player, Machine, settings.Smooth ? 1 : 0);
    player::StartPlayback(Player, Machine, kDefaultAmplification, kDefaultSeparation, settings.CardTimer ? 1 : 0);
    if (settings.Volume != 64) player::SetMasterVolume(Player, Machine, settings.Volume);  // 64 at the start
    if (settings.Separation != kDefaultSeparation) player::SetStereoSeparation(Player, Machine, settings.Separation);
    // Bit c mutes zero-based channel c: Muted = 5 silences channels 0 and 2.
    for (uint8_t c = 0; c < player::kMaxChannels; ++c)
        if (settings.Muted & (uint32_t(1) << c)) player::SetChannelMuted(Player, Machine, c, 1);
    if (settings.Order >= 0) player::JumpToOrder(Player, Machine, uint16_t(settings.Order));
    Started = Machine.Clock.Now();
}

void ModuleSession::Stop() {
    player::StopPlayback(Player, Machine);
    player::FreeModule(Player, Machine);
    pc::FlushAudio(Machine);
    Machine.Audio = nullptr;
}

void ModuleSession::OnRow(void* context, uint16_t order, uint8_t pattern, uint16_t row) {
    ModuleSession& s = *static_cast<ModuleSession*>(context);
    if (s.WrappedAt) return;
    // Tested before the row is recorded, so LastOrder and LastRow keep the final row before the
    // wrap.
    if (s.StopAtWrap && s.Player.Engine.LoopCount != 0) {
        s.WrappedAt = true;
        return;
    }
    s.LastOrderSeen = order;
    s.LastRowSeen = row;
    if (s.RowStarted) s.RowStarted(order, pattern, row);
}

}  // namespace session
