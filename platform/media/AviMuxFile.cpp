/*
 * Lays out an AVI file with OpenDML extensions over an AviSink. DescribeStream turns a DirectShow
 * media type into the AviStreamInfo that AviFileLayout needs. Begin opens the first 'AVI ' RIFF
 * piece, whose headers are written at their final size, and putChunk appends each chunk to the
 * open 'movi' list while recording its standard-index entry (and an idx1 entry in the first
 * piece). When the RIFF limit would be passed, it closes the piece and opens an 'AVIX' one.
 * endPiece writes the indexes, taking back chunks until they fit, and End patches the headers with
 * the final counts. The first failure is kept, and every later write returns it.
 */
#include "platform/media/AviMuxFile.h"

#include "platform/riff/DvFormat.h"
#include "platform/riff/OpenDmlIndex.h"
#include "platform/riff/OpenDmlTakeBack.h"
#include "platform/riff/RiffFile.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <numeric>

namespace th::media {

using riff::FourCC;

namespace {

// The avih dwFlags bits for a file with idx1 and for interleaved content, and the idx1 entry flag
// for a key frame.
constexpr std::uint32_t AVIF_HASINDEX = 0x00000010;
constexpr std::uint32_t AVIF_ISINTERLEAVED = 0x00000100;
constexpr std::uint32_t AVIIF_KEYFRAME = 0x00000010;
constexpr std::uint32_t kNotKeyFrame = riff::odml::kNotKeyFrame;

constexpr REFERENCE_TIME kPalFrame = riff::dv::kPalFramePeriod;
constexpr REFERENCE_TIME kNtscFrame = riff::dv::kNtscFramePeriod;
constexpr std::size_t kNtscFrameBytes = riff::dv::kNtscFrameBytes;

// Stores the duration in 100 ns units and derives rate/scale as the reduced fraction UNITS/d. For
// example, d = 400000 gives gcd 400000, so rate 25 and scale 1. A non-positive duration falls back
// to the PAL period.
void setFrameDuration(AviStreamInfo& info, REFERENCE_TIME d)
{
    if (d <= 0)
        d = kPalFrame;
    info.frameDuration = d;
    // Any period within one unit of the NTSC one is written as exactly 30000/1001, which the gcd
    // of a rounded period would not produce.
    if (std::llabs(d - kNtscFrame) <= 1) {
        info.rate = 30000;
        info.scale = 1001;
        return;
    }
    const REFERENCE_TIME g = std::gcd(UNITS, d);
    info.rate = static_cast<std::uint32_t>(UNITS / g);
    info.scale = static_cast<std::uint32_t>(d / g);
}

// A DV picture is 720 wide, with 480 lines for NTSC and 576 for PAL; the rate follows the system's
// frame period.
void setDvSystem(AviStreamInfo& info, bool ntsc)
{
    setFrameDuration(info, ntsc ? kNtscFrame : kPalFrame);
    info.width = 720;
    info.height = ntsc ? 480 : 576;
}

// Builds the chunk id from the last two decimal digits of the stream number and the suffix's two
// characters. For example, stream 3 with suffix 'dc' gives "03dc". Begin refuses more than 99
// streams, so two digits always suffice.
std::uint32_t chunkId(std::size_t stream, std::uint16_t suffix)
{
    return FourCC(static_cast<char>('0' + stream / 10 % 10), static_cast<char>('0' + stream % 10),
                  static_cast<char>(suffix & 0xFF), static_cast<char>(suffix >> 8));
}

// Packs a into the low byte and b into the high byte, which is the order in which chunkId reads
// them back.
constexpr std::uint16_t Suffix(char a, char b)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b) << 8);
}

} // namespace

