// Reads the scene descriptions: one "key values" line each, "#" to the end of a line a comment.
#include <fstream>
#include <map>
#include <sstream>

#include "glyphgen.h"

namespace glyphgen {

namespace {

// Holds the split lines and the first error met. The getters don't report failure to their caller;
// later errors never replace the first, so ReadScenes can run through all the keys and test Error
// once at the end.
struct Reader {
    // A multimap because "sphere" may occur many times; lines with equal keys keep their file
    // order.
    std::multimap<std::string, std::vector<std::string>> Lines;
    std::string Error;

    const std::vector<std::string>* Find(const std::string& key) {
        auto it = Lines.find(key);
        if (it == Lines.end()) {
            if (Error.empty()) Error = "missing " + key;
            return nullptr;
        }
        return &it->second;
    }
    // Words beyond the requested count are ignored. On failure, numbers converted before the bad
    // word have already been written to out.
    bool Numbers(const std::vector<std::string>& words, size_t from, size_t count, double* out,
                 const std::string& key) {
        if (words.size() < from + count) {
            if (Error.empty()) Error = key + " needs " + std::to_string(count) + " numbers";
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            try {
                size_t used = 0;
                out[i] = std::stod(words[from + i], &used);
                // std::stod accepts a numeric prefix: "12abc" yields 12 with used at 2 of 5
                // characters. Throwing here sends that case to the same handler as words that
                // don't convert or are out of range.
                if (used != words[from + i].size()) throw std::invalid_argument("trailing");
            } catch (const std::exception&) {
                if (Error.empty()) Error = key + ": not a number: " + words[from + i];
                return false;
            }
        }
        return true;
    }
    void Get(const std::string& key, size_t count, double* out) {
        if (const auto* w = Find(key)) Numbers(*w, 0, count, out, key);
    }
    void Get(const std::string& key, Vec& v) { Get(key, 3, v.data()); }
    void Get(const std::string& key, double& v) { Get(key, 1, &v); }
    // Values were split at white space, so a text containing a space arrives as several words and
    // is rejected, as is an empty one.
    void Get(const std::string& key, std::string& v) {
        if (const auto* w = Find(key)) {
            if (w->size() == 1) v = (*w)[0];
            else if (Error.empty()) Error = key + " needs one word";
        }
    }
    void Get(const std::string& key, Camera3& c) {
        // Zeroed so that a missing or malformed line leaves defined values in the camera.
        double n[7] = {};
        Get(key, 7, n);
        c.Eye = {n[0], n[1], n[2]};
        c.Target = {n[3], n[4], n[5]};
        c.FovDeg = n[6];
    }
};

}  // namespace

bool ReadScenes(const std::string& path, Scenes& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    Reader r;
    std::string line;
    while (std::getline(in, line)) {
        // Without a "#", find returns npos and substr keeps the whole line. A value therefore
        // can't contain that character.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string key, word;
        // Blank lines and lines holding only a comment have no key.
        if (!(words >> key)) continue;
        std::vector<std::string> values;
        while (words >> word) values.push_back(word);
        r.Lines.insert({key, values});
    }
    // Clears earlier content, so spheres aren't appended to an old list. If the file can't be
    // opened, out is left as it was.
    out = {};
    double star[4] = {}, nameLine[3] = {}, tagLine[3] = {};
    r.Get("logo.star", 4, star);
    out.StarX = star[0];
    out.StarY = star[1];
    out.StarOuter = star[2];
    out.StarInnerShare = star[3];
    r.Get("logo.name", out.Name);
    r.Get("logo.name-line", 3, nameLine);
    out.NameTop = nameLine[0];
    out.NameCell = nameLine[1];
    out.NameGap = nameLine[2];
    r.Get("logo.tagline", out.Tagline);
    r.Get("logo.tagline-line", 3, tagLine);
    out.TaglineTop = tagLine[0];
    out.TaglineCell = tagLine[1];
    out.TaglineGap = tagLine[2];

    r.Get("spheres.camera", out.SpheresCamera);
    r.Get("spheres.sun", out.Sun);
    auto [first, last] = r.Lines.equal_range("sphere");
    for (auto it = first; it != last; ++it) {
        double n[11] = {};
        // Stops at the first malformed sphere; those before it stay in the list, but the recorded
        // error makes the whole read fail.
        if (!r.Numbers(it->second, 0, 11, n, "sphere")) break;
        out.Spheres.push_back({{n[0], n[1], n[2]}, n[3], {n[4], n[5], n[6]}, {n[7], n[8], n[9]}, n[10]});
    }
    // An earlier error takes precedence over this message.
    if (out.Spheres.empty() && r.Error.empty()) r.Error = "no sphere";

    r.Get("planet.camera", out.PlanetCamera);
    r.Get("planet.centre", out.PlanetCentre);
    r.Get("planet.radius", out.PlanetRadius);
    r.Get("planet.ring-normal", out.RingNormal);
    double ring[2] = {}, moon[4] = {}, stars = 0;
    r.Get("planet.ring", 2, ring);
    out.RingInner = ring[0];
    out.RingOuter = ring[1];
    r.Get("planet.moon", 4, moon);
    out.MoonCentre = {moon[0], moon[1], moon[2]};
    out.MoonRadius = moon[3];
    r.Get("planet.light", out.Light);
    r.Get("planet.stars", stars);
    // The count is read as a double like other numbers and truncated towards zero, so 300.7 gives
    // 300.
    out.Stars = int(stars);
    // Success empties the caller's error string. On failure out may be partly filled, so it is
    // meaningful only when true is returned.
    error = r.Error;
    return error.empty();
}

}  // namespace glyphgen
