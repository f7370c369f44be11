/*
 * Stores capture marks as small text files in a mark folder, one per capture file, named by the
 * 64-bit FNV-1a hash of the file's path in sixteen hex digits with a .mark suffix; a repair's undo
 * journal takes the same name with .undo. A mark is a heading line followed by key=value lines
 * (file, device, inode, and said when set), written to a .new file and renamed over the mark.
 * ReadCaptureMarks scans the folder, reads each file with a matching name and keeps only those
 * that Parse accepts. MarkedFileIsThere then compares the named file's device and inode with the
 * recorded ones.
 */
#include "platform/riff/CaptureMark.h"

#include "platform/riff/Riff.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace th::riff {

namespace {

// The first line of every mark; Parse refuses any file whose first line differs, so a stray file
// with a matching name is left out.
constexpr const char* kHeading = "TapeHarvest capture mark";

std::string HashName(const std::string& path)
{
    // Sixteen hex digits plus the terminator: %016llx always prints a 64-bit value as 16
    // characters, which ReadCaptureMarks relies on when it checks that a name is 21 characters
    // long.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Fnv1a(path.data(), path.size())));
    return text;
}

bool MakeFolder(const std::string& folder)
{
    // An existing folder counts as success. Only the last level is made, so a missing parent makes
    // this fail.
    return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

// Written beside and renamed over, so that a mark is whole or absent.
bool WriteWhole(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // A short write counts as failure and is not retried; the temporary is then removed, so no
    // half mark is left beside the real one.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    // The rename replaces an existing mark in one step within the file system, so a reader sees
    // the old mark or the new one.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string Text(const CaptureMark& mark)
{
    // Example: file /v/a.avi on device 2049, inode 12 gives the heading, then file=/v/a.avi,
    // device=2049 and inode=12, each line ending in a newline.
    std::string text = std::string(kHeading) + "\nfile=" + mark.file + "\ndevice=" + std::to_string(mark.device)
                       + "\ninode=" + std::to_string(mark.inode) + "\n";
    // An empty said is left out, and Parse then leaves the field empty.
    if (!mark.said.empty())
        text += "said=" + mark.said + "\n";
    return text;
}

std::optional<CaptureMark> Parse(const std::string& markPath, const std::string& text)
{
    CaptureMark mark;
    mark.markPath = markPath;
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // Every line must end with a newline, so a text whose last line has none is refused whole.
        if (end == std::string::npos)
            return std::nullopt; // cut short: no mark
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != kHeading)
                return std::nullopt;
            first = false;
            continue;
        }
        // Lines without '=' and unknown keys are skipped, and a repeated key overwrites the
        // earlier value. The value keeps everything after the first '=', so a path containing '='
        // comes back intact.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // stoull throws for a value that starts with no digits or does not fit in 64 bits, which
        // refuses the whole mark.
        try {
            if (key == "file")
                mark.file = value;
            else if (key == "device")
                mark.device = std::stoull(value);
            else if (key == "inode")
                mark.inode = std::stoull(value);
            else if (key == "said")
                mark.said = value;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // An empty text (first still true), a missing file key or a relative path gives no mark.
    // Absent device and inode stay 0, which MarkedFileIsThere reads as no identity.
    if (first || mark.file.empty() || mark.file.front() != '/')
        return std::nullopt;
    return mark;
}

} // namespace

std::string CaptureMarkPath(const std::string& folder, const std::string& path)
{
    return folder + "/" + HashName(path) + ".mark";
}

std::string RepairJournalPath(const std::string& folder, const std::string& path)
{
    return folder + "/" + HashName(path) + ".undo";
}

bool MarkCaptureFile(const std::string& folder, const std::string& path, int fd)
{
    struct stat st {};
    // The identity comes from the open descriptor rather than the path, so it is that of the file
    // just created even if the name changes meanwhile.
    if (folder.empty() || path.empty() || path.front() != '/' || ::fstat(fd, &st) != 0 || !MakeFolder(folder))
        return false;
    CaptureMark mark;
    mark.file = path;
    mark.device = std::uint64_t(st.st_dev);
    mark.inode = std::uint64_t(st.st_ino);
    return WriteCaptureMark(folder, mark);
}

bool WriteCaptureMark(const std::string& folder, CaptureMark& mark)
{
    if (!MakeFolder(folder))
        return false;
    // markPath is set on the caller's mark even when the write fails.
    mark.markPath = CaptureMarkPath(folder, mark.file);
    return WriteWhole(mark.markPath, Text(mark));
}

std::vector<CaptureMark> ReadCaptureMarks(const std::string& folder)
{
    std::vector<CaptureMark> marks;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return marks;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // Only names of 16 characters followed by .mark, the form CaptureMarkPath makes; .undo
        // journals and .new temporaries are skipped.
        if (name.size() != 21 || name.compare(16, 5, ".mark") != 0)
            continue;
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string text;
        char buffer[4096];
        ssize_t n = 0;
        // Reading stops once 64 KiB have been gathered (the last block may go up to 4 KiB over),
        // so a large file in the folder cannot take unbounded memory.
        while (text.size() < 65536 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, std::size_t(n));
        ::close(fd);
        if (auto mark = Parse(path, text))
            marks.push_back(std::move(*mark));
    }
    ::closedir(dir);
    return marks;
}

void RemoveCaptureMark(const CaptureMark& mark)
{
    if (!mark.markPath.empty())
        ::unlink(mark.markPath.c_str());
}

bool MarkedFileIsThere(const CaptureMark& mark)
{
    struct stat st {};
    // A missing file, or a path naming a directory or other non-regular file, is not there.
    if (::stat(mark.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // An inode of 0 means no identity was taken, so existence alone counts; otherwise device and
    // inode must both match, which refuses a same-named file made later.
    return mark.inode == 0 || (std::uint64_t(st.st_dev) == mark.device && std::uint64_t(st.st_ino) == mark.inode);
}

std::optional<std::string> FileStamp(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Nanoseconds are printed unpadded: 4096 bytes modified at 10 s and 5 ns gives 4096:10.5.
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

} // namespace th::riff
