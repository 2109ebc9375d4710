// The FLAC writer: the same samples as the WAV writer for the same sound (at the output rate and
// through the resampler, stereo and mono), the title as the TITLE tag, a stream through a pipe,
// and files that fail or are dropped.
#include <gtest/gtest.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/files/flac_writer.h"
#include "host/core/wav_writer.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, named after the test and emptied first, so files from an earlier
// run cannot affect a result. A second call in the same test would delete what the test has
// written so far.
fs::path Dir() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(KYV_BINARY_DIR) / "test_fixtures" / "host" / test->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The samples of a 16-bit WAV written by WavWriter (its data after the 44-byte header).
std::vector<int16_t> WavSamples(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // A missing file, or one with no more than the header, gives an empty vector; without the
    // check the unsigned subtraction would wrap to a huge size. A 48-byte file gives 2 samples.
    std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

// Filled in by the decoder callbacks. Samples holds the channels interleaved, so its size is
// frames times Channels.
struct Decoded {
    bool Ok = false;
    unsigned Channels = 0, Bits = 0, RateHz = 0;
    uint64_t TotalFrames = 0;  // from the header; 0 = not known
    std::vector<int16_t> Samples;
};

// The callbacks are lambdas without captures, so they convert to the C function pointers libFLAC
// takes; they reach the result through the client pointer, here &d.
Decoded Decode(const fs::path& path) {
    Decoded d;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                    void* self) {
        auto& out = *static_cast<Decoded*>(self);
        // libFLAC hands over one buffer per channel. Walking frames outside and channels inside
        // gives left, right, left, right, the order of the WAV data, so the two can be compared
        // directly.
        for (unsigned i = 0; i < frame->header.blocksize; ++i)
            for (unsigned c = 0; c < frame->header.channels; ++c) out.Samples.push_back(int16_t(buffer[c][i]));
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* self) {
        auto& out = *static_cast<Decoded*>(self);
        // The block's data is a union, so stream_info may be read only for this type.
        if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        out.Channels = m->data.stream_info.channels;
        out.Bits = m->data.stream_info.bits_per_sample;
        out.RateHz = m->data.stream_info.sample_rate;
        out.TotalFrames = m->data.stream_info.total_samples;
    };
    auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self) {
        static_cast<Decoded*>(self)->Ok = false;
    };
    // Has to come before the init call, as libFLAC refuses the setting on an initialised decoder.
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    if (FLAC__stream_decoder_init_file(decoder, path.c_str(), write, metadata, error, &d) ==
        FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        d.Ok = true;
        // The call stands left of && so that d.Ok is read after it, when the error callback may
        // already have cleared it.
        d.Ok = FLAC__stream_decoder_process_until_end_of_stream(decoder) && d.Ok;
        d.Ok = FLAC__stream_decoder_finish(decoder) && d.Ok;  // false on an MD5 mismatch
    }
    FLAC__stream_decoder_delete(decoder);
    return d;
}

std::string Title(const fs::path& path) {
    FLAC__StreamMetadata* tags = nullptr;
    if (!FLAC__metadata_get_tags(path.c_str(), &tags)) return "(no tags)";
    std::string title = "(no title)";
    const int at = FLAC__metadata_object_vorbiscomment_find_entry_from(tags, 0, "TITLE");
    if (at >= 0) {
        const auto& e = tags->data.vorbis_comment.comments[at];
        // The entry is the whole "TITLE=caverns boss", bounded by its length; dropping the 6
        // characters of "TITLE=" leaves the 12 of the title.
        title = std::string(reinterpret_cast<const char*>(e.entry), e.length).substr(6);
    }
    // The caller owns the tags, and the title was copied out of them before this.
    FLAC__metadata_object_delete(tags);
    return title;
}

// Blocks of a card's sound: two tones, a loud part that reaches both ends of the range, and a
// change of the card's rate (its voice count) half way when `rateChange`.
template <class Writer>
void Feed(Writer& w, bool rateChange) {
    std::vector<int16_t> block;
    for (int b = 0; b < 40; ++b) {
        const uint32_t den = rateChange && b >= 20 ? 20 : 14;  // 44100 Hz, then 30870 Hz
        block.resize(2 * 700);
        for (int i = 0; i < 700; ++i) {
            // Time stays at 44100 Hz even after the rate change, so the later blocks sound lower:
            // 440 Hz becomes 440 * 30870 / 44100 = 308 Hz.
            const double t = (b * 700 + i) / 44100.0;
            // Blocks 3, 10, 17 and so on peak at 1.4 * 32767, about 45874. The clamp must come
            // before the cast, since converting an out-of-range double to int16_t is undefined.
            const double loud = b % 7 == 3 ? 1.4 : 0.5;
            block[2 * i] = int16_t(std::clamp(32767 * loud * std::sin(2 * M_PI * 440 * t), -32768.0, 32767.0));
            block[2 * i + 1] = int16_t(std::clamp(32767 * loud * std::sin(2 * M_PI * 613 * t + 1), -32768.0, 32767.0));
        }
        w.OnAudio(block.data(), 700, 617400, den, 0);
    }
}

