#pragma once
// Makes an AVI file whole that its writer never closed (the program was
// killed, the power went), as the writers' own close would have: the chunks
// that reached the disk are kept, a chunk cut short at the end goes, and the
// sizes, frame counts, sound rate and indexes are rebuilt from the chunks: a
// standard index per stream and piece, the super indexes in the headers, and
// 'idx1' for an interleaved file of one piece.
//
// Lost frames keep their places. The one-file writer gives each an empty
// chunk, which stays; the per-scene writer lists them in its standard
// indexes only, so their places come from the indexes it had written into
// the movie data, and after the last of them from the DV frames' own time
// codes (a gap in them, where the recording time agrees, is a lost frame).
//
// The repair reads untrusted files: every size moves a position only after it
// is checked against the file. It knows every chunk the writers write; where
// it meets one it does not know, it changes nothing. It never makes a file
// worse: what it cuts or rewrites it first keeps in a journal, puts back when
// the result does not read back whole, and removes once it does. It touches
// no file that another holds the writers' lock on. No Qt.

#include <cstdint>
#include <string>

namespace th::riff {

enum class AviState {
    Whole,      // its pieces, headers and indexes agree with the file
    Unfinished, // an AVI whose sizes or indexes were never written
    Unreadable, // no AVI, or headers that cannot be read
};

struct AviCheck {
    AviState state = AviState::Unreadable;
    std::int64_t frames = 0; // video frames of a whole file, lost ones included
};
AviCheck CheckAvi(const std::string& path);

// True while a writer (of this or another process) holds the file's lock.
bool AviInUse(const std::string& path);

struct AviRepair {
    bool ok = false;         // the file is whole now
    bool inUse = false;      // a writer holds it: nothing was done
    std::int64_t frames = 0; // video frames it holds, lost ones included
    std::string error;       // why it could not be made whole (it is as it was)
};

// Rebuilds an unfinished file in place, keeping what it changes in `journal`
// until the result reads back whole.
AviRepair RepairAvi(const std::string& path, const std::string& journal);

// Puts a file back as it was before a repair that never finished (a journal
// that RepairAvi left behind). True when there was a whole journal and it was
// applied; the journal is removed either way once nothing is left to undo.
bool UndoAviRepair(const std::string& path, const std::string& journal);

} // namespace th::riff
