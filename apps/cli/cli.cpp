#include "cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "gus/gus.h"

namespace cli {

namespace {

std::string Shown(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Digits, after a sign; with `fraction`, one point among them.
bool DecimalText(const std::string& text, bool fraction) {
    size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') digits = true;
        else if (c == '.' && fraction && !point) point = true;
        else return false;
    }
    return digits;
}

bool WholeNumber(const std::string& text, int base, long long& value) {
    if (text.empty() || text.size() > 18 || (base == 10 && !DecimalText(text, false))) return false;
    if (std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, base);
    return errno == 0 && *end == 0;
}

// CLI11 says "The following argument was not expected: --bogus"; we name it shorter.
std::string ExtrasLine(const std::string& what) {
    const size_t colon = what.find(": ");
    std::string rest = colon == std::string::npos ? what : what.substr(colon + 2);
    const size_t space = rest.find(' ');
    const std::string first = rest.substr(0, space);
    if (!first.empty() && first[0] == '-') return "unknown option " + first;
    return "unexpected argument " + first;
}

// "-o, --wav FILE" as manual pages write option names, rather than "-o,--wav".
class Formatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* opt, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(opt, positional);
        for (size_t at = name.find(','); at != std::string::npos; at = name.find(',', at + 2)) name.insert(at + 1, " ");
        return name;
    }
};

}  // namespace

void AddStandardFlags(CLI::App& app, const std::string& versionLine) {
    app.formatter(std::make_shared<Formatter>());
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("-V,--version", versionLine + "\n" + kLicenceLines, "print the version and exit");
}

ParseEnd Parse(CLI::App& app, const std::vector<std::string>& args) {
    ParseEnd end;
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    try {
        app.parse(reversed);
        end.Run = true;
    } catch (const CLI::CallForHelp&) {
        end.Out = app.help();
    } catch (const CLI::CallForVersion& e) {
        end.Out = std::string(e.what()) + "\n";
    } catch (const CLI::ExtrasError& e) {
        end.ExitCode = kUsageError;
        end.Error = ExtrasLine(e.what()) + " (--help lists the options)";
    } catch (const CLI::ArgumentMismatch& e) {
        end.ExitCode = kUsageError;
        const std::string what = e.what();
        const size_t colon = what.find(':');
        end.Error = (colon == std::string::npos ? what : what.substr(0, colon)) + " needs a value";
    } catch (const CLI::ParseError& e) {
        end.ExitCode = kUsageError;
        end.Error = e.what();
    }
    return end;
}

std::string Shown(const std::string& text) {
    constexpr size_t kMostShown = 40;
    if (text.size() <= kMostShown) return text;
    std::string shown;
    shown.reserve(kMostShown + 3);
    shown.append(text, 0, kMostShown).append("...");
    return shown;
}

CLI::Validator Number(double min, double max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            char* end = nullptr;
            const double v = text.empty() || !DecimalText(text, true) ? 0 : std::strtod(text.c_str(), &end);
            if (!end || *end != 0 || !std::isfinite(v) || v < min || v > max)
                return Shown(text) + " is not a number from " + Shown(min) + " to " + Shown(max);
            return {};
        },
        "");
}

CLI::Validator Whole(long long min, long long max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            long long v = 0;
            if (!WholeNumber(text, 10, v) || v < min || v > max)
                return Shown(text) + " is not a whole number from " + std::to_string(min) + " to " + std::to_string(max);
            return {};
        },
        "");
}

CLI::Validator Name() {
    return CLI::Validator([](std::string& text) -> std::string { return text.empty() ? "the name is empty" : ""; }, "");
}

bool ParseCardSetting(const std::string& text, pc::CardSettings& card) {
    std::vector<std::string> fields;
    std::stringstream in(text);
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    if (fields.size() != 5 || text.back() == ',') return false;
    long long port = 0, v[4] = {};
    if (!WholeNumber(fields[0], 16, port) || port < 0x210 || port > 0x260 || (port & 0x0F) != 0) return false;
    for (int i = 0; i < 4; ++i) {
        if (!WholeNumber(fields[i + 1], 10, v[i]) || v[i] < 0 || v[i] > 15) return false;
    }
    // A channel or line the card's latches have no code for would leave it deaf.
    if (pc::Gf1DmaLatchCode(uint16_t(v[0])) == 0 || pc::Gf1DmaLatchCode(uint16_t(v[1])) == 0) return false;
    if (pc::Gf1IrqLatchCode(uint16_t(v[2])) == 0 || pc::Gf1IrqLatchCode(uint16_t(v[3])) == 0) return false;
    card.Port = uint16_t(port);
    card.Dma = uint8_t(v[0]);
    card.Dma2 = uint8_t(v[1]);
    card.Irq = uint8_t(v[2]);
    card.Irq2 = uint8_t(v[3]);
    return true;
}

bool ParseChannelList(const std::string& text, unsigned highest, uint32_t& channels) {
    uint32_t bits = 0;
    std::stringstream in(text);
    std::string item;
    bool any = false;
    while (std::getline(in, item, ',')) {
        const size_t dash = item.find('-');
        long long first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!WholeNumber(item, 10, first)) return false;
            last = first;
        } else if (!WholeNumber(item.substr(0, dash), 10, first) || !WholeNumber(item.substr(dash + 1), 10, last)) {
            return false;
        }
        if (first < 1 || last > highest || first > last) return false;
        for (long long c = first; c <= last; ++c) bits |= uint32_t(1) << (c - 1);
        any = true;
    }
    if (!any || text.back() == ',') return false;
    channels = bits;
    return true;
}

}  // namespace cli
