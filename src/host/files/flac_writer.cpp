/*
 * Resamples incoming sound to one fixed rate and encodes it as 16-bit FLAC into an OutputFile.
 * Each block goes through the Resampler into Block, then through Put, which widens the samples and
 * hands them to libFLAC; the encoder returns compressed bytes through the callbacks in Encoder.
 * Finish must drain the resampler before it ends the encoder, and end the encoder before it
 * commits the file. Failures of either the file or the encoder collect in Out.Error.
 */
#include "host/files/flac_writer.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <unistd.h>

#include "host/core/resampler.h"

namespace host {

namespace {
constexpr unsigned kCompressionLevel = 5;  // the reference encoder's default
}  // namespace

// Owns Stream and Tags but only borrows Out. libFLAC keeps this object's address as its client
// data, so it must not move while the stream is in use.
struct FlacWriter::Encoder {
    FLAC__StreamEncoder* Stream = nullptr;
    FLAC__StreamMetadata* Tags = nullptr;
    OutputFile* Out = nullptr;
    bool Seekable = false;

    // The stream goes first because it refers to the tags without owning them.
    ~Encoder() {
        if (Stream) FLAC__stream_encoder_delete(Stream);
        if (Tags) FLAC__metadata_object_delete(Tags);
    }

    static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t, uint32_t, void* self) {
        auto& e = *static_cast<Encoder*>(self);
        return e.Out->Write(buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                           : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    // A file of our own takes the stream's length and checksum at the end; a pipe cannot.
    static FLAC__StreamEncoderSeekStatus Seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* self) {
        auto& e = *static_cast<Encoder*>(self);
        // "Unsupported" lets libFLAC carry on and leave the header as first written; an error
        // status would fail the encoder.
        if (!e.Seekable) return FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
        return std::fseek(e.Out->File(), long(offset), SEEK_SET) == 0 ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                                      : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    static FLAC__StreamEncoderTellStatus Tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self) {
        auto& e = *static_cast<Encoder*>(self);
        if (!e.Seekable) return FLAC__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED;
        const long at = std::ftell(e.Out->File());
        if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
        *offset = FLAC__uint64(at);
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
};

FlacWriter::FlacWriter(const std::string& path, uint32_t rateHz, uint16_t channels, const std::string& title)
    : Channels(channels == 1 ? 1 : 2), Codec(std::make_unique<Encoder>()),
      Converter(std::make_unique<Resampler>(rateHz)) {
    if (!Out.Open(path)) return;
    auto fail = [this](const std::string& why) {
        Out.Error = Out.Path() + ": " + why;
        Out.Discard();
    };
    Codec->Out = &Out;
    // lseek fails on a pipe, which is how a stream that cannot be rewound is told apart.
    Codec->Seekable = lseek(fileno(Out.File()), 0, SEEK_CUR) >= 0;
    Codec->Stream = FLAC__stream_encoder_new();
    if (!Codec->Stream) {
        fail("out of memory for the FLAC encoder");
        return;
    }
    FLAC__StreamEncoder* e = Codec->Stream;
    FLAC__stream_encoder_set_channels(e, Channels);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, rateHz);
    FLAC__stream_encoder_set_compression_level(e, kCompressionLevel);
    if (!title.empty()) {
        Codec->Tags = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        // A title that is not UTF-8 is left out rather than written as a broken tag.
        if (Codec->Tags &&
            FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "TITLE", title.c_str()) &&
            FLAC__metadata_object_vorbiscomment_append_comment(Codec->Tags, entry, false)) {
            // libFLAC keeps the pointer and does not copy the block, so Tags has to outlive the
            // encoding.
            FLAC__stream_encoder_set_metadata(e, &Codec->Tags, 1);
        }
    }
    const FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
        e, Encoder::Write, Encoder::Seek, Encoder::Tell, nullptr, Codec.get());
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        fail(std::string("the FLAC encoder did not start: ") + FLAC__StreamEncoderInitStatusString[status]);
}

FlacWriter::~FlacWriter() {
    if (!Finished) Discard();
}

// Takes stereo pairs at the output rate, whatever Channels is. Written counts frames, not samples,
// and grows only when the encoder accepts the block.
void FlacWriter::Put(const int16_t* stereo, size_t frames) {
    if (!Out.IsOpen() || frames == 0 || !Codec->Stream) return;
    Samples.resize(frames * Channels);
    if (Channels == 1) {
        // Mono keeps the left side: 3 frames take values 0, 2 and 4 of the 6.
        for (size_t i = 0; i < frames; ++i) Samples[i] = stereo[2 * i];
    } else {
        for (size_t i = 0; i < 2 * frames; ++i) Samples[i] = stereo[i];
    }
    if (FLAC__stream_encoder_process_interleaved(Codec->Stream, Samples.data(), unsigned(frames))) {
        Written += frames;
    } else if (Out.Error.empty()) {
        // A failed file write has already left its own reason in Out.Error, which this must not
        // replace.
        Out.Error = Out.Path() + ": the FLAC encoder failed: " +
                    FLAC__stream_encoder_get_resolved_state_string(Codec->Stream);
    }
}

void FlacWriter::OnAudio(const int16_t* stereo, size_t frames, uint32_t rateNum, uint32_t rateDen, pc::VTime) {
    Block.clear();
    Converter->Put(stereo, frames, rateNum, rateDen, Block);
    // Block holds two values a frame, so 882 values are 441 frames.
    Put(Block.data(), Block.size() / 2);
}

bool FlacWriter::Finish() {
    if (Finished) return Ok();
    // Set before the work, so a second call only reports the result and the destructor does not
    // discard a committed file.
    Finished = true;
    if (!Out.IsOpen()) return false;
    Block.clear();
    Converter->Flush(Block);
    Put(Block.data(), Block.size() / 2);
    // The last frame, then the length and checksum into the stream's header (files only).
    if (Codec->Stream && !FLAC__stream_encoder_finish(Codec->Stream) && Out.Error.empty())
        Out.Error = Out.Path() + ": the FLAC encoder failed at the end";
    return Out.Commit();  // a failure so far removes the temporary
}

void FlacWriter::Discard() {
    Finished = true;
    Out.Discard();
}

}  // namespace host