// Accepts interleaved DV with DVINFO, VIDEOINFOHEADER video and PCM WAVEFORMATEX audio, and
// returns false for anything else. *info is written only on success, and info may be null when the
// caller only wants the check.
bool DescribeStream(const AM_MEDIA_TYPE& mt, AviStreamInfo* info)
{
    AviStreamInfo s;
    if (mt.majortype == MEDIATYPE_Interleaved) {
        if (!(mt.subtype == MEDIASUBTYPE_dvsd) || !(mt.formattype == FORMAT_DvInfo) || !mt.pbFormat ||
            mt.cbFormat < sizeof(DVINFO))
            return false;
        s.kind = AviStreamKind::Interleaved;
        s.handler = FourCC("dvsd");
        s.suffix = Suffix('d', 'c');
        // The stream format of interleaved DV is exactly the DVINFO bytes; anything the format
        // block holds past them is dropped.
        s.format.assign(mt.pbFormat, mt.pbFormat + sizeof(DVINFO));
        DVINFO dv;
        std::memcpy(&dv, mt.pbFormat, sizeof dv);
        // The system is decided by the sample size when it is a DV frame size, else by the VAUX
        // source pack (0 and all-ones count as no pack). Failing both, PAL is assumed and
        // rateFromFrameSize lets the first frame correct it.
        if (mt.lSampleSize == kNtscFrameBytes || mt.lSampleSize == riff::dv::kPalFrameBytes) {
            setDvSystem(s, mt.lSampleSize == kNtscFrameBytes);
        } else if (dv.dwDVVAuxSrc != 0 && dv.dwDVVAuxSrc != 0xFFFFFFFFu) {
            // VAUX source pack, PC3 bit 5: 1 for the 625/50 system.
            setDvSystem(s, ((dv.dwDVVAuxSrc >> 16) & 0x20) == 0);
        } else {
            setDvSystem(s, false);
            s.rateFromFrameSize = true;
        }
    } else if (mt.majortype == MEDIATYPE_Video) {
        if (!(mt.formattype == FORMAT_VideoInfo) || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER))
            return false;
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, mt.pbFormat, sizeof vih);
        const BITMAPINFOHEADER& bmi = vih.bmiHeader;
        // A negative biHeight is a top-down image; the stored height is its absolute value.
        if (bmi.biSize < sizeof(BITMAPINFOHEADER) || bmi.biWidth <= 0 || bmi.biHeight == 0)
            return false;
        s.kind = AviStreamKind::Video;
        s.width = bmi.biWidth;
        s.height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
        // A dvsd subtype must carry the dvsd compression code, or the type is refused.
        if (mt.subtype == MEDIASUBTYPE_dvsd && bmi.biCompression != FourCC("dvsd"))
            return false;
        s.handler = bmi.biCompression;
        // Uncompressed RGB chunks get the 'db' suffix; every other compression gets 'dc'.
        s.suffix = bmi.biCompression == BI_RGB ? Suffix('d', 'b') : Suffix('d', 'c');
        // The BITMAPINFOHEADER and whatever follows it (a palette, codec data).
        const BYTE* bmiStart = mt.pbFormat + offsetof(VIDEOINFOHEADER, bmiHeader);
        // Copies from the BITMAPINFOHEADER to the end of the format block, so a palette or codec
        // data after the header is kept.
        s.format.assign(bmiStart, static_cast<const BYTE*>(mt.pbFormat + mt.cbFormat));
        // Without AvgTimePerFrame, a height of 480 means the NTSC period and any other height the
        // PAL one.
        if (vih.AvgTimePerFrame > 0)
            setFrameDuration(s, vih.AvgTimePerFrame);
        else
            setFrameDuration(s, s.height == 480 ? kNtscFrame : kPalFrame);
    } else if (mt.majortype == MEDIATYPE_Audio) {
        if (!(mt.subtype == MEDIASUBTYPE_PCM) || !(mt.formattype == FORMAT_WaveFormatEx) || !mt.pbFormat ||
            mt.cbFormat < 16)
            return false;
        // The block may be a 16-byte PCM format without cbSize. Only the bytes present are copied,
        // and a missing cbSize is zeroed so that the strf length below stays within the block.
        WAVEFORMATEX wf{};
        std::memcpy(&wf, mt.pbFormat, std::min<std::size_t>(mt.cbFormat, sizeof wf));
        if (mt.cbFormat < sizeof wf)
            wf.cbSize = 0;
        if (wf.wFormatTag != WAVE_FORMAT_PCM || wf.nChannels == 0 || wf.nSamplesPerSec == 0 ||
            wf.nBlockAlign == 0 || wf.wBitsPerSample == 0)
            return false;
        s.kind = AviStreamKind::Audio;
        s.suffix = Suffix('w', 'b');
        // The strf is the header plus cbSize extra bytes, but never more than the block holds.
        const std::size_t n = std::min<std::size_t>(mt.cbFormat, sizeof wf + wf.cbSize);
        s.format.assign(mt.pbFormat, mt.pbFormat + n);
        s.blockAlign = wf.nBlockAlign;
        s.samplesPerSec = wf.nSamplesPerSec;
        // The byte rate is computed rather than taken from nAvgBytesPerSec. With scale as the
        // block size, rate/scale is samples a second. For example, 48000 Hz with 4-byte blocks
        // gives rate 192000 and scale 4.
        s.avgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
        s.scale = wf.nBlockAlign;
        s.rate = s.avgBytesPerSec;
    } else {
        return false;
    }
    if (info)
        *info = std::move(s);
    return true;
}

