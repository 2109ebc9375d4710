// What every output file of a run answers to: whether it still holds, why not, and its end. A
// run that went well finishes them all, one that failed anywhere discards them all, so a file is
// replaced only by a complete one (see OutputFile).
#pragma once
#include <string>

namespace host {

class OutputWriter {
public:
    virtual ~OutputWriter() = default;
    // False once anything failed (opening, writing, closing); nothing more is written then.
    virtual bool Ok() const = 0;
    // "NAME: reason" of the first failure; empty while all is well.
    virtual const std::string& Error() const = 0;
    // Completes the output and puts it in place; false with Error set when that failed, the old
    // file then left as it was.
    virtual bool Finish() = 0;
    // Drops what was written; the old file stays.
    virtual void Discard() = 0;
};

}  // namespace host
