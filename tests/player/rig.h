// A module session (the machine with the card, a player set to the card's settings) and fixture
// modules written by the module writer into a folder of the build tree.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "modwriter/mod_writer.h"
#include "pc/pc.h"
#include "player/engine.h"
#include "player/player.h"
#include "session/session.h"

namespace player_test {

inline std::filesystem::path FixtureDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir = std::filesystem::path(KYV_BINARY_DIR) / "test_fixtures" / "player" /
                                (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::create_directories(dir);
    return dir;
}

struct PlayerRig {
    explicit PlayerRig(pc::CardSettings card = {}) : Session(card), Dir(FixtureDir()) {
        Machine.DosServices.SetCurrentDirectory(Dir);
    }
    uint8_t Load(const modwriter::ModSong& song, uint8_t dma = 1, const std::string& name = "song.mod") {
        modwriter::SaveFile((Dir / name).string(), modwriter::WriteMod(song));
        return Session.Load(Dir / name, dma == 1);
    }
    uint8_t LoadBytes(const std::vector<uint8_t>& bytes, const std::string& name = "song.bin") {
        modwriter::SaveFile((Dir / name).string(), bytes);
        return Session.Load(Dir / name);
    }
    // Runs the machine for a number of virtual milliseconds.
    void RunMs(int ms) { Session.Step(pc::VTime(ms) * pc::kNanosPerMs); }
    session::ModuleSession Session;
    pc::Pc& Machine = Session.Machine;
    player::Player& P = Session.Player;
    std::filesystem::path Dir;
};

// A 4-channel song of `patterns` empty patterns played in `orders` order with one sample.
inline modwriter::ModSong SimpleSong(std::vector<uint8_t> orders, int patterns) {
    modwriter::ModSong s;
    s.Title = "fixture";
    s.Orders = std::move(orders);
    modwriter::ModSample smp;
    smp.Name = "square";
    smp.Data = modwriter::SquareWaveSample(2000, 32, 60);
    smp.Volume = 48;
    s.Samples.push_back(smp);
    for (int i = 0; i < patterns; ++i) s.Patterns.emplace_back(4);
    return s;
}

}  // namespace player_test