// Corrects a guessed DV system from the first frame with bytes: the NTSC frame size means NTSC,
// anything else PAL. Empty frames decide nothing, and once decided the flag is cleared, so later
// frames change nothing.
void SetDvRateFromFrameSize(AviStreamInfo& info, std::size_t frameBytes)
{
    if (!info.rateFromFrameSize || frameBytes == 0)
        return;
    setDvSystem(info, frameBytes == kNtscFrameBytes);
    info.rateFromFrameSize = false;
}

// --- The layout -------------------------------------------------------------------------

AviFileLayout::AviFileLayout(AviSink& sink) : sink_(sink) {}


// Gives the stream length for strh: sample blocks for audio, and chunks (empty ones for lost
// frames included) for the other streams.
std::int64_t AviFileLayout::Length(int s) const
{
    const StreamState& st = streams_.at(static_cast<std::size_t>(s));
    if (st.info.kind == AviStreamKind::Audio)
        return st.bytes / st.info.blockAlign;
    return st.chunks;
}

// Only the first failure is recorded. It prefers the sink's HRESULT, then the Win32 code, then
// ERROR_WRITE_FAULT when the code is zero. Every later call returns that same first error.
HRESULT AviFileLayout::fail(DWORD code)
{
    if (!failed_) {
        failed_ = true;
        const HRESULT hr = sink_.LastFailure();
        firstError_ = hr != S_OK ? hr : HRESULT_FROM_WIN32(code ? code : static_cast<DWORD>(ERROR_WRITE_FAULT));
    }
    return firstError_;
}

// Refused while a file is open, and refused for zero or more than 99 streams.
HRESULT AviFileLayout::Begin(const std::vector<AviStreamInfo>& streams, const Options& options)
{
    if (open_)
        return VFW_E_WRONG_STATE;
    if (streams.empty() || streams.size() > 99)
        return E_INVALIDARG;
    options_ = options;
    // Each piece holds its headers and at least one chunk; a standard index
    // addresses its chunks with 32-bit offsets.
    options_.riffLimit = std::clamp<std::int64_t>(options_.riffLimit, 4096, std::int64_t(1) << 31);
    streams_.clear();
    streams_.resize(streams.size());
    // Reserves index room per piece at one entry per 100000 bytes of limit plus 64, capped at
    // 65536. For example, a 1 GiB limit gives 10737 + 64 = 10801. This only reserves; the vectors
    // still grow past it.
    const std::size_t perPiece =
        static_cast<std::size_t>(std::min<std::int64_t>(options_.riffLimit / 100000 + 64, 1 << 16));
    std::size_t silenceBytes = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        StreamState& st = streams_[i];
        st.info = streams[i];
        st.chunkId = chunkId(i, st.info.suffix);
        st.indexId = FourCC('i', 'x', static_cast<char>('0' + i / 10 % 10), static_cast<char>('0' + i % 10));
        st.entries.reserve(perPiece);
        st.super.reserve(kSuperIndexEntries);
        if (st.info.kind == AviStreamKind::Audio) {
            // A tenth of a second per silence chunk.
            const std::size_t tenth = (st.info.samplesPerSec / 10 + 1) * st.info.blockAlign;
            silenceBytes = std::max(silenceBytes, tenth);
        }
    }
    silence_.assign(silenceBytes, 0);
    idx1_.clear();
    if (options_.oldIndex)
        idx1_.reserve(perPiece * streams.size() * 16);
    open_ = true;
    failed_ = false;
    firstError_ = S_OK;
    firstPiece_ = true;
    riffCount_ = 0;
    hasOldIndex_ = false;
    pieceOpen_ = false;
    pieceHasChunks_ = false;
    // If the first piece cannot be started, the layout stays open in the failed state, so later
    // writes return the error and End still closes the file.
    return beginPiece(true);
}

