#include "host/core/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/core/stop_signals.h"

namespace host {

namespace {

// The temporary keeps the final name's extension, so a program that picks the format from the
// name (the video muxer) writes the right one: "show.mp4" is written as ".show.part-PID-N.mp4".
std::string TemporaryName(const std::filesystem::path& target) {
    static unsigned counter = 0;
    const std::string name = "." + target.stem().string() + ".part-" + std::to_string(getpid()) + "-" +
                             std::to_string(++counter) + target.extension().string();
    return (target.parent_path() / name).string();
}

// The file a link names, through every link on the way (a relative one from its own folder),
// whether or not that file exists yet.
std::filesystem::path FollowLinks(std::filesystem::path path) {
    constexpr int kMostLinks = 40;  // as the system's own limit on a path's links
    for (int i = 0; i < kMostLinks; ++i) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) break;
        const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

// The process id in a name that starts with `prefix` and goes on "PID-", or 0.
pid_t RunOf(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    constexpr size_t kMostDigits = 9;
    size_t at = prefix.size();
    pid_t pid = 0;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - prefix.size() < kMostDigits)
        pid = pid * 10 + (name[at++] - '0');
    return at > prefix.size() && at < name.size() && name[at] == '-' ? pid : 0;
}

bool RunHasEnded(pid_t pid) { return pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

void RemoveTemporariesOfEndedRuns(const std::filesystem::path& dir, const std::string& prefix,
                                  const std::vector<std::string>& endings) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
        const std::string name = entry.path().filename().string();
        const pid_t pid = RunOf(name, prefix);
        if (pid == 0) continue;
        // what follows the process id: "-N" and one of the endings
        const size_t at = name.find('-', prefix.size()) + 1;
        const size_t digits = name.find_first_not_of("0123456789", at);
        if (digits == std::string::npos || digits == at) continue;
        const std::string rest = name.substr(digits);
        bool known = false;
        for (const std::string& e : endings) known = known || rest == e;
        std::error_code typeError;
        if (!known || !entry.is_regular_file(typeError) || entry.is_symlink(typeError)) continue;
        if (RunHasEnded(pid)) std::filesystem::remove(entry.path(), typeError);
    }
}

std::string FileError(const std::string& path, int error) { return path + ": " + std::strerror(error); }

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

OutputFile::~OutputFile() {
    if (Stream || !TempPath.empty()) Discard();
}

void OutputFile::Fail(int error) {
    if (Error.empty()) Error = FileError(IsStdout ? "standard output" : FinalPath, error ? error : EIO);
}

bool OutputFile::Flush() {
    if (!Stream || Failed()) return false;
    errno = 0;
    if (std::fflush(Stream) != 0 || std::ferror(Stream)) Fail(errno);
    return !Failed();
}

bool OutputFile::Open(const std::string& path) {
    if (Stream) Discard();
    FinalPath = path;
    TargetPath.clear();
    TempPath.clear();
    Error.clear();
    Direct = IsStdout = false;
    if (path == "-") {
        Direct = IsStdout = true;
        Stream = stdout;
        TempPath = path;
        return true;
    }
    if (path.empty()) {
        Fail(ENOENT);
        return false;
    }
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        Fail(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        Direct = true;
        TempPath = path;
        Stream = std::fopen(path.c_str(), "wb");
        if (!Stream) Fail(errno);
        return Stream != nullptr;
    }
    // A file that may not be written is not replaced either.
    if (exists && access(path.c_str(), W_OK) != 0) {
        Fail(errno);
        return false;
    }
    std::filesystem::path target(path);
    struct stat link {};
    // A link, even one whose file is not there yet, is written through to its file.
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) target = FollowLinks(target);
    TargetPath = target.string();
    // What runs killed outright (no chance to clean up) left of this output goes first.
    const std::string ext = target.extension().string();
    RemoveTemporariesOfEndedRuns(target.parent_path(), "." + target.stem().string() + ".part-",
                                 {ext, ext + kVideoScratch, ext + kSoundScratch});
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        TempPath = TemporaryName(target);
        fd = open(TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        Fail(errno);
        TempPath.clear();
        return false;
    }
    // A file replaced keeps its permissions.
    if (exists) fchmod(fd, st.st_mode & 07777);
    Stream = fdopen(fd, "wb");
    if (!Stream) {
        Fail(errno);
        close(fd);
        unlink(TempPath.c_str());
        TempPath.clear();
        return false;
    }
    // Whole-file outputs come in small blocks (a WAV's are about 1 KB): a larger buffer than
    // stdio's 4 KB makes a sixteenth of the system calls.
    constexpr size_t kBuffer = 64 * 1024;
    if (!Buffer) Buffer = std::make_unique<char[]>(kBuffer);
    std::setvbuf(Stream, Buffer.get(), _IOFBF, kBuffer);
    TemporarySlot = RegisterTemporary(TempPath.c_str());
    return true;
}

bool OutputFile::Write(const void* data, size_t size) {
    if (!Stream || Failed()) return false;
    if (size == 0) return true;
    errno = 0;
    if (std::fwrite(data, 1, size, Stream) != size) {
        Fail(errno);
        return false;
    }
    return true;
}

void OutputFile::CloseStream() {
    if (!Stream) return;
    errno = 0;
    const bool flushed = std::fflush(Stream) == 0;
    const int flushError = errno;
    const bool clean = !std::ferror(Stream);
    if (!flushed || !clean) Fail(flushError);
    if (IsStdout) {
        std::clearerr(Stream);
    } else {
        errno = 0;
        if (std::fclose(Stream) != 0) Fail(errno);
    }
    Stream = nullptr;
}

bool OutputFile::Commit() {
    if (!Stream) {
        if (Error.empty()) Fail(EBADF);
        return false;
    }
    CloseStream();
    if (!Direct) {
        if (!Failed() && std::rename(TempPath.c_str(), TargetPath.c_str()) != 0) Fail(errno);
        if (Failed()) unlink(TempPath.c_str());
        UnregisterTemporary(TemporarySlot);
        TemporarySlot = -1;
    }
    TempPath.clear();
    return !Failed();
}

void OutputFile::Discard() {
    const std::string kept = Error;
    CloseStream();
    Error = kept;  // a discarded file's close is nobody's concern
    if (!Direct && !TempPath.empty()) {
        unlink(TempPath.c_str());
        UnregisterTemporary(TemporarySlot);
        TemporarySlot = -1;
    }
    TempPath.clear();
}

}  // namespace host
