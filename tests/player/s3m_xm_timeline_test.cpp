// The real S3M and XM modules play through the same (order, row) sequence as the reference
// timelines of a stock player.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "loader_rig.h"

namespace {

using Position = std::pair<int, int>;  // order, row

// The (order, row) column pairs of a timeline file: "seconds,order,pattern,row" lines.
std::vector<Position> ReadTimeline(const std::filesystem::path& file) {
    std::vector<Position> out;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string seconds, order, pattern, row;
        std::getline(fields, seconds, ',');
        std::getline(fields, order, ',');
        std::getline(fields, pattern, ',');
        std::getline(fields, row, ',');
        out.push_back({std::stoi(order), std::stoi(row)});
    }
    return out;
}

struct Follow : loadertest::LoaderRig {
    Follow() : LoaderRig(loadertest::Upload::Dma) {}
    std::vector<Position> Rows;
    static void OnRow(void* self, uint16_t order, uint8_t, uint16_t row) {
        static_cast<Follow*>(self)->Rows.push_back({order, row});
    }
    void Play(size_t rows, int maxSeconds) {
        Player.RowObserver = OnRow;
        Player.RowObserverContext = this;
        player::StartPlayback(Player, Pc, 255, 36, 1);
        for (int ms = 0; Rows.size() < rows && ms < maxSeconds * 1000; ms += 10) Pc.Clock.AdvanceBy(10 * pc::kNanosPerMs);
        player::StopPlayback(Player, Pc);
    }
};

TEST(S3mXmTimeline, RealModulesVisitTheReferenceRows) {
    const std::filesystem::path dir = loadertest::ModulesDir();
    if (!std::filesystem::is_directory(dir / "reference")) GTEST_SKIP() << kyvtest::NotFound(dir / "reference");
    int seen = 0;
    for (const auto& path : loadertest::SharedModules({".s3m", ".xm"})) {
        const std::filesystem::path reference = dir / "reference" / (path.filename().string() + ".timeline.csv");
        if (!std::filesystem::exists(reference)) continue;
        SCOPED_TRACE(path.filename().string());
        const std::vector<Position> want = ReadTimeline(reference);
        Follow rig;
        ASSERT_EQ(rig.Load(loadertest::ReadWholeFile(path), "module" + loadertest::LowerExtension(path)), 0);
        rig.Play(want.size(), 600);
        ASSERT_GE(rig.Rows.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(rig.Rows[i], want[i]) << "first difference at row start " << i;
        }
        ++seen;
    }
    if (seen == 0) GTEST_SKIP() << "no S3M or XM module with a reference timeline";
}

}  // namespace