// Opens a RIFF piece and its movi list. Only the first piece carries the hdrl headers.
HRESULT AviFileLayout::beginPiece(bool first)
{
    // mark lets a piece that fails to start be rewound away entirely.
    const std::int64_t mark = sink_.Position();
    piece_.emplace(sink_);
    riffPos_ = piece_->BeginList(FourCC("RIFF"), first ? FourCC("AVI ") : FourCC("AVIX"));
    if (first) {
        hdrlPos_ = sink_.Position();
        // Written now with zero counts. End rebuilds them at the same size and patches them over
        // these bytes.
        const std::vector<std::uint8_t> headers = buildHeaders();
        hdrlSize_ = headers.size();
        piece_->PutBytes(headers.data(), headers.size());
    }
    moviPos_ = piece_->BeginList(FourCC("LIST"), FourCC("movi"));
    if (const DWORD r = piece_->FirstError()) {
        // A piece that could not be started is not there: the file ends before it.
        piece_.reset();
        sink_.Rewind(mark);
        return fail(r);
    }
    pieceOpen_ = true;
    pieceHasChunks_ = false;
    // Counts only pieces that were started; End patches the headers only when there is at least
    // one.
    ++riffCount_;
    return S_OK;
}

// Estimates the index bytes the open piece would need at close if one more chunk of stream s were
// added: 32 bytes for each stream with entries plus 8 per entry, plus idx1 in the first piece. For
// example, with s = 0, stream 0 holding 10 entries and stream 1 holding 5, the estimate is (32 +
// 88) + (32 + 40) = 192.
std::int64_t AviFileLayout::pendingIndexBytes(int s) const
{
    std::int64_t bytes = 0;
    for (std::size_t k = 0; k < streams_.size(); ++k) {
        const std::size_t n = streams_[k].entries.size() + (static_cast<int>(k) == s ? 1 : 0);
        if (n > 0)
            bytes += 32 + 8 * static_cast<std::int64_t>(n);
    }
    if (firstPiece_ && options_.oldIndex)
        bytes += 8 + 16 * static_cast<std::int64_t>(idx1_.size() / 16 + 1);
    return bytes;
}

// Appends one chunk and records it for the indexes and headers, first starting a new piece when
// this chunk and the indexes would pass the limit.
HRESULT AviFileLayout::putChunk(int s, const void* data, std::size_t n, bool key)
{
    if (!open_)
        return VFW_E_WRONG_STATE;
    if (failed_)
        return firstError_;
    if (s < 0 || static_cast<std::size_t>(s) >= streams_.size() || n > 0x7FFFFFF0u)
        return E_INVALIDARG;
    // Reached when a new piece could not be started; firstError_ is already set.
    if (!pieceOpen_)
        return firstError_;
    // An 8-byte chunk header, the data and a pad byte for odd sizes.
    const std::int64_t chunkBytes = 8 + static_cast<std::int64_t>(n) + static_cast<std::int64_t>(n & 1);
    // A piece with no chunk yet always takes the chunk, so every piece holds at least one chunk
    // even when that chunk alone passes the limit.
    if (pieceHasChunks_ &&
        sink_.Position() - riffPos_ + chunkBytes + pendingIndexBytes(s) > options_.riffLimit) {
        // Each new piece adds one super-index entry per stream, so once any stream's indx slots
        // are full the file cannot grow.
        for (const StreamState& st : streams_)
            if (st.super.size() + 1 > kSuperIndexEntries)
                return fail(riff::kErrorFileTooLarge);
        endPiece();
        if (failed_)
            return firstError_;
        if (FAILED(beginPiece(false)))
            return firstError_;
    }
    StreamState& st = streams_[static_cast<std::size_t>(s)];
    const std::int64_t pos = sink_.Position();
    // On a failed append, flushing tells how far the disk got. The sink is rewound to this chunk,
    // and the chunks past that point are taken back so that the indexes match what is on the disk.
    if (const DWORD r = sink_.AppendChunk(st.chunkId, data, n)) {
        std::int64_t end = pos;
        sink_.Flush(&end);
        sink_.Rewind(pos);
        takeBackAfter(end);
        return fail(r);
    }
    const std::uint32_t size = static_cast<std::uint32_t>(n);
    // The offset points at the chunk's data, relative to moviPos_ (the standard index's base), and
    // a non-key chunk sets kNotKeyFrame in the size. HeldChunks::chunkPos reverses this.
    st.entries.push_back({static_cast<std::uint32_t>(pos + 8 - moviPos_), key ? size : size | kNotKeyFrame});
    if (firstPiece_ && options_.oldIndex) {
        // idx1: id, flags, offset of the chunk from the 'movi' list type, size.
        std::uint8_t e[16];
        riff::Put32(e, st.chunkId);
        riff::Put32(e + 4, key ? AVIIF_KEYFRAME : 0);
        riff::Put32(e + 8, static_cast<std::uint32_t>(pos - (moviPos_ + 8)));
        riff::Put32(e + 12, size);
        idx1_.insert(idx1_.end(), e, e + 16);
    }
    ++st.chunks;
    st.bytes += static_cast<std::int64_t>(n);
    st.maxChunk = std::max(st.maxChunk, size);
    // The piece's duration for its super-index entry: sample blocks for audio, one per chunk
    // otherwise.
    st.pieceDuration += st.info.kind == AviStreamKind::Audio ? static_cast<std::int64_t>(n / st.info.blockAlign) : 1;
    // Counts the first piece's chunks, which the main stream reports as avih dwTotalFrames.
    if (firstPiece_)
        ++st.chunksFirstRiff;
    pieceHasChunks_ = true;
    return S_OK;
}

