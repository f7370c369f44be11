/*
 * Repairs an AVI file whose writing was cut short, and can undo the repair. RepairAvi reads the
 * first piece's headers (ReadLayout) and walks the movie data chunk by chunk (ScanMovie). MakePlan
 * then keeps the file up to its last whole movie chunk, adds places for lost video frames taken
 * from written standard indexes and DV time codes, and decides every byte to write: standard
 * indexes, an optional 'idx1', list sizes, super indexes, stream lengths and frame counts.
 * WriteJournal saves every byte the plan overwrites or cuts before the file is touched. The result
 * is checked by Check, and the journal puts the file back when the check fails or when
 * UndoAviRepair is called.
 */
#include "platform/riff/AviRepair.h"

#include "platform/dv/DifFrame.h"
#include "platform/riff/OpenDmlIndex.h"
#include "platform/riff/Riff.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace th::riff {

namespace {

// Set in the main header's flags only when the repair writes an 'idx1'.
constexpr std::uint32_t kAviHasIndex = 0x10;       // AVIF_HASINDEX
// Files with this flag take lost frames from their indexes alone, never from time codes. Only such
// a file, of one piece and with no lost frames, gets an 'idx1'.
constexpr std::uint32_t kAviIsInterleaved = 0x100; // AVIF_ISINTERLEAVED: the one-file writer's files
// Each 'idx1' entry the repair writes carries this flag.
constexpr std::uint32_t kIdx1KeyFrame = 0x10;      // AVIIF_KEYFRAME
// The flag bit in a standard index entry's size field. It is masked off when sizes are compared,
// and it is the whole size field of a lost frame's entry.
constexpr std::uint32_t kNotKeyFrame = odml::kNotKeyFrame;
// A header with more stream lists fails ReadLayout. Stream numbers in chunk ids are two digits, so
// 0 to 99 covers every number they can hold.
constexpr std::size_t kMaxStreams = 100;
// A kill cuts short at most the writes still under way: more than this behind
// the last whole chunk (and not zeros) is damage, which the repair leaves alone.
constexpr std::int64_t kMaxCutShort = std::int64_t(4) << 20;
// Larger chunks are no DV frame: their time codes are not read.
constexpr std::uint32_t kMaxDvFrame = 300000;
// A gap in the time codes is a loss only where the recording time agrees
// with it, up to this many seconds (as the writers take a gap of more than
// ten minutes for a new start); frames without a recording time allow less.
constexpr std::int64_t kMaxLostSeconds = 600;
// For example, at 25 frames per second an undated gap may be at most 250 frames.
constexpr std::int64_t kMaxLostUndatedSeconds = 10;
// The time-code step may differ from the recording seconds times the rate by this many seconds of
// frames: 50 frames at 25 per second.
constexpr std::int64_t kRecordingTimeSlackSeconds = 2;

// Owns one descriptor, opened close-on-exec and closed when the object goes. It reads and writes
// at explicit positions with pread and pwrite, so no call depends on a shared file offset. It
// cannot be copied, so the descriptor is closed once.
class Fd {
public:
    // A failed open leaves fd_ negative. ok() reports that, and every other call then fails at the
    // system call.
    Fd(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool ok() const { return fd_ >= 0; }
    std::int64_t size() const
    {
        struct stat st {};
        // -1 when fstat fails. Callers reject any size under 12, which includes -1.
        return ::fstat(fd_, &st) == 0 ? std::int64_t(st.st_size) : -1;
    }
    bool read(std::int64_t pos, void* data, std::size_t n) const
    {
        return whole(pos, static_cast<std::uint8_t*>(data), n, [this](auto... a) { return ::pread(fd_, a...); });
    }
    bool write(std::int64_t pos, const void* data, std::size_t n) const
    {
        return whole(pos, static_cast<const std::uint8_t*>(data), n, [this](auto... a) { return ::pwrite(fd_, a...); });
    }
    bool truncate(std::int64_t pos) const { return ::ftruncate(fd_, pos) == 0; }
    bool sync() const { return ::fsync(fd_) == 0; }
    // The writers' lock: false while another holds it.
    bool lock() const { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

private:
    // All n bytes, in as many calls as it takes.
    template <class Byte, class Call>
    static bool whole(std::int64_t pos, Byte* p, std::size_t n, Call call)
    {
        // The transfer may come in parts. A return of 0 (end of file for a read) counts as
        // failure, as does any error.
        while (n > 0) {
            const ssize_t r = call(p, n, pos);
            if (r <= 0)
                return false;
            p += r;
            pos += r;
            n -= std::size_t(r);
        }
        return true;
    }

    int fd_;
};

// A chunk header as read from the file. next() adds the pad byte that keeps chunks on even
// positions: a chunk at 100 of size 5 has data at 108, ends at 113 and is followed at 114.
struct Chunk {
    std::int64_t pos = 0;
    std::uint32_t id = 0, size = 0;
    std::uint32_t type = 0; // of a 'RIFF' or 'LIST' whose type lies before the limit
    std::int64_t data() const { return pos + 8; }
    std::int64_t end() const { return pos + 8 + std::int64_t(size); }
    std::int64_t next() const { return end() + (size & 1); }
};

bool IsList(std::uint32_t id)
{
    return id == FourCC("RIFF") || id == FourCC("LIST");
}

// The chunk header at pos, when its 8 bytes lie before `limit`.
bool ReadChunk(const Fd& f, std::int64_t pos, std::int64_t limit, Chunk& c)
{
    // 8 bytes of header, then 4 for the type of a list.
    std::uint8_t b[12];
    if (pos < 0 || pos + 8 > limit || !f.read(pos, b, 8))
        return false;
    c.pos = pos;
    c.id = Get32(b);
    c.size = Get32(b + 4);
    c.type = 0;
    // When the type would lie at or past the limit, it stays 0, so no list type compares equal to
    // it.
    if (IsList(c.id) && pos + 12 <= limit && f.read(pos + 8, b + 8, 4))
        c.type = Get32(b + 8);
    return true;
}

// 0 when the read fails, which a caller cannot tell from a stored zero.
std::uint32_t Read32(const Fd& f, std::int64_t pos)
{
    std::uint8_t b[4] = {};
    return f.read(pos, b, 4) ? Get32(b) : 0;
}

// Where a stream list's header chunks lie; -1 means the chunk was not found.
struct Stream {
    std::uint32_t type = 0; // strh fccType
    std::int64_t strh = -1, strf = -1, indx = -1; // data positions
    std::uint32_t strhSize = 0, strfSize = 0, indxSize = 0;
    // The 'iavs' interleaved DV stream counts as video.
    bool video() const { return type == FourCC("vids") || type == FourCC("iavs"); }
    bool audio() const { return type == FourCC("auds"); }
};

struct Layout {
    std::int64_t avih = -1, dmlh = -1; // data positions
    std::uint32_t flags = 0;           // avih dwFlags
    std::vector<Stream> streams;
    std::int64_t movi = -1; // the first 'LIST' 'movi'
    int video = -1;         // the first video stream
};

// Calls `each` for every chunk inside a list, each checked to lie within it.
template <class Each>
bool ForEachInList(const Fd& f, const Chunk& list, Each each)
{
    // Children start after the list's 12 header bytes (id, size, type). Fewer than 8 trailing
    // bytes are ignored. A child that runs past the list, a list child too small for its type, or
    // a callback returning false ends the walk with false.
    const std::int64_t end = list.end();
    for (std::int64_t p = list.pos + 12; p + 8 <= end;) {
        Chunk c;
        if (!ReadChunk(f, p, end, c) || c.end() > end || (IsList(c.id) && c.size < 4))
            return false;
        if (!each(c))
            return false;
        p = c.next();
    }
    return true;
}

bool ReadStreamList(const Fd& f, const Chunk& strl, Layout& out)
{
    Stream s;
    const bool read = ForEachInList(f, strl, [&](const Chunk& c) {
        // At least 36 bytes, since the repair later writes dwLength at offset 32.
        if (c.id == FourCC("strh") && c.size >= 36) {
            s.strh = c.data();
            s.strhSize = c.size;
            // fccType is the first field of 'strh'.
            s.type = Read32(f, c.data());
        } else if (c.id == FourCC("strf")) {
            s.strf = c.data();
            s.strfSize = c.size;
        } else if (c.id == FourCC("indx") && c.size >= odml::kSuperIndexHeaderBytes) {
            s.indx = c.data();
            s.indxSize = c.size;
        }
        return true;
    });
    // A stream list without a usable 'strh' fails the whole layout, as does a stream past the
    // hundredth.
    if (!read || s.strh < 0 || out.streams.size() >= kMaxStreams)
        return false;
    out.streams.push_back(s);
    return true;
}

bool ReadHeaderList(const Fd& f, const Chunk& hdrl, Layout& out)
{
    return ForEachInList(f, hdrl, [&](const Chunk& c) {
        // At least 56 bytes. Its flags at offset 12 and its total frames at offset 16 are
        // rewritten by MakePlan.
        if (c.id == FourCC("avih") && c.size >= 56) {
            out.avih = c.data();
            out.flags = Read32(f, c.data() + 12);
        } else if (c.id == FourCC("LIST") && c.type == FourCC("strl")) {
            return ReadStreamList(f, c, out);
        } else if (c.id == FourCC("LIST") && c.type == FourCC("odml")) {
            // The first dword of 'dmlh' is where MakePlan writes the total frames of all pieces.
            return ForEachInList(f, c, [&](const Chunk& d) {
                if (d.id == FourCC("dmlh") && d.size >= 4)
                    out.dmlh = d.data();
                return true;
            });
        }
        return true;
    });
}

// The headers of the first piece, up to its movie list, whose size may be
// provisional.
bool ReadLayout(const Fd& f, std::int64_t fileSize, Layout& out)
{
    Chunk riff;
    if (!ReadChunk(f, 0, fileSize, riff) || riff.id != FourCC("RIFF") || riff.type != FourCC("AVI "))
        return false;
    // Walks the top-level chunks of the first RIFF until its movie list. Every chunk before the
    // movie list must lie wholly in the file.
    for (std::int64_t pos = 12;;) {
        Chunk c;
        if (!ReadChunk(f, pos, fileSize, c))
            return false;
        // Its size may be the provisional one of an unfinished file.
        if (c.id == FourCC("LIST") && c.type == FourCC("movi")) {
            out.movi = pos;
            break;
        }
        if (c.end() > fileSize || (IsList(c.id) && c.size < 4))
            return false;
        if (c.id == FourCC("LIST") && c.type == FourCC("hdrl") && !ReadHeaderList(f, c, out))
            return false;
        pos = c.next();
    }
    // The first video stream is the one whose frames are counted and checked.
    for (std::size_t i = 0; i < out.streams.size() && out.video < 0; ++i)
        if (out.streams[i].video())
            out.video = int(i);
    // Without a main header and a video stream, the repair gives up with damaged headers.
    return out.avih >= 0 && out.video >= 0;
}

// The stream of a movie chunk: '##dc', '##db', '##wb', '##pc', and the
// per-scene writer's type-1 video '##__'; -1 for any other id.
int MovieStream(std::uint32_t id)
{
    // The id's bytes are little-endian, so byte 0 is the first character: '01wb' gives stream 1.
    const auto c = [&](int i) { return char((id >> (8 * i)) & 0xFF); };
    if (c(0) < '0' || c(0) > '9' || c(1) < '0' || c(1) > '9')
        return -1;
    const std::string kind{c(2), c(3)};
    if (kind != "dc" && kind != "db" && kind != "wb" && kind != "pc" && kind != "__")
        return -1;
    return (c(0) - '0') * 10 + (c(1) - '0');
}

// The stream of a standard index chunk 'ix##'; -1 for any other id.
int IndexStream(std::uint32_t id)
{
    // 'ix03' gives stream 3.
    const auto c = [&](int i) { return char((id >> (8 * i)) & 0xFF); };
    if (c(0) != 'i' || c(1) != 'x' || c(2) < '0' || c(2) > '9' || c(3) < '0' || c(3) > '9')
        return -1;
    return (c(2) - '0') * 10 + (c(3) - '0');
}

std::uint32_t IndexId(std::uint32_t chunkId)
{
    // Takes the two digits of the chunk id, so '00dc' gives 'ix00'.
    return FourCC('i', 'x', char(chunkId & 0xFF), char((chunkId >> 8) & 0xFF));
}

bool AllZero(const Fd& f, std::int64_t from, std::int64_t to)
{
    // Reads 64 KiB at a time. A failed read counts as not all zero, and an empty range counts as
    // all zero.
    std::vector<std::uint8_t> b(65536);
    for (std::int64_t p = from; p < to;) {
        const std::size_t n = std::size_t(std::min<std::int64_t>(to - p, std::int64_t(b.size())));
        if (!f.read(p, b.data(), n))
            return false;
        if (std::any_of(b.begin(), b.begin() + std::ptrdiff_t(n), [](std::uint8_t v) { return v != 0; }))
            return false;
        p += std::int64_t(n);
    }
    return true;
}

// --- The movie data ----------------------------------------------------------------------

struct Slot {
    std::int64_t pos = -1; // of the chunk header; -1 for a lost frame's place
    std::uint32_t size = 0;
    std::uint32_t id = 0;
    // Index into Scan::pieces.
    std::size_t piece = 0;
};

// One RIFF piece: the first 'AVI ' or a following 'AVIX'.
struct Piece {
    std::int64_t riff = 0, movi = 0; // their headers
    std::int64_t idx1 = -1;          // an 'idx1' behind its movie list
};

struct Scan {
    std::vector<Piece> pieces;
    std::vector<std::vector<Slot>> chunks; // per stream, in file order
    std::vector<Chunk> indexes;            // standard indexes found among the chunks
    std::int64_t end = 0;                  // of the whole chunks kept
    std::string error;
};

// Walks from just after the first movie list's header to the end of the file, without trusting any
// list's size. An 'AVIX' piece is entered by skipping its RIFF and movie-list headers, and a 'rec
// ' list by skipping its 12 bytes. Stream chunks, standard indexes and each piece's first 'idx1'
// are recorded; 'JUNK' is stepped over.
bool ScanMovie(const Fd& f, std::int64_t fileSize, const Layout& layout, Scan& s)
{
    const std::size_t streams = layout.streams.size();
    s.pieces.push_back({0, layout.movi, -1});
    s.chunks.assign(streams, {});
    // The writes ended here: a chunk cut short, or what a power loss leaves.
    const auto endsAt = [&](std::int64_t pos) {
        // A tail is taken as the end of the writes when at most 4 MiB remain, or when all of it is
        // zeros. For example, a broken header 1 MiB before the end is accepted.
        if (fileSize - pos <= kMaxCutShort || AllZero(f, pos, fileSize)) {
            s.end = pos;
            return true;
        }
        s.error = "it is damaged within its movie data";
        return false;
    };
    const auto unknownAt = [&](std::int64_t pos) {
        // Content it does not know is accepted only when everything after it is zeros.
        if (AllZero(f, pos, fileSize)) {
            s.end = pos;
            return true;
        }
        s.error = "it holds data that TapeHarvest does not write";
        return false;
    };
    std::int64_t pos = layout.movi + 12;
    // Not even the movie list's header is whole.
    if (pos > fileSize)
        return endsAt(layout.movi);
    while (pos < fileSize) {
        Chunk c;
        if (!ReadChunk(f, pos, fileSize, c))
            return endsAt(pos);
        if (c.id == FourCC("RIFF")) {
            Chunk movi;
            // An 'AVIX' piece needs 24 bytes: its RIFF header and its movie-list header.
            if (pos + 24 > fileSize)
                return endsAt(pos);
            if (c.type != FourCC("AVIX") || !ReadChunk(f, pos + 12, fileSize, movi) || movi.id != FourCC("LIST")
                || movi.type != FourCC("movi"))
                return unknownAt(pos);
            s.pieces.push_back({pos, pos + 12, -1});
            pos += 24;
            continue;
        }
        if (c.id == FourCC("LIST")) {
            if (pos + 12 > fileSize)
                return endsAt(pos);
            // Only 'rec ' lists are entered inside the movie data.
            if (c.type != FourCC("rec "))
                return unknownAt(pos);
            pos += 12;
            continue;
        }
        const int stream = MovieStream(c.id);
        const int index = IndexStream(c.id);
        // A stream number the headers do not list makes the chunk unknown.
        const bool known = (stream >= 0 && std::size_t(stream) < streams) || (index >= 0 && std::size_t(index) < streams)
                           || c.id == FourCC("idx1") || c.id == FourCC("JUNK");
        if (!known)
            return unknownAt(pos);
        // A chunk running past the end is where the writes were cut short.
        if (c.end() > fileSize)
            return endsAt(pos);
        if (stream >= 0)
            s.chunks[std::size_t(stream)].push_back({pos, c.size, c.id, s.pieces.size() - 1});
        else if (index >= 0)
            s.indexes.push_back(c);
        else if (c.id == FourCC("idx1") && s.pieces.back().idx1 < 0)
            s.pieces.back().idx1 = pos;
        // The pad byte of the last chunk may lie past the end. Clamping ends the loop with s.end
        // at the file size.
        pos = std::min(c.next(), fileSize);
    }
    s.end = pos;
    return true;
}

// What the file keeps: up to the last movie chunk; a last piece without one
// is no piece, and what follows the last chunk (indexes and headers that a
// close had begun to write) is written anew.
void KeepUpToLastChunk(Scan& s)
{
    // Finds the furthest end, pad included, of any stream chunk. A chunk at 1000 of size 7 ends at
    // 1016.
    std::int64_t last = -1;
    std::size_t lastPiece = 0;
    for (const auto& stream : s.chunks)
        for (const Slot& c : stream)
            if (const std::int64_t end = c.pos + 8 + std::int64_t(c.size) + (c.size & 1); end > last) {
                last = end;
                lastPiece = c.piece;
            }
    // With no stream chunks, only the first piece remains, with an empty movie list.
    if (last < 0) {
        s.pieces.resize(1);
        s.end = std::min(s.end, s.pieces[0].movi + 12);
        return;
    }
    // Pieces after the one with the last chunk are dropped. The kept last piece is treated as
    // having no 'idx1', since its movie list will end after the new indexes.
    s.pieces.resize(lastPiece + 1);
    s.pieces.back().idx1 = -1;
    // The kept end never grows past what the scan found.
    s.end = std::min(s.end, last);
}

// --- Lost frames -------------------------------------------------------------------------

// Lost frames before each chunk of a stream ([n]: after the last).
using Lost = std::vector<std::int64_t>;

// The places the written standard indexes give lost frames (entries without
// a chunk); returns the last chunk they cover, -1 for none. An index whose
// entries do not match the chunks is passed over.
std::int64_t LostFromIndexes(const Fd& f, const Scan& s, std::size_t stream, Lost& lost)
{
    // Maps each chunk header's position to its place in the stream. Entry offsets point at chunk
    // data, so 8 is taken off: base 0 and offset 5008 name the chunk at 5000, which matches if its
    // size is the same. Size-zero entries with no chunk are lost frames and wait for the next
    // matching chunk. Any other entry makes the whole index be passed over.
    const std::vector<Slot>& chunks = s.chunks[stream];
    std::unordered_map<std::int64_t, std::size_t> at;
    for (std::size_t k = 0; k < chunks.size(); ++k)
        at.emplace(chunks[k].pos, k);
    std::int64_t covered = -1;
    for (const Chunk& ix : s.indexes) {
        // For another id, IndexStream gives -1, which as a size_t matches no stream.
        if (std::size_t(IndexStream(ix.id)) != stream || ix.size < odml::kStandardIndexHeaderBytes)
            continue;
        std::vector<std::uint8_t> b(ix.size);
        // Only an index of chunks with two dwords per entry is read.
        if (!f.read(ix.data(), b.data(), b.size()) || b[3] != odml::kIndexOfChunks || Get16(b.data()) != 2)
            continue;
        const std::uint32_t n = odml::EntriesInUse(b.data());
        // Entries in use must fit in the chunk.
        if (std::uint64_t(n) * odml::kStandardIndexEntryBytes > ix.size - odml::kStandardIndexHeaderBytes)
            continue;
        const std::uint64_t base = Get64(b.data() + 12);
        std::vector<std::pair<std::size_t, std::int64_t>> adds;
        std::int64_t pending = 0, last = -1;
        bool matches = true;
        for (std::uint32_t i = 0; i < n && matches; ++i) {
            const std::uint8_t* e = b.data() + odml::kStandardIndexHeaderBytes + i * odml::kStandardIndexEntryBytes;
            const std::uint32_t size = Get32(e + 4) & ~kNotKeyFrame;
            // Bounding base keeps base plus a 32-bit offset from overflowing a signed 64-bit
            // value.
            const auto k = base <= std::uint64_t(INT64_MAX / 2) ? at.find(std::int64_t(base + Get32(e)) - 8) : at.end();
            if (k != at.end() && chunks[k->second].size == size) {
                if (pending > 0)
                    adds.emplace_back(k->second, pending);
                pending = 0;
                last = std::int64_t(k->second);
            } else if (size == 0) {
                ++pending;
            } else {
                matches = false;
            }
        }
        if (!matches)
            continue;
        for (const auto& [k, count] : adds)
            lost[k] += count;
        // Lost frames at the end of an index come before the next chunk.
        if (pending > 0)
            lost[std::size_t(std::max(last, covered) + 1)] += pending;
        covered = std::max(covered, last);
    }
    return covered;
}

// A DV frame's position in time, read from its own data.
struct FrameStamp {
    std::int64_t count = 0; // frames since 00:00:00:00 by its time code
    int fps = 0;
    std::optional<std::int64_t> recorded; // seconds of its recording date and time
};

// Days from 1970-01-01 in the proleptic Gregorian calendar, counting years from March. For
// 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080; then 4·146097 + 135080 − 719468 = 0.
std::int64_t DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<FrameStamp> StampOf(const Fd& f, const Slot& c, std::vector<std::uint8_t>& buffer)
{
    // A lost frame's place, an empty chunk or one too large for a DV frame has no stamp.
    if (c.pos < 0 || c.size == 0 || c.size > kMaxDvFrame)
        return std::nullopt;
    buffer.resize(c.size);
    if (!f.read(c.pos + 8, buffer.data(), c.size))
        return std::nullopt;
    const dif::System system = dif::readSystem(buffer.data(), buffer.size());
    const auto tc = dif::readTimecode(buffer.data(), buffer.size());
    // No stamp without a DV system and a valid time code. The recording time is added only when it
    // is valid too.
    if (system == dif::System::None || !tc || !dif::isValidTimecode(system, *tc))
        return std::nullopt;
    FrameStamp stamp;
    stamp.count = dif::frameCountFromTimecode(system, *tc);
    stamp.fps = dif::timecodeFramesPerSecond(system);
    if (const auto dt = dif::readRecordingDateTime(buffer.data(), buffer.size()); dt && dif::isValidRecDateTime(*dt))
        stamp.recorded = DaysFromCivil(dt->date.year, dt->date.month, dt->date.day) * 86400 + dt->time.hour * 3600
                         + dt->time.minute * 60 + dt->time.second;
    return stamp;
}

// Lost frames after the last written index: a gap in the DV frames' time
// codes, where their recording times agree that so much time passed.
void LostFromTimecodes(const Fd& f, const std::vector<Slot>& chunks, std::int64_t covered, Lost& lost)
{
    // Starts at the last indexed chunk, so that it serves as the first reference, but adds lost
    // frames only to later chunks. Places between two stamps count each chunk plus the lost frames
    // already before it. Example: count 100 at chunk 10 and 110 at chunk 12 give a step of 10 over
    // 2 places, so 8 are missing. At 25 fps with equal recording seconds, |0 − 10| ≤ 50, so
    // lost[12] gains 8.
    std::vector<std::uint8_t> buffer;
    std::optional<FrameStamp> prev;
    std::size_t prevK = 0;
    const std::size_t from = std::size_t(std::max<std::int64_t>(covered, 0));
    for (std::size_t k = from; k < chunks.size(); ++k) {
        const auto stamp = StampOf(f, chunks[k], buffer);
        if (!stamp)
            continue;
        // Stamps of different rates are not compared, but the newer still becomes the reference.
        if (prev && std::int64_t(k) > covered && stamp->fps == prev->fps) {
            std::int64_t between = 0; // places already there since the last stamp
            for (std::size_t j = prevK + 1; j <= k; ++j)
                between += 1 + lost[j];
            const std::int64_t step = stamp->count - prev->count;
            const std::int64_t missing = step - between;
            bool plausible = false;
            // Zero or negative missing counts add nothing.
            if (missing > 0 && stamp->recorded && prev->recorded) {
                const std::int64_t seconds = *stamp->recorded - *prev->recorded;
                plausible = step <= kMaxLostSeconds * stamp->fps
                            && std::abs(seconds * stamp->fps - step) <= kRecordingTimeSlackSeconds * stamp->fps;
            } else if (missing > 0) {
                plausible = step <= kMaxLostUndatedSeconds * stamp->fps;
            }
            if (plausible)
                lost[k] += missing;
        }
        prev = stamp;
        prevK = k;
    }
}

// The rate the sound was recorded at, from the first frame that says it.
std::uint32_t RecordedSoundRate(const Fd& f, const std::vector<Slot>& video)
{
    // Looks at most at the first 50 video chunks, skipping empty or oversized ones. A failed read
    // or no frame that gives the format yields 0.
    std::vector<std::uint8_t> buffer;
    for (std::size_t k = 0; k < video.size() && k < 50; ++k) {
        const Slot& c = video[k];
        if (c.size == 0 || c.size > kMaxDvFrame)
            continue;
        buffer.resize(c.size);
        if (!f.read(c.pos + 8, buffer.data(), c.size))
            return 0;
        if (const auto format = dif::readAudioFormat(buffer.data(), buffer.size()))
            return std::uint32_t(format->frequencyHz);
    }
    return 0;
}

// --- The plan: every byte the repair writes, decided before any is --------------------

struct Write {
    std::int64_t pos;
    std::vector<std::uint8_t> bytes;
};

// Applied by truncating to cut and then performing writes in order. Writes past cut extend the
// file.
struct Plan {
    std::int64_t cut = 0; // the file is cut here, then written
    std::vector<Write> writes;
    std::int64_t frames = 0;
    std::string error;

    // Queues a 4-byte little-endian value at pos.
    void put32(std::int64_t pos, std::uint32_t v)
    {
        std::vector<std::uint8_t> b(4);
        Put32(b.data(), v);
        writes.push_back({pos, std::move(b)});
    }
};

// Lays out every piece's slots, real chunks and lost places. It then appends the standard indexes
// behind the kept data and, when allowed, an 'idx1'. After that it fixes the RIFF and movie-list
// sizes, the super indexes, the stream lengths, the sound rate and the frame counts. Nothing is
// written here: all goes into plan.writes.
bool MakePlan(const Fd& f, const Layout& layout, Scan& s, Plan& plan)
{
    KeepUpToLastChunk(s);
    const std::size_t streams = layout.streams.size();
    const std::size_t pieces = s.pieces.size();
    // Several pieces need a super index; only the video stream's is required here. Another stream
    // without 'indx' simply gets no super index.
    if (pieces > 1 && layout.streams[std::size_t(layout.video)].indx < 0) {
        plan.error = "its headers have no room for the indexes of its pieces";
        return false;
    }
    // Every stream's places, piece by piece, lost frames included.
    std::vector<std::vector<std::vector<Slot>>> slots(pieces, std::vector<std::vector<Slot>>(streams));
    bool anyLost = false;
    for (std::size_t st = 0; st < streams; ++st) {
        std::vector<Slot> chunks;
        // Chunks of dropped pieces are removed from s.chunks too, so later steps see the same
        // list.
        for (const Slot& c : s.chunks[st])
            if (c.piece < pieces)
                chunks.push_back(c);
        s.chunks[st] = chunks;
        Lost lost(chunks.size() + 1, 0);
        // Only video streams get lost frames; other streams' places are their chunks.
        if (layout.streams[st].video()) {
            const std::int64_t covered = LostFromIndexes(f, s, st, lost);
            if (!(layout.flags & kAviIsInterleaved))
                LostFromTimecodes(f, chunks, covered, lost);
        }
        for (std::size_t k = 0; k <= chunks.size(); ++k) {
            // Lost frames before chunk k go into that chunk's piece, those after the last chunk
            // into the last piece. lost {0,2,0} over two chunks gives chunk 0, two lost places,
            // then chunk 1.
            const std::size_t piece = k < chunks.size() ? chunks[k].piece : pieces - 1;
            slots[piece][st].insert(slots[piece][st].end(), std::size_t(lost[k]), Slot{-1, 0, 0, piece});
            anyLost = anyLost || lost[k] > 0;
            if (k < chunks.size())
                slots[piece][st].push_back(chunks[k]);
        }
    }

    // A standard index per stream and piece, behind the last movie chunk.
    std::int64_t at = s.end;
    // The new indexes start on an even position, so a zero pad byte is written first.
    if (at & 1) {
        plan.writes.push_back({at, {0}});
        ++at;
    }
    plan.cut = s.end;
    struct SuperEntry {
        std::int64_t offset;
        std::uint32_t size, duration;
    };
    std::vector<std::vector<SuperEntry>> super(streams);
    std::vector<std::int64_t> totals(streams, 0); // frames, or audio sample frames
    // Each stream's chunk id comes from its first chunk. A stream with no chunks gets no index.
    std::vector<std::uint32_t> chunkIds(streams, 0);
    std::vector<std::int64_t> firstPieceFrames(streams, 0);
    for (std::size_t st = 0; st < streams; ++st)
        if (!s.chunks[st].empty())
            chunkIds[st] = s.chunks[st].front().id;
    // Indexes are laid out one after another, piece by piece and stream by stream, inside the last
    // piece's movie list.
    for (std::size_t p = 0; p < pieces; ++p) {
        for (std::size_t st = 0; st < streams; ++st) {
            const std::vector<Slot>& list = slots[p][st];
            if (list.empty() || chunkIds[st] == 0)
                continue;
            std::vector<std::uint8_t> ix(8 + odml::kStandardIndexHeaderBytes + odml::kStandardIndexEntryBytes * list.size());
            Put32(ix.data(), IndexId(chunkIds[st]));
            Put32(ix.data() + 4, std::uint32_t(ix.size() - 8));
            Put16(ix.data() + 8, 2); // wLongsPerEntry
            // The base offset is the piece's RIFF header, and each entry points at chunk data
            // relative to it.
            odml::PutStandardIndexHeader(ix.data() + 8, chunkIds[st], std::uint32_t(list.size()),
                                         std::uint64_t(s.pieces[p].riff));
            std::int64_t bytes = 0;
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i].pos < 0) {
                    // A lost frame's place: offset 0, size 0 with the not-key-frame flag, which
                    // LostFromIndexes reads back as a lost frame.
                    odml::PutStandardIndexEntry(ix.data() + 8, std::uint32_t(i), 0, kNotKeyFrame);
                    continue;
                }
                const std::int64_t offset = list[i].pos + 8 - s.pieces[p].riff;
                // Offsets are 32 bits, so a chunk more than 4 GiB past its piece's start cannot be
                // indexed.
                if (offset < 0 || offset > 0xFFFFFFFFll) {
                    plan.error = "a piece of it is too large to be indexed";
                    return false;
                }
                odml::PutStandardIndexEntry(ix.data() + 8, std::uint32_t(i), std::uint32_t(offset), list[i].size);
                bytes += list[i].size;
            }
            std::int64_t duration = std::int64_t(list.size());
            const Stream& stream = layout.streams[st];
            if (stream.audio()) {
                // Audio length is counted in sample frames: bytes divided by nBlockAlign (low 16
                // bits at offset 12 of the format). 192000 bytes at an alignment of 4 gives 48000.
                // Without an alignment, bytes are counted.
                const std::uint32_t align = stream.strfSize >= 14 ? Read32(f, stream.strf + 12) & 0xFFFF : 0;
                duration = align ? bytes / align : bytes;
            }
            totals[st] += duration;
            // The first piece's frames go into the main header.
            if (p == 0)
                firstPieceFrames[st] = std::int64_t(list.size());
            // A super index entry holds the index chunk's absolute position, its size and its
            // duration.
            super[st].push_back({at, std::uint32_t(ix.size()), std::uint32_t(duration)});
            at += std::int64_t(ix.size());
            plan.writes.push_back({at - std::int64_t(ix.size()), std::move(ix)});
        }
    }
    // The last movie list ends after the new standard indexes and before any 'idx1'.
    const std::int64_t lastMoviEnd = at;

