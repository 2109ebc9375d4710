// The trace: one CSV line per event, "seconds,event,detail", the seconds in virtual time.
#pragma once
#include <string>
#include <string_view>

#include "host/core/output_file.h"
#include "host/core/output_writer.h"
#include "pc/outputs.h"

namespace host {

class TraceFile : public pc::TraceSink, public OutputWriter {
public:
    explicit TraceFile(const std::string& path);  // "-" = standard output
    // Without Finish, the file is dropped.
    ~TraceFile() override = default;
    bool Ok() const override { return Out.IsOpen() && !Out.Failed(); }
    const std::string& Error() const override { return Out.Error; }
    void OnTrace(pc::VTime time, std::string_view event, std::string_view detail) override;
    // Closes the file and puts it in place (flushes standard output); false when any line failed.
    bool Finish() override;
    void Discard() override { Out.Discard(); }

private:
    OutputFile Out;
    bool ToStdout = false;
};

}  // namespace host