// Every data chunk is written as a key frame. Null data is allowed only for an empty chunk.
HRESULT AviFileLayout::WriteChunk(int s, const void* data, std::size_t n)
{
    if (n > 0 && !data)
        return E_POINTER;
    return putChunk(s, data, n, true);
}

// Writes one empty non-key chunk per lost frame and is refused for audio streams; zero or negative
// counts write nothing. It stops at the first failure and keeps the chunks already written.
HRESULT AviFileLayout::WriteDropped(int s, std::int64_t frames)
{
    if (s < 0 || static_cast<std::size_t>(s) >= streams_.size() ||
        streams_[static_cast<std::size_t>(s)].info.kind == AviStreamKind::Audio)
        return E_INVALIDARG;
    for (std::int64_t i = 0; i < frames; ++i)
        if (const HRESULT hr = putChunk(s, nullptr, 0, false); FAILED(hr))
            return hr;
    return S_OK;
}

// Writes silence from the shared zero buffer in chunks of at most perChunk samples. For example,
// with a 19204-byte buffer and 4-byte blocks, perChunk is 4801, so 10000 samples are written as
// 4801, 4801 and 398.
HRESULT AviFileLayout::WriteSilence(int s, std::int64_t samples)
{
    if (s < 0 || static_cast<std::size_t>(s) >= streams_.size() ||
        streams_[static_cast<std::size_t>(s)].info.kind != AviStreamKind::Audio)
        return E_INVALIDARG;
    const std::uint32_t align = streams_[static_cast<std::size_t>(s)].info.blockAlign;
    const std::int64_t perChunk = static_cast<std::int64_t>(silence_.size() / align);
    while (samples > 0) {
        const std::int64_t piece = std::min(samples, perChunk);
        if (const HRESULT hr = putChunk(s, silence_.data(), static_cast<std::size_t>(piece) * align, true);
            FAILED(hr))
            return hr;
        samples -= piece;
    }
    return S_OK;
}

// The index's base is moviPos_, to which the entry offsets stored by putChunk are relative.
std::vector<std::uint8_t> AviFileLayout::buildStandardIndex(const StreamState& st, std::int64_t base) const
{
    // Exactly as long as its entries.
    const auto n = static_cast<std::uint32_t>(st.entries.size());
    std::vector<std::uint8_t> b(riff::odml::kStandardIndexHeaderBytes + riff::odml::kStandardIndexEntryBytes * n);
    riff::odml::PutStandardIndexHeader(b.data(), st.chunkId, n, static_cast<std::uint64_t>(base));
    for (std::uint32_t i = 0; i < n; ++i)
        riff::odml::PutStandardIndexEntry(b.data(), i, st.entries[i].offset, st.entries[i].size);
    return b;
}