    // 'idx1' for the players that read AVI 1.0: an interleaved file of one piece.
    bool oldIndex = false;
    // 'idx1' has no way to hold a lost frame, so one is written only when none was added.
    if (pieces == 1 && (layout.flags & kAviIsInterleaved) && !anyLost) {
        std::vector<Slot> all;
        for (const auto& list : slots[0])
            all.insert(all.end(), list.begin(), list.end());
        // Sorted into file order. Every slot is a real chunk here, since none were lost.
        std::sort(all.begin(), all.end(), [](const Slot& a, const Slot& b) { return a.pos < b.pos; });
        std::vector<std::uint8_t> idx1(8 + 16 * all.size());
        Put32(idx1.data(), FourCC("idx1"));
        Put32(idx1.data() + 4, std::uint32_t(16 * all.size()));
        for (std::size_t i = 0; i < all.size(); ++i) {
            std::uint8_t* e = idx1.data() + 8 + 16 * i;
            Put32(e, all[i].id);
            Put32(e + 4, kIdx1KeyFrame);
            // Offsets count from the 'movi' type field and point at chunk headers. A movie list at
            // 2048 and a first chunk at 2060 give 4.
            Put32(e + 8, std::uint32_t(all[i].pos - (s.pieces[0].movi + 8)));
            Put32(e + 12, all[i].size);
        }
        at += std::int64_t(idx1.size());
        plan.writes.push_back({at - std::int64_t(idx1.size()), std::move(idx1)});
        oldIndex = true;
    }

