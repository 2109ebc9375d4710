#include "options.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "show/show.h"

namespace kyv {

namespace {
bool ParseUnsigned(const std::string& s, int base, unsigned long max, unsigned long& v) {
    if (s.empty() || s.size() > 9) return false;
    char* end = nullptr;
    v = std::strtoul(s.c_str(), &end, base);
    return *end == 0 && v <= max;
}
bool HasVideoExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& ch : ext) ch = char(std::tolower(uint8_t(ch)));
    return ext == ".y4m" || ext == ".mp4" || ext == ".mkv" || ext == ".mov" || ext == ".webm";
}
}  // namespace

bool ParseGusSettings(const std::string& text, Options& o) {
    std::vector<std::string> fields;
    std::stringstream in(text);
    std::string f;
    while (std::getline(in, f, ',')) fields.push_back(f);
    if (fields.size() != 5) return false;
    unsigned long port, dma, dma2, irq, irq2;
    if (!ParseUnsigned(fields[0], 16, 0xFFFF, port) || !ParseUnsigned(fields[1], 10, 7, dma) ||
        !ParseUnsigned(fields[2], 10, 7, dma2) || !ParseUnsigned(fields[3], 10, 15, irq) ||
        !ParseUnsigned(fields[4], 10, 15, irq2))
        return false;
    o.CardPort = uint16_t(port);
    o.CardDma = uint8_t(dma);
    o.CardDma2 = uint8_t(dma2);
    o.CardIrq = uint8_t(irq);
    o.CardIrq2 = uint8_t(irq2);
    return true;
}

bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0) {
            o.Words.push_back(a);
            continue;
        }
        std::string name = a, value;
        bool inlineValue = false;
        if (size_t eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        auto take = [&](std::string& target) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    error = name + " needs a value";
                    return false;
                }
                value = args[++i];
            }
            target = value;
            return true;
        };
        std::string v;
        if (name == "--headless") o.Headless = true;
        else if (name == "--video") {
            if (!take(o.Video)) return false;
            if (!HasVideoExtension(o.Video)) {
                error = "--video wants a file name ending in .y4m, .mp4, .mkv, .mov or .webm";
                return false;
            }
        }
        else if (name == "--wav") { if (!take(o.Wav)) return false; }
        else if (name == "--frames") { if (!take(o.FramesDir)) return false; }
        else if (name == "--raw-frames") { if (!take(o.RawFramesDir)) return false; }
        else if (name == "--trace") { if (!take(o.Trace)) return false; }
        else if (name == "--dir") { if (!take(o.Dir)) return false; }
        else if (name == "--part") {
            if (!take(o.Part)) return false;
            if (!show::IsPartName(o.Part)) {
                error = "unknown part '" + o.Part + "' (--list-parts lists them)";
                return false;
            }
        } else if (name == "--frame-range") {
            if (!take(v)) return false;
            if (!host::ParseFrameRange(v, o.Range)) {
                error = "--frame-range wants A-B, frame numbers from 1";
                return false;
            }
        } else if (name == "--rate") {
            if (!take(v)) return false;
            unsigned long rate;
            if (!ParseUnsigned(v, 10, 192000, rate) || rate < 8000) {
                error = "--rate wants a sample rate from 8000 to 192000";
                return false;
            }
            o.RateHz = uint32_t(rate);
        } else if (name == "--gus") {
            if (!take(v)) return false;
            if (!ParseGusSettings(v, o)) {
                error = "--gus wants PORT,DMA,DMA2,IRQ,IRQ2, e.g. 220,1,1,11,11";
                return false;
            }
            o.CardPresent = true;
        } else if (name == "--no-gus") o.CardPresent = false;
        else if (name == "--help") o.ShowHelp = true;
        else if (name == "--version") o.ShowVersion = true;
        else if (name == "--list-parts") o.ListParts = true;
        else {
            error = "unknown option " + name + " (--help lists them)";
            return false;
        }
    }
    return true;
}

std::string UsageText() {
    return "usage: kyv [options] [words]\n"
           "Runs the show in a window with sound; the words form the DOS command line\n"
           "(\"manual\" as the first word opens the sound-card dialogue).\n"
           "\n"
           "  --headless            no window and no sound device; runs as fast as it can\n"
           "  --video FILE          record a video: .y4m directly, .mp4/.mkv through ffmpeg with sound\n"
           "  --wav FILE            record the sound (16-bit stereo)\n"
           "  --rate N              sample rate of --wav and --video sound (default 44100)\n"
           "  --frames DIR          one 640x480 PNG per displayed frame\n"
           "  --raw-frames DIR      frame-NNNNNN.raw: 65536 window bytes, 768 DAC bytes, register 09h\n"
           "                        (in text mode the window bytes start with the 4000-byte text page)\n"
           "  --frame-range A-B     only frames A to B (numbered from 1) for --frames and --raw-frames\n"
           "  --trace FILE|-        CSV lines seconds,event,detail (parts, modes, jumps, exit)\n"
           "  --part NAME           start-up, music, that part only, then the ending\n"
           "  --list-parts          list the names of the show's parts\n"
           "  --dir DIR             the show's current directory (kyv.001, kyv.002)\n"
           "  --gus P,D,D2,I,I2     the card's port (hex), DMA, DMA2, IRQ, IRQ2 (default 220,1,1,11,11)\n"
           "  --no-gus              a machine without the sound card\n"
           "  --help, --version\n"
           "\n"
           "Keys in the window: Esc ends the show, F11 or Alt+Enter toggles full screen.\n"
           "The farewell screen stays in the window until a key or 5 seconds; a video and\n"
           "frame files end with 3 seconds of it.\n";
}

}  // namespace kyv
