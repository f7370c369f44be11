#pragma once
// The marks by which a project knows its own capture files. A writer marks a
// file in the project's mark folder as soon as it has created it, before its
// first byte, naming the file and its identity on the disk (device and
// inode); the project removes the mark once its saved file list holds the
// file. A file is the project's only when it is listed or a mark names that
// very file: a file of the same name that another program made later is not.
// After a crash the marks are how the project finds what its writers left
// unfinished, wherever they wrote it. No Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace th::riff {

struct CaptureMark {
    std::string markPath;          // the mark's own file
    std::string file;              // the capture file it names (UTF-8)
    std::uint64_t device = 0, inode = 0; // 0: the identity was not taken
    // The file's state (FileStamp) when a repair of it failed and the user was
    // told; it is not tried again until the file changes.
    std::string said;
};

// Marks `path`, just created and open as `fd`, in `folder` (made when
// missing). False when the mark cannot be written; the capture goes on.
bool MarkCaptureFile(const std::string& folder, const std::string& path, int fd);
// Writes a mark as it stands (the project records a failed repair).
bool WriteCaptureMark(const std::string& folder, CaptureMark& mark);
// The marks in `folder`; unreadable ones are left out.
std::vector<CaptureMark> ReadCaptureMarks(const std::string& folder);
void RemoveCaptureMark(const CaptureMark& mark);
// Where the mark of `path` lies in `folder`, and beside it the repair's undo
// journal of that file.
std::string CaptureMarkPath(const std::string& folder, const std::string& path);
std::string RepairJournalPath(const std::string& folder, const std::string& path);
// Whether the file at mark.file is the one the mark was made for (true for
// a mark without an identity while the file exists).
bool MarkedFileIsThere(const CaptureMark& mark);
// Size and modification time of a file: what changes when anybody writes it.
std::optional<std::string> FileStamp(const std::string& path);

} // namespace th::riff