    // Sizes of the pieces and their movie lists.
    for (std::size_t p = 0; p < pieces; ++p) {
        const Piece& piece = s.pieces[p];
        // A piece ends at the next piece's RIFF header; the last one ends after all the new data.
        const std::int64_t end = p + 1 < pieces ? s.pieces[p + 1].riff : at;
        // An earlier piece's movie list ends at its 'idx1' if it has one.
        const std::int64_t moviEnd = p + 1 < pieces ? (piece.idx1 >= 0 ? piece.idx1 : end) : lastMoviEnd;
        // Sizes are 32 bits, and a movie list cannot end before its own header does.
        if (end - piece.riff - 8 > 0xFFFFFFFFll || moviEnd < piece.movi + 12) {
            plan.error = "a piece of it is too large to be described";
            return false;
        }
        // RIFF and LIST sizes exclude their own 8 header bytes.
        plan.put32(piece.riff + 4, std::uint32_t(end - piece.riff - 8));
        plan.put32(piece.movi + 4, std::uint32_t(moviEnd - piece.movi - 8));
    }
    // Super indexes and stream lengths.
    for (std::size_t st = 0; st < streams; ++st) {
        const Stream& stream = layout.streams[st];
        if (stream.indx >= 0 && !super[st].empty()) {
            // The existing 'indx' chunk is overwritten in place, so it must hold one entry per
            // piece.
            if (stream.indxSize < odml::kSuperIndexHeaderBytes + odml::kSuperIndexEntryBytes * super[st].size()) {
                plan.error = "its headers have no room for the indexes of so many pieces";
                return false;
            }
            std::vector<std::uint8_t> indx(odml::kSuperIndexHeaderBytes + odml::kSuperIndexEntryBytes * super[st].size());
            odml::PutSuperIndexHeader(indx.data(), chunkIds[st]);
            odml::SetEntriesInUse(indx.data(), std::uint32_t(super[st].size()));
            for (std::size_t i = 0; i < super[st].size(); ++i)
                odml::PutSuperIndexEntry(indx.data(), std::uint32_t(i), std::uint64_t(super[st][i].offset),
                                         super[st][i].size, super[st][i].duration);
            plan.writes.push_back({stream.indx, std::move(indx)});
        } else if (stream.indx >= 0) {
            // A stream with a super index but no standard indexes gets its entry count set to
            // zero.
            plan.put32(stream.indx + 4, 0);
        }
        // Summed over all pieces: frames for video, sample frames for audio.
        plan.put32(stream.strh + 32, std::uint32_t(totals[st])); // dwLength
        // The sound's rate as it was recorded: a file's header is written
        // before its first sound comes and corrected only at its close.
        if (stream.audio() && stream.strfSize >= 14 && layout.video >= 0) {
            const std::uint32_t rate = RecordedSoundRate(f, s.chunks[std::size_t(layout.video)]);
            const std::uint32_t align = Read32(f, stream.strf + 12) & 0xFFFF;
            // Rewritten only for 32, 44.1 or 48 kHz, when the format says otherwise and dwScale is
            // 1. Example: a header of 48000 with 32000 recorded and an alignment of 4 becomes
            // 32000, 32000 and 128000.
            if ((rate == 32000 || rate == 44100 || rate == 48000) && rate != Read32(f, stream.strf + 4)
                && Read32(f, stream.strh + 20) == 1) {
                plan.put32(stream.strh + 24, rate);       // dwRate
                plan.put32(stream.strf + 4, rate);        // nSamplesPerSec
                plan.put32(stream.strf + 8, rate * align); // nAvgBytesPerSec
            }
        }
    }
    // Frame counts: the first piece's in the main header, all in the OpenDML header.
    const std::size_t video = std::size_t(layout.video);
    // All video frames of all pieces, lost ones included; Check must read back exactly this
    // number.
    plan.frames = totals[video];
    plan.put32(layout.avih + 16, std::uint32_t(firstPieceFrames[video]));
    if (oldIndex)
        plan.put32(layout.avih + 12, layout.flags | kAviHasIndex);
    if (layout.dmlh >= 0)
        plan.put32(layout.dmlh, std::uint32_t(plan.frames));
    return true;
}