// Writes each stream's ix## index and, in the first piece, idx1, then flushes. On success each
// stream gains a super entry (position, chunk size with its 8-byte header, duration). On failure
// it rewinds to where it started and undoes the super entries, so the caller can take back chunks
// and try again.
bool AviFileLayout::writeIndexes()
{
    const std::int64_t start = sink_.Position();
    // The super-index sizes before this attempt, restored on failure.
    std::vector<std::size_t> supers;
    for (const StreamState& st : streams_)
        supers.push_back(st.super.size());
    bool ok = true;
    // The standard indexes close the movie list, one per stream with chunks here.
    for (StreamState& st : streams_) {
        if (st.entries.empty())
            continue;
        const std::vector<std::uint8_t> ix = buildStandardIndex(st, moviPos_);
        const std::int64_t pos = sink_.Position();
        if (const DWORD r = sink_.AppendChunk(st.indexId, ix.data(), ix.size())) {
            fail(r);
            ok = false;
            break;
        }
        st.super.push_back({static_cast<std::uint64_t>(pos), static_cast<std::uint32_t>(ix.size() + 8),
                            static_cast<std::uint32_t>(st.pieceDuration)});
    }
    if (ok && firstPiece_ && options_.oldIndex) {
        // The movie list ends before 'idx1'.
        moviEnd_ = sink_.Position();
        if (const DWORD r = sink_.AppendChunk(FourCC("idx1"), idx1_.data(), idx1_.size())) {
            fail(r);
            ok = false;
        }
    } else {
        // Without idx1 the movi list ends right after the standard indexes.
        moviEnd_ = sink_.Position();
    }
    // They fit only once the disk has taken them: the headers patched after
    // them must not wait in the queue behind a write that fails.
    std::int64_t end = 0;
    if (const DWORD r = ok ? sink_.Flush(&end) : 0) {
        fail(r);
        ok = false;
    }
    if (ok)
        return true;
    sink_.Rewind(start);
    moviEnd_ = start;
    for (std::size_t k = 0; k < streams_.size(); ++k)
        streams_[k].super.resize(supers[k]);
    return false;
}

// Exposes the open piece's entries to the riff::odml take-back routines. dropLast undoes exactly
// what putChunk added for a stream's last chunk.
class AviFileLayout::HeldChunks final : public riff::odml::HeldEntries {
public:
    explicit HeldChunks(AviFileLayout& layout) : layout_(layout) {}

    std::size_t streams() const override { return layout_.streams_.size(); }
    std::uint32_t entryCount(std::size_t s) const override
    {
        return static_cast<std::uint32_t>(layout_.streams_[s].entries.size());
    }
    // Every entry has its chunk here, a dropped frame an empty one.
    std::int64_t chunkPos(std::size_t s, std::uint32_t i) const override
    {
        // The chunk header's position: the reverse of the offset stored in putChunk.
        return layout_.moviPos_ + layout_.streams_[s].entries[i].offset - 8;
    }
    std::int64_t chunkEnd(std::size_t s, std::uint32_t i) const override
    {
        const std::uint32_t size = dataSize(s, i);
        // The end includes the pad byte of an odd-sized chunk.
        return layout_.moviPos_ + layout_.streams_[s].entries[i].offset + size + (size & 1);
    }
    bool isLostFrame(std::size_t s, std::uint32_t i) const override
    {
        // Only an empty video or interleaved chunk counts as a lost frame; empty audio does not.
        return dataSize(s, i) == 0 && layout_.streams_[s].info.kind != AviStreamKind::Audio;
    }
    void dropLast(std::size_t s) override
    {
        StreamState& st = layout_.streams_[s];
        // Masks off the not-key bit to get the real data size.
        const std::uint32_t size = st.entries.back().size & ~kNotKeyFrame;
        st.entries.pop_back();
        --st.chunks;
        st.bytes -= size;
        st.pieceDuration -= st.info.kind == AviStreamKind::Audio ? size / st.info.blockAlign : 1;
        if (layout_.firstPiece_) {
            --st.chunksFirstRiff;
            if (layout_.options_.oldIndex && layout_.idx1_.size() >= 16)
                layout_.idx1_.resize(layout_.idx1_.size() - 16);
        }
    }
    // Appends go on from the chunk taken back.
    riff::odml::CutFile rewindSink()
    {
        // Cutting the file moves the append position back, so the next chunk overwrites what was
        // taken back.
        return [this](std::int64_t pos) {
            layout_.sink_.Rewind(pos);
            return true;
        };
    }

private:
    std::uint32_t dataSize(std::size_t s, std::uint32_t i) const
    {
        return layout_.streams_[s].entries[i].size & ~kNotKeyFrame;
    }

    AviFileLayout& layout_;
};

// Passes end, the position the disk reached, to riff::odml::takeBackAfter together with the open
// piece's entries.
void AviFileLayout::takeBackAfter(std::int64_t end)
{
    HeldChunks held(*this);
    riff::odml::takeBackAfter(held, end, held.rewindSink());
}

// Removes stream s's last chunks until `chunks` remain; it does nothing when the stream already
// has that many or fewer.
void AviFileLayout::TakeBack(int s, std::int64_t chunks)
{
    HeldChunks held(*this);
    const StreamState& st = streams_.at(static_cast<std::size_t>(s));
    if (st.chunks > chunks)
        riff::odml::takeBackLast(held, static_cast<std::size_t>(s), st.chunks - chunks, held.rewindSink());
}

