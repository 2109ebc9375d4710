// The real modules play through the same (order, pattern, row) sequence as the reference
// timelines made with a stock player, up to the song's first wrap.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "modules_dir.h"
#include "session/session.h"

namespace {

using RowStart = std::tuple<int, int, int>;  // order, pattern, row

std::vector<RowStart> ReadReference(const std::filesystem::path& csv) {
    std::vector<RowStart> rows;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::stringstream s(line);
        std::string seconds, order, pattern, row;
        if (std::getline(s, seconds, ',') && std::getline(s, order, ',') && std::getline(s, pattern, ',') &&
            std::getline(s, row, ','))
            rows.emplace_back(std::stoi(order), std::stoi(pattern), std::stoi(row));
    }
    return rows;
}

TEST(Timeline, FourChannelModulesVisitTheReferenceRows) {
    const std::filesystem::path dir = kyvtest::ModulesDir();
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << kyvtest::NotFound(dir);
    int seen = 0;
    for (const char* name : {"CV_BOSS.MOD", "rudi-hunden.mod", "s0d.mod", "misimprm.mod", "soap_bubble.mod"}) {
        SCOPED_TRACE(name);
        // a folder of one's own need not hold these
        if (!std::filesystem::exists(dir / name)) continue;
        ++seen;
        const auto reference = ReadReference(dir / "reference" / (std::string(name) + ".timeline.csv"));
        ASSERT_FALSE(reference.empty());
        // The session's row watch, as modplay's --timeline follows it: every row up to the wrap.
        session::ModuleSession song;
        std::vector<RowStart> rows;
        song.StopAtWrap = true;
        song.RowStarted = [&rows](uint16_t order, uint8_t pattern, uint16_t row) { rows.emplace_back(order, pattern, row); };
        ASSERT_EQ(song.Load(dir / name), 0);
        song.Start(nullptr);
        for (int s = 0; s < 600 && !song.Wrapped(); ++s) song.Step(pc::kNanosPerSecond);
        song.Stop();
        ASSERT_EQ(rows.size(), reference.size());
        for (size_t i = 0; i < reference.size(); ++i) {
            ASSERT_EQ(rows[i], reference[i]) << "first difference at row start " << i;
        }
    }
    if (seen == 0) GTEST_SKIP() << kyvtest::NotFound(dir / "CV_BOSS.MOD");
}

}  // namespace