// --- The journal: what the repair changes, kept until the result reads back whole -------

constexpr char kJournalMagic[8] = {'T', 'H', 'U', 'N', 'D', 'O', '0', '1'};
constexpr char kJournalEnd[4] = {'D', 'O', 'N', 'E'};

// Saves the bytes the plan overwrites or cuts, and the size the file had.
bool WriteJournal(const Fd& f, std::int64_t fileSize, const Plan& plan, const std::string& journal)
{
    // Layout: the magic, the original size, the range count, each range's position, length and
    // bytes, the end marker, then an FNV-1a hash of everything before it. The first range is the
    // tail the cut removes; the rest are the old bytes under writes that begin before the cut.
    std::vector<std::uint8_t> out(kJournalMagic, kJournalMagic + 8);
    const auto put64 = [&](std::uint64_t v) {
        const std::size_t at = out.size();
        out.resize(at + 8);
        Put64(out.data() + at, v);
    };
    put64(std::uint64_t(fileSize));
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    // When the cut is at the end, nothing is removed and no tail is saved.
    if (plan.cut < fileSize)
        ranges.emplace_back(plan.cut, fileSize);
    // A write crossing the cut is clipped; the tail range holds the rest. Bytes past the cut need
    // no saving, since the restore truncates to the original size first.
    for (const Write& w : plan.writes)
        if (w.pos < std::min(plan.cut, fileSize))
            ranges.emplace_back(w.pos, std::min<std::int64_t>(w.pos + std::int64_t(w.bytes.size()), plan.cut));
    put64(ranges.size());
    for (const auto& [from, to] : ranges) {
        put64(std::uint64_t(from));
        put64(std::uint64_t(to - from));
        const std::size_t at = out.size();
        out.resize(at + std::size_t(to - from));
        if (!f.read(from, out.data() + at, std::size_t(to - from)))
            return false;
    }
    out.insert(out.end(), kJournalEnd, kJournalEnd + 4);
    put64(Fnv1a(out.data(), out.size()));
    // The journal is written whole and synced before the file is changed. On any failure it is
    // removed, and the repair does not start.
    const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t r = ::write(fd, out.data() + done, out.size() - done);
        if (r <= 0)
            break;
        done += std::size_t(r);
    }
    const bool ok = done == out.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        ::unlink(journal.c_str());
    return ok;
}

