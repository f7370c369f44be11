/*
 * Implements the non-inline RIFF helpers: the FNV-1a hash, FourCC display text, zero filling on
 * sinks, the in-memory sink and the chunk writer. ChunkWriter keeps a stack of open chunk
 * positions: BeginChunk writes a header with size 0 and pushes its position, and EndChunk pops it,
 * measures the bytes appended since and patches the size in place, so chunks must be closed
 * innermost first. Every sink result passes through note, which keeps only the first error.
 */
#include "platform/riff/Riff.h"

#include "platform/riff/RiffFile.h"

#include <algorithm>
#include <limits>

namespace th::riff {

namespace {
// Source block for Sink::AppendZeros, so zeros go out in 4 KiB steps without any allocation.
constexpr std::uint8_t kZeros[4096] = {};
}

std::uint64_t Fnv1a(const void* data, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; ++i) {
        // Each byte is XORed in before the multiply, the FNV-1a order; swapping the two steps
        // would change every mark and journal name.
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

std::string FourCCText(std::uint32_t code)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // The lowest byte comes first, as in FourCC: FourCC("vids") gives "vids", and a byte
        // outside printable ASCII shows as '?'.
        const char c = static_cast<char>(code >> (8 * i));
        s[i] = (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return s;
}

DWORD Sink::AppendZeros(std::size_t n)
{
    while (n > 0) {
        const std::size_t step = std::min(n, sizeof kZeros);
        // Stops at the first failing step and returns its code; zeros already appended stay.
        if (const DWORD r = Append(kZeros, step))
            return r;
        n -= step;
    }
    return 0;
}

DWORD MemorySink::Append(const void* data, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    return 0;
}

DWORD MemorySink::AppendZeros(std::size_t n)
{
    // Grows the vector directly instead of copying from the zero block.
    bytes_.resize(bytes_.size() + n, 0);
    return 0;
}

DWORD MemorySink::Patch(std::int64_t pos, const void* data, std::size_t n)
{
    // A patch may only touch bytes already appended: with 10 bytes, pos 8 with n 2 passes and pos
    // 8 with n 3 fails.
    if (pos < 0 || static_cast<std::uint64_t>(pos) + n > bytes_.size())
        return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    std::memcpy(bytes_.data() + pos, data, n);
    return 0;
}

ChunkWriter::ChunkWriter(Sink& sink, Padding padding) : sink_(sink), padding_(padding) {}

std::int64_t ChunkWriter::BeginChunk(std::uint32_t id)
{
    const std::int64_t pos = sink_.Position();
    std::uint8_t head[8];
    riff::Put32(head, id);
    riff::Put32(head + 4, 0); // size, patched by EndChunk
    note(sink_.Append(head, sizeof head));
    open_.push_back(pos);
    return pos;
}

std::int64_t ChunkWriter::BeginList(std::uint32_t id, std::uint32_t type)
{
    const std::int64_t pos = BeginChunk(id);
    Put32(type);
    return pos;
}

std::uint32_t ChunkWriter::EndChunk()
{
    // With no chunk open there is nothing to close, and 0 is returned.
    if (open_.empty())
        return 0;
    const std::int64_t start = open_.back();
    open_.pop_back();
    // Example: a chunk begun at 100 holding 5 data bytes ends at 113, so its size is 113 - 100 - 8
    // = 5 and, with Even padding, one zero byte follows outside that size.
    const std::int64_t bytes = sink_.Position() - start - 8;
    std::uint32_t size = 0;
    // A size that does not fit in 32 bits records the error and writes 0 into the field.
    if (bytes < 0 || bytes > std::numeric_limits<std::uint32_t>::max())
        note(kErrorFileTooLarge);
    else
        size = static_cast<std::uint32_t>(bytes);
    std::uint8_t field[4];
    riff::Put32(field, size);
    note(sink_.Patch(start + 4, field, sizeof field));
    if (padding_ == Padding::Even && (bytes & 1))
        Put8(0);
    return size;
}

void ChunkWriter::WriteChunk(std::uint32_t id, const void* data, std::size_t n)
{
    BeginChunk(id);
    PutBytes(data, n);
    EndChunk();
}

void ChunkWriter::Put16(std::uint16_t v)
{
    std::uint8_t b[2];
    riff::Put16(b, v);
    PutBytes(b, sizeof b);
}

void ChunkWriter::Put32(std::uint32_t v)
{
    std::uint8_t b[4];
    riff::Put32(b, v);
    PutBytes(b, sizeof b);
}

void ChunkWriter::Put64(std::uint64_t v)
{
    std::uint8_t b[8];
    riff::Put64(b, v);
    PutBytes(b, sizeof b);
}

void ChunkWriter::PutBytes(const void* data, std::size_t n)
{
    note(sink_.Append(data, n));
}

void ChunkWriter::PutZeros(std::size_t n)
{
    note(sink_.AppendZeros(n));
}

} // namespace th::riff
