/*
 * Writes an indexed picture through libpng into an OutputFile. Failures inside libpng jump back to
 * the setjmp, where everything is released and the file discarded; only a complete picture reaches
 * Commit.
 */
#include "host/files/png_file.h"

#include <png.h>

#include <cerrno>

#include "host/core/output_file.h"

namespace host {

bool WritePng(const std::string& path, const IndexedPicture& picture, std::string* error) {
    OutputFile out;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!out.Open(path)) return fail(out.Error);
    // libpng's own error routine prints a line of its own; this one only leaves.
    auto quiet = [](png_structp png, png_const_charp) { png_longjmp(png, 1); };
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One block serves failed creation and later errors: png_longjmp from any libpng call below
    // lands here with setjmp returning 1.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        // Saved before the cleanup, which may change errno; zero becomes EIO so that the message
        // still has a cause.
        const int lost = errno;  // of the write that failed, if one did
        png_destroy_write_struct(&png, &info);
        out.Discard();
        return fail(FileError(path, lost ? lost : EIO));
    }
    png_init_io(png, out.File());
    png_set_IHDR(png, info, uint32_t(picture.Width), uint32_t(picture.Height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (size_t i = 0; i < 256; ++i) {
        // The palette holds red in bits 16 to 23, so 0xFF8000 becomes 255, 128, 0.
        const uint32_t c = picture.Palette[i];
        colours[i] = {png_byte(c >> 16), png_byte(c >> 8), png_byte(c)};
    }
    png_set_PLTE(png, info, colours, 256);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int y = 0; y < picture.Height; ++y)
        png_write_row(png, picture.Pixels.data() + size_t(y) * size_t(picture.Width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.Commit() || fail(out.Error);
}

}  // namespace host