struct Journal {
    std::int64_t size = 0;
    std::vector<Write> ranges;
};

// The smallest journal is 36 bytes: magic, size, count, end marker and hash. The end marker must
// sit 12 bytes before the end, and the hash must cover all but the last 8 bytes.
std::optional<Journal> ReadJournal(const std::string& path)
{
    const Fd j(path, O_RDONLY);
    const std::int64_t size = j.ok() ? j.size() : -1;
    if (size < 8 + 16 + 12 || size > (std::int64_t(1) << 32))
        return std::nullopt;
    std::vector<std::uint8_t> b(static_cast<std::size_t>(size));
    if (!j.read(0, b.data(), b.size()) || std::memcmp(b.data(), kJournalMagic, 8) != 0
        || std::memcmp(b.data() + b.size() - 12, kJournalEnd, 4) != 0
        || Fnv1a(b.data(), b.size() - 8) != Get64(b.data() + b.size() - 8))
        return std::nullopt;
    Journal journal;
    journal.size = std::int64_t(Get64(b.data() + 8));
    const std::uint64_t count = Get64(b.data() + 16);
    std::size_t at = 24;
    const std::size_t end = b.size() - 12;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Each range needs 16 bytes of position and length before the end marker.
        if (end - at < 16)
            return std::nullopt;
        const std::uint64_t pos = Get64(b.data() + at), n = Get64(b.data() + at + 8);
        at += 16;
        // A range must fit before the end marker and start within the original size.
        if (n > end - at || pos > std::uint64_t(journal.size))
            return std::nullopt;
        journal.ranges.push_back({std::int64_t(pos), {b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n)}});
        at += n;
    }
    // Every byte up to the end marker must belong to a range.
    if (at != end || journal.size < 0)
        return std::nullopt;
    return journal;
}