// Closes the open piece: its indexes, the movi size, then the RIFF size. Entries and durations are
// cleared for the next piece.
void AviFileLayout::endPiece()
{
    if (!pieceOpen_)
        return;
    // After a failed write the disk may have no room for the indexes: the
    // chunks they would cover last give way, one by one, until they fit, so
    // that the file indexes every chunk it keeps.
    HeldChunks held(*this);
    // indexed is false when the indexes could not be written even after cutting chunks.
    const bool indexed = riff::odml::cutUntilIndexesFit(held, [this] { return writeIndexes(); }, held.rewindSink());
    for (StreamState& st : streams_) {
        st.entries.clear();
        st.pieceDuration = 0;
    }
    // The movi list's size: up to the indexes, without 'idx1'.
    const std::int64_t end = sink_.Position();
    // Rewinding to moviEnd_ makes the movi list's size stop before idx1. Returning to end lets the
    // RIFF size cover everything.
    sink_.Rewind(moviEnd_);
    piece_->EndChunk(); // movi
    sink_.Rewind(end);
    // The AVIF_HASINDEX flag is set only when idx1 actually reached the disk.
    if (indexed && firstPiece_ && options_.oldIndex)
        hasOldIndex_ = true;
    piece_->EndChunk(); // RIFF
    if (const DWORD r = piece_->FirstError())
        fail(r);
    piece_.reset();
    pieceOpen_ = false;
    // Only the first piece writes idx1 entries and counts chunksFirstRiff.
    firstPiece_ = false;
}

