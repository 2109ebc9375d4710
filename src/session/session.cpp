#include "session/session.h"

#include <algorithm>

namespace session {

ModuleSession::ModuleSession(const pc::CardSettings& card) : Machine(card) {
    Machine.DosServices.SetEnvironment({pc::UltrasndSetting(card)});
    player::SetCardPort(Player, card.Port);
    player::SetCardDma(Player, card.Dma);
    player::SetCardIrq(Player, card.Irq);
}

uint8_t ModuleSession::Load(const std::filesystem::path& file, bool dma) {
    Machine.DosServices.SetCurrentDirectory(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
    return player::LoadModule(Player, Machine, file.filename().string(), 0, dma ? 1 : 0);
}

void ModuleSession::Start(pc::AudioSink* sink, const StartSettings& settings) {
    // The watch is on from the start, so a stop at the wrap can be asked for while playing.
    Player.RowObserver = OnRow;
    Player.RowObserverContext = this;
    pc::FlushAudio(Machine);
    if (Machine.Card) Machine.Card->ClearSaturation();
    Machine.Audio = sink;
    player::SetExactTempo(Player, Machine, settings.ExactTempo ? 1 : 0);
    player::SetSmooth(Player, Machine, settings.Smooth ? 1 : 0);
    player::StartPlayback(Player, Machine, kDefaultAmplification, kDefaultSeparation, settings.CardTimer ? 1 : 0);
    if (settings.Volume != 64) player::SetMasterVolume(Player, Machine, settings.Volume);  // 64 at the start
    if (settings.Separation != kDefaultSeparation) player::SetStereoSeparation(Player, Machine, settings.Separation);
    for (uint8_t c = 0; c < player::kMaxChannels; ++c)
        if (settings.Muted & (uint32_t(1) << c)) player::SetChannelMuted(Player, Machine, c, 1);
    if (settings.Order >= 0) player::JumpToOrder(Player, Machine, uint16_t(settings.Order));
    Started = Machine.Clock.Now();
    LoopsBefore = Player.Engine.LoopCount;
    FirstFrame = Machine.Card ? Machine.Card->FramesDueBefore(Started) : 0;
}

bool ModuleSession::SeekTo(double seconds, uint32_t outRateHz) {
    pc::VTime target = Started + pc::VTime(seconds * double(pc::kNanosPerSecond));
    if (target < Machine.Clock.Now()) return false;
    Seeking = true;
    if (Machine.Card) {
        // Near the target first: the card's rate may change on the way, which starts its frame
        // clock (and a converter) afresh.
        pc::Gf1& card = *Machine.Card;
        const pc::VTime margin = 20 * pc::kNanosPerMs;
        if (target - margin > Machine.Clock.Now()) pc::FastForward(Machine, target - margin);
        const uint64_t anchor = card.FrameClockStart() <= Started ? FirstFrame : 0;
        const uint64_t frame = card.GridFrameAtOrBefore(target, anchor, outRateHz);
        target = std::max(card.FrameDue(frame), Machine.Clock.Now());
    }
    pc::FastForward(Machine, target);
    Seeking = false;
    return true;
}

void ModuleSession::SetStopAtWrap(bool stop) {
    StopAtWrap = stop;
    LoopsBefore = Player.Engine.LoopCount;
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
    if (s.StopAtWrap && s.Player.Engine.LoopCount != s.LoopsBefore) {
        s.WrappedAt = true;
        return;
    }
    s.LastOrderSeen = order;
    s.LastRowSeen = row;
    if (s.RowStarted && !s.Seeking) s.RowStarted(order, pattern, row);
}

}  // namespace session