bool ApplyJournal(const Fd& f, const Journal& journal)
{
    // Truncating to the original size removes all the repair appended. The saved ranges then put
    // back the old bytes, and the work stops at the first failure.
    bool ok = f.truncate(journal.size);
    for (const Write& w : journal.ranges)
        ok = ok && f.write(w.pos, w.bytes.data(), w.bytes.size());
    return ok && f.sync();
}

// --- Reading a file back ---------------------------------------------------------------

// The frames a stream's super index counts, when every standard index it
// points at lies in the file and describes chunks within it; -1 otherwise.
std::int64_t IndexedFrames(const Fd& f, std::int64_t fileSize, const Stream& s)
{
    // Lost places (size 0) count as frames without being checked against the file.
    std::uint8_t h[odml::kSuperIndexHeaderBytes];
    if (!f.read(s.indx, h, sizeof h))
        return -1;
    const std::uint32_t n = odml::EntriesInUse(h);
    if (std::uint64_t(n) * odml::kSuperIndexEntryBytes > s.indxSize - odml::kSuperIndexHeaderBytes)
        return -1;
    std::int64_t frames = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t e[odml::kSuperIndexEntryBytes];
        if (!f.read(s.indx + odml::kSuperIndexHeaderBytes + std::int64_t(i) * odml::kSuperIndexEntryBytes, e, sizeof e))
            return -1;
        const std::uint64_t offset = Get64(e);
        Chunk ix;
        // Each entry must point at an 'ix##' chunk lying wholly in the file.
        if (offset > std::uint64_t(fileSize) || !ReadChunk(f, std::int64_t(offset), fileSize, ix) || ix.end() > fileSize
            || IndexStream(ix.id) < 0 || ix.size < odml::kStandardIndexHeaderBytes)
            return -1;
        std::vector<std::uint8_t> b(ix.size);
        if (!f.read(ix.data(), b.data(), b.size()))
            return -1;
        const std::uint32_t entries = odml::EntriesInUse(b.data());
        if (std::uint64_t(entries) * odml::kStandardIndexEntryBytes > ix.size - odml::kStandardIndexHeaderBytes)
            return -1;
        const std::uint64_t base = Get64(b.data() + 12);
        for (std::uint32_t k = 0; k < entries; ++k) {
            const std::uint8_t* x = b.data() + odml::kStandardIndexHeaderBytes + k * odml::kStandardIndexEntryBytes;
            const std::uint32_t size = Get32(x + 4) & ~kNotKeyFrame;
            // A real entry's data must end within the file.
            if (size > 0 && base + Get32(x) + size > std::uint64_t(fileSize))
                return -1;
        }
        frames += entries;
    }
    return frames;
}

