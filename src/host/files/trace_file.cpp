#include "host/files/trace_file.h"

#include <algorithm>
#include <cstdio>

namespace host {

TraceFile::TraceFile(const std::string& path) : ToStdout(path == "-") { Out.Open(path); }

bool TraceFile::Finish() {
    if (!Out.IsOpen()) return false;
    return Out.Commit();
}

void TraceFile::OnTrace(pc::VTime time, std::string_view event, std::string_view detail) {
    if (!Ok()) return;
    char seconds[32];
    const int n = std::snprintf(seconds, sizeof seconds, "%.3f,", double(time) / double(pc::kNanosPerSecond));
    std::string line(seconds, size_t(std::max(n, 0)));
    line.append(event).append(",").append(detail).append("\n");
    // Standard output goes line by line, for whoever reads it as the show runs.
    if (Out.Write(line.data(), line.size()) && ToStdout) Out.Flush();
}

}  // namespace host
