// musicgen: builds the show's module from the score and the instrument definitions.
//   musicgen INSTRUMENTS SCORE OUT.xm [--samples DIR]
// With --samples every synthesised sample is also written as a WAV file for listening.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "fileout/file_out.h"
#include "musicgen/instruments.h"
#include "musicgen/score.h"

namespace {

bool ReadText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 6 && std::string(argv[4]) == "--samples")) {
        std::fprintf(stderr, "usage: musicgen INSTRUMENTS SCORE OUT.xm [--samples DIR]\n");
        return 2;
    }
    std::string instText, scoreText, error;
    if (!ReadText(argv[1], instText) || !ReadText(argv[2], scoreText)) {
        std::fprintf(stderr, "musicgen: cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    musicgen::Score score;
    modwriter::XmSong song;
    musicgen::InstrumentNumbers numbers;
    if (!musicgen::ParseScore(scoreText, score, error) ||
        !musicgen::BuildInstruments(instText, song, numbers, argc == 6 ? argv[5] : "", error) ||
        !musicgen::BuildSong(score, numbers, song, error)) {
        std::fprintf(stderr, "musicgen: %s\n", error.c_str());
        return 1;
    }
    if (!fileout::SaveFile(argv[3], modwriter::WriteXm(song))) {
        std::fprintf(stderr, "musicgen: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