// Builds the hdrl list from the current counts. Its size depends only on the stream count and the
// formats, so Begin's and End's versions match.
std::vector<std::uint8_t> AviFileLayout::buildHeaders() const
{
    riff::MemorySink m;
    riff::ChunkWriter w(m);

    // The first non-audio stream fills the avih frame fields; a file with only audio writes zeros
    // there.
    const StreamState* main = nullptr;
    for (const StreamState& st : streams_)
        if (st.info.kind != AviStreamKind::Audio) {
            main = &st;
            break;
        }
    // Adds audio's byte rate and each other stream's largest chunk times its frame rate, capped to
    // 32 bits. For example, 144000-byte frames at 25/1 plus 192000 bytes of audio give 3792000.
    std::uint64_t maxBytesPerSec = 0;
    std::uint32_t suggested = 0;
    for (const StreamState& st : streams_) {
        if (st.info.kind == AviStreamKind::Audio)
            maxBytesPerSec += st.info.avgBytesPerSec;
        else if (st.info.scale)
            maxBytesPerSec += static_cast<std::uint64_t>(st.maxChunk) * st.info.rate / st.info.scale;
        // The largest chunk plus its 8-byte header.
        suggested = std::max(suggested, st.maxChunk ? st.maxChunk + 8 : 0);
    }

    w.BeginList(FourCC("LIST"), FourCC("hdrl"));
    // avih: dwMicroSecPerFrame, dwMaxBytesPerSec, dwPaddingGranularity, dwFlags,
    // dwTotalFrames (of the first RIFF), dwInitialFrames, dwStreams,
    // dwSuggestedBufferSize, dwWidth, dwHeight, dwReserved[4].
    w.BeginChunk(FourCC("avih"));
    // Converts 100 ns units to microseconds: 400000 becomes 40000.
    w.Put32(main ? static_cast<std::uint32_t>(main->info.frameDuration / 10) : 0);
    w.Put32(static_cast<std::uint32_t>(std::min<std::uint64_t>(maxBytesPerSec, 0xFFFFFFFFu)));
    w.Put32(0);
    // AVIF_ISINTERLEAVED is always set. AVIF_HASINDEX is absent in the headers written at Begin
    // and appears in End's patch once idx1 has been written.
    w.Put32((hasOldIndex_ ? AVIF_HASINDEX : 0) | AVIF_ISINTERLEAVED);
    w.Put32(main ? static_cast<std::uint32_t>(main->chunksFirstRiff) : 0);
    w.Put32(0);
    w.Put32(static_cast<std::uint32_t>(streams_.size()));
    w.Put32(suggested);
    w.Put32(main ? static_cast<std::uint32_t>(main->info.width) : 0);
    w.Put32(main ? static_cast<std::uint32_t>(main->info.height) : 0);
    w.PutZeros(16);
    w.EndChunk();

    for (std::size_t i = 0; i < streams_.size(); ++i) {
        const StreamState& st = streams_[i];
        const AviStreamInfo& in = st.info;
        w.BeginList(FourCC("LIST"), FourCC("strl"));
        // strh: fccType, fccHandler, dwFlags, wPriority, wLanguage,
        // dwInitialFrames, dwScale, dwRate, dwStart, dwLength (whole file),
        // dwSuggestedBufferSize, dwQuality, dwSampleSize, rcFrame.
        w.BeginChunk(FourCC("strh"));
        w.PutFourCC(in.kind == AviStreamKind::Interleaved ? FourCC("iavs")
                    : in.kind == AviStreamKind::Video     ? FourCC("vids")
                                                          : FourCC("auds"));
        w.PutFourCC(in.handler);
        w.Put32(0);
        w.Put16(0);
        w.Put16(0);
        w.Put32(0);
        w.Put32(in.scale);
        w.Put32(in.rate);
        w.Put32(0);
        // The stream's length over the whole file, across every piece.
        w.Put32(static_cast<std::uint32_t>(Length(static_cast<int>(i))));
        w.Put32(st.maxChunk);
        w.Put32(0xFFFFFFFFu);
        w.Put32(in.kind == AviStreamKind::Audio ? in.blockAlign : 0);
        w.Put16(0);
        w.Put16(0);
        w.Put16(static_cast<std::uint16_t>(in.width));
        w.Put16(static_cast<std::uint16_t>(in.height));
        w.EndChunk();
        w.WriteChunk(FourCC("strf"), in.format.data(), in.format.size());
        // indx, with room for kSuperIndexEntries standard indexes.
        std::vector<std::uint8_t> indx(riff::odml::kSuperIndexHeaderBytes +
                                       riff::odml::kSuperIndexEntryBytes * kSuperIndexEntries);
        riff::odml::PutSuperIndexHeader(indx.data(), st.chunkId);
        riff::odml::SetEntriesInUse(indx.data(), static_cast<std::uint32_t>(st.super.size()));
        for (std::uint32_t i = 0; i < st.super.size(); ++i)
            riff::odml::PutSuperIndexEntry(indx.data(), i, st.super[i].pos, st.super[i].size, st.super[i].duration);
        w.WriteChunk(FourCC("indx"), indx.data(), indx.size());
        w.EndChunk();
    }

    // odml / dmlh: dwTotalFrames of the whole file, then reserved space.
    w.BeginList(FourCC("LIST"), FourCC("odml"));
    w.BeginChunk(FourCC("dmlh"));
    // dmlh carries the main stream's frames over all pieces, unlike avih's first-piece count.
    w.Put32(main ? static_cast<std::uint32_t>(main->chunks) : 0);
    w.PutZeros(244);
    w.EndChunk();
    w.EndChunk();
    w.EndChunk();
    return m.Take();
}

// Returns firstError_ without writing when no file is open.
HRESULT AviFileLayout::End()
{
    if (!open_)
        return firstError_;
    // What is still queued reaches the disk first.
    std::int64_t end = sink_.Position();
    if (const DWORD r = sink_.Flush(&end)) {
        // When queued writes failed short of the position, the chunks past where the disk stopped
        // are taken back before the piece is closed.
        if (end < sink_.Position()) {
            takeBackAfter(end);
            sink_.Rewind(std::min(end, sink_.Position()));
        }
        fail(r);
    }
    endPiece();
    if (riffCount_ > 0) {
        // The same size as at Begin: only counts and index entries differ.
        const std::vector<std::uint8_t> headers = buildHeaders();
        // The headers are patched only when they have the same size as at Begin, so the patch
        // never runs into the movi data.
        if (headers.size() == hdrlSize_) {
            if (const DWORD r = sink_.Patch(hdrlPos_, headers.data(), headers.size()))
                fail(r);
        }
    }
    // Marks the file's end at the append position, so bytes past a rewind are not part of the
    // file.
    if (const DWORD r = sink_.SetEnd(sink_.Position()))
        fail(r);
    // A finished file is whole on the disk, for whoever reads it next.
    std::int64_t written = 0;
    if (const DWORD r = sink_.Flush(&written))
        fail(r);
    // The layout is closed even after a failure, so Begin can start the next file.
    open_ = false;
    return firstError_;
}

} // namespace th::media
