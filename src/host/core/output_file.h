// Output files that never leave a broken file under their name. An OutputFile writes to a
// temporary name in the folder of its final name and renames it into place on Commit; Discard,
// or destruction without Commit, removes the temporary, so a failed or abandoned output leaves
// whatever was there before. "-" is standard output; a name that is a device, a pipe or a
// socket (/dev/null, /dev/full, a FIFO) is written directly, since renaming onto it would
// replace the device node. A symbolic link is followed: the file it names is replaced (or made,
// when it is not there yet), the link stays. Temporaries that killed runs left of the same
// output are removed on Open. Failures are one line naming the file: "out.wav: No space left on device".
#pragma once
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace host {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary (or opens the device, or takes standard output). False with Error set.
    bool Open(const std::string& path);
    bool IsOpen() const { return Stream != nullptr; }
    // The stream to write to; whatever fails on it is found again by Commit.
    std::FILE* File() const { return Stream; }
    // Writes all of `size` bytes; false (and Error set, once) when they did not all go out.
    bool Write(const void* data, size_t size);
    // Hands what the stream holds on (for standard output and pipes, line by line); false with
    // Error set when that failed.
    bool Flush();
    // Flushes and closes the stream and renames the temporary to the final name. False with
    // Error set when anything written failed, or the close or the rename did; the temporary is
    // then removed and the final name left as it was.
    bool Commit();
    // Closes and removes the temporary, leaving the final name as it was.
    void Discard();
    bool Failed() const { return !Error.empty(); }

    const std::string& Path() const { return FinalPath; }
    // The name being written until Commit (the final name itself for devices and standard output).
    const std::string& WritingPath() const { return TempPath; }
    // "NAME: reason" of the first failure ("standard output: ..." for "-"); empty while all is well.
    std::string Error;

private:
    void Fail(int error);
    void CloseStream();
    std::FILE* Stream = nullptr;
    std::unique_ptr<char[]> Buffer;  // the stream's, for a file of our own
    bool Direct = false;     // a device or standard output: no temporary, no rename
    bool IsStdout = false;
    std::string FinalPath;   // as given, for messages
    std::string TargetPath;  // the file Commit replaces (a link followed)
    std::string TempPath;
    int TemporarySlot = -1;  // where a forced exit finds the temporary to remove
};

// The scratch files of a video through ffmpeg, named after its temporary (see VideoWriter).
constexpr const char* kVideoScratch = ".video.mkv";
constexpr const char* kSoundScratch = ".audio.m4a";

// Removes the files in `dir` named PREFIX + PID + "-" + N + one of `endings` whose process has
// ended: temporaries that a run killed outright (SIGKILL) could not remove. Those of running
// processes, this one's included, stay.
void RemoveTemporariesOfEndedRuns(const std::filesystem::path& dir, const std::string& prefix,
                                  const std::vector<std::string>& endings);

// "NAME: reason" for an errno value.
std::string FileError(const std::string& path, int error);

// True when both names exist and are the same file (device and inode), however they are spelt
// (links, "./", another folder's way round).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace host