// Gives the default state when the headers do not read. It gives Unfinished when the pieces or the
// video indexes do not hold, and Whole, with the declared frame count, otherwise.
AviCheck Check(const Fd& f)
{
    AviCheck check;
    const std::int64_t fileSize = f.size();
    Layout layout;
    if (fileSize < 12 || !ReadLayout(f, fileSize, layout))
        return check;
    check.state = AviState::Unfinished;
    // Pieces that follow each other to the end of the file, each with its movie list.
    std::int64_t pos = 0;
    // Pieces must follow each other exactly to the end of the file: first 'AVI ', then 'AVIX'
    // pieces, each with a movie list inside it.
    while (pos < fileSize) {
        Chunk riff, movi;
        if (!ReadChunk(f, pos, fileSize, riff) || riff.id != FourCC("RIFF") || riff.size < 4 || riff.end() > fileSize)
            return check;
        if (pos == 0 ? riff.type != FourCC("AVI ") : riff.type != FourCC("AVIX"))
            return check;
        const std::int64_t moviPos = pos == 0 ? layout.movi : pos + 12;
        if (!ReadChunk(f, moviPos, riff.end(), movi) || movi.id != FourCC("LIST") || movi.type != FourCC("movi")
            || movi.size < 4 || movi.end() > riff.end())
            return check;
        pos = riff.next();
    }
    const Stream& video = layout.streams[std::size_t(layout.video)];
    // The OpenDML total when there is one, else the video stream's dwLength.
    const std::int64_t declared = layout.dmlh >= 0 ? Read32(f, layout.dmlh) : Read32(f, video.strh + 32);
    const std::int64_t indexed = video.indx >= 0 ? IndexedFrames(f, fileSize, video) : 0;
    if (indexed < 0)
        return check;
    // A mismatch is accepted only with no frames indexed and an 'idx1' right behind the movie
    // list.
    if (indexed != declared) {
        // An AVI 1.0 file of one piece, indexed by 'idx1' alone.
        Chunk movi, idx1;
        if (indexed != 0 || !ReadChunk(f, layout.movi, fileSize, movi)
            || !ReadChunk(f, movi.next(), fileSize, idx1) || idx1.id != FourCC("idx1"))
            return check;
    }
    check.state = AviState::Whole;
    check.frames = declared;
    return check;
}

} // namespace