TEST(FlacWriter, HoldsTheSamplesOfTheWavAndTheTitle) {
    const fs::path dir = Dir();
    struct Case {
        uint32_t rateHz;
        uint16_t channels;
        bool rateChange;
    };
    // The first case runs at the card's own rate; the others need resampling, with a change of
    // input rate half way.
    for (const Case& c : {Case{44100, 2, false}, Case{48000, 2, true}, Case{22050, 1, true}}) {
        SCOPED_TRACE(testing::Message() << c.rateHz << " Hz, " << c.channels << " channels");
        const fs::path wav = dir / "a.wav", flac = dir / "a.flac";
        host::WavWriter w(wav.string(), c.rateHz, c.channels);
        host::FlacWriter f(flac.string(), c.rateHz, c.channels, "caverns boss");
        ASSERT_TRUE(f.Ok()) << f.Error();
        Feed(w, c.rateChange);
        Feed(f, c.rateChange);
        // Both writers are finished before either file is read back.
        ASSERT_TRUE(w.Finish()) << w.Error();
        ASSERT_TRUE(f.Finish()) << f.Error();
        EXPECT_EQ(f.FramesWritten(), w.FramesWritten());
        const Decoded d = Decode(flac);
        ASSERT_TRUE(d.Ok);
        EXPECT_EQ(d.Channels, c.channels);
        EXPECT_EQ(d.Bits, 16u);
        EXPECT_EQ(d.RateHz, c.rateHz);
        EXPECT_EQ(d.TotalFrames, w.FramesWritten());
        const std::vector<int16_t> want = WavSamples(wav);
        // Keeps two nearly empty files from passing as equal. The shortest case, 22050 Hz mono,
        // gives about 7000 + 10000 samples.
        ASSERT_GT(want.size(), 10000u);
        EXPECT_TRUE(d.Samples == want) << d.Samples.size() << " samples against " << want.size();
        EXPECT_EQ(Title(flac), "caverns boss");
    }
}

TEST(FlacWriter, StreamsThroughAPipeAndLeavesOutAnEmptyTitle) {
    const fs::path dir = Dir();
    const fs::path fifo = dir / "pipe.flac", copy = dir / "copy.flac";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader must be running before the writer is made, because opening a pipe for writing
    // normally waits for a reader.
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        std::ofstream(copy, std::ios::binary) << in.rdbuf();
    });
    host::FlacWriter f(fifo.string(), 44100, 2, "");
    Feed(f, false);
    EXPECT_TRUE(f.Finish()) << f.Error();
    // Only after the join is the copy complete and closed, ready to decode.
    reader.join();
    const Decoded d = Decode(copy);
    ASSERT_TRUE(d.Ok);
    EXPECT_EQ(d.TotalFrames, 0u) << "a pipe's stream does not know its length";
    EXPECT_EQ(d.Samples.size(), 2 * f.FramesWritten());
    EXPECT_EQ(Title(copy), "(no title)");
}

TEST(FlacWriter, AFailedOrDroppedFileLeavesWhatWasThere) {
    const fs::path dir = Dir();
    const fs::path path = dir / "old.flac";
    std::ofstream(path) << "old";
    {
        // The scope ends without Finish, so the destructor has to drop the file.
        host::FlacWriter f(path.string());
        Feed(f, false);
    }  // dropped unfinished
    {
        host::FlacWriter f(path.string());
        Feed(f, false);
        f.Discard();
    }
    EXPECT_EQ(fs::file_size(path), 3u);
    // The one entry is old.flac itself, so no temporary file stays beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // This device can be opened but refuses every write as if the disk were full, so the failure
    // must show by Finish.
    host::FlacWriter full("/dev/full");
    Feed(full, false);
    EXPECT_FALSE(full.Finish());
    EXPECT_EQ(full.Error(), "/dev/full: No space left on device");
    // The parent folder does not exist, so this fails in the constructor, before any audio.
    host::FlacWriter missing((dir / "no" / "such.flac").string());
    EXPECT_FALSE(missing.Ok());
    EXPECT_NE(missing.Error().find("such.flac"), std::string::npos);
}

}  // namespace