AviCheck CheckAvi(const std::string& path)
{
    const Fd f(path, O_RDONLY);
    // A file that cannot be opened gives the default result.
    return f.ok() ? Check(f) : AviCheck{};
}

bool AviInUse(const std::string& path)
{
    const Fd f(path, O_RDONLY);
    // True only when the file opens and another holder keeps the exclusive lock. The lock taken
    // here is released when f closes on return.
    return f.ok() && !f.lock();
}

// The lock is held while f lives, through the whole repair. The steps run in order: layout, scan,
// plan, journal, then the writes, a read-back, and a restore from the journal on failure.
AviRepair RepairAvi(const std::string& path, const std::string& journal)
{
    AviRepair result;
    const Fd f(path, O_RDWR);
    if (!f.ok()) {
        result.error = "it cannot be opened for writing";
        return result;
    }
    if (!f.lock()) {
        result.inUse = true;
        result.error = "another program is writing it";
        return result;
    }
    const std::int64_t fileSize = f.size();
    Layout layout;
    if (fileSize < 12 || !ReadLayout(f, fileSize, layout)) {
        result.error = "its headers are damaged";
        return result;
    }
    Scan scan;
    if (!ScanMovie(f, fileSize, layout, scan)) {
        result.error = scan.error;
        return result;
    }
    Plan plan;
    if (!MakePlan(f, layout, scan, plan)) {
        result.error = plan.error;
        return result;
    }
    if (!WriteJournal(f, fileSize, plan, journal)) {
        result.error = "what the repair would change cannot be kept first";
        return result;
    }
    // Truncate, write and sync each run only while all before them succeeded.
    bool applied = f.truncate(plan.cut);
    for (const Write& w : plan.writes)
        applied = applied && f.write(w.pos, w.bytes.data(), w.bytes.size());
    applied = applied && f.sync();
    const AviCheck back = applied ? Check(f) : AviCheck{};
    // The frame count read back must equal the one the plan wrote.
    if (back.state != AviState::Whole || back.frames != plan.frames) {
        // Back as it was; the journal stays if even that fails, for the next try.
        const auto kept = ReadJournal(journal);
        if (kept && ApplyJournal(f, *kept))
            ::unlink(journal.c_str());
        result.error = applied ? "it does not read back whole after the repair" : "it cannot be written";
        return result;
    }
    ::unlink(journal.c_str());
    result.ok = true;
    result.frames = plan.frames;
    return result;
}

bool UndoAviRepair(const std::string& path, const std::string& journal)
{
    // Without a journal there is nothing to undo.
    if (::access(journal.c_str(), F_OK) != 0)
        return false;
    const auto kept = ReadJournal(journal);
    if (!kept) {
        // Cut short while it was written: the repair had changed nothing yet.
        ::unlink(journal.c_str());
        return false;
    }
    const Fd f(path, O_RDWR);
    // The journal is removed only after it was applied and synced; otherwise it stays for another
    // try.
    if (!f.ok() || !f.lock() || !ApplyJournal(f, *kept))
        return false;
    ::unlink(journal.c_str());
    return true;
}

} // namespace th::riff
