/*
 * Splits interleaved DV frames into a DV video stream and a 16-bit stereo PCM stream. The input's
 * SetMediaType takes the system and audio frequency from DVINFO. receive parses each frame's
 * system and audio packs, then delivers a copy of the frame on the video pin and the decoded audio
 * on the audio pin. When a frame's system or frequency differs from the current one, the output
 * sample carries the new media type and the pin's connection type follows. m_formatMutex guards
 * m_videoSystem and m_audioHz, which connection calls and the streaming thread share. Pause from
 * stopped resets the counters of the run.
 */
#include "platform/media/DVSplitter.h"

#include "platform/dv/DifAudio.h"
#include "platform/dv/DifLayout.h"
#include "platform/dv/DifPacks.h"
#include "platform/riff/DvFormat.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace th::media {

using th::dif::Quantization;
using th::dif::System;

// The DIF and RIFF frame sizes must agree, so that one frame size serves both parsing and the AVI
// types.
static_assert(th::dif::kFrameSizePal == th::riff::dv::kPalFrameBytes &&
              th::dif::kFrameSizeNtsc == th::riff::dv::kNtscFrameBytes);

namespace {

// Byte offsets in the frame of every audio sample slot, per half of the DIF
// sequences (the two channels of 16-bit audio; for 12-bit, half 0 holds the
// first stereo pair, both channels in one triplet). Built once per system and
// quantization, so that decoding a frame is only reads.
struct SlotTable {
    // The number of consecutive sample positions present in both halves; DecodeDvAudio refuses any
    // sample count above it.
    int slots = 0;
    std::array<std::array<std::int32_t, kMaxDvAudioSamples>, 2> offset{};
};

// Stops at the first position missing in either half, so every position below slots has an offset
// in both halves.
SlotTable buildSlots(System system, Quantization q)
{
    SlotTable t;
    for (int n = 0; n < kMaxDvAudioSamples; ++n) {
        const auto a = th::dif::audioSlot(system, q, 0, n);
        const auto b = th::dif::audioSlot(system, q, 1, n);
        if (!a || !b)
            break;
        // The absolute byte offset in the frame: the audio DIF block's start plus the sample's
        // place in that block.
        t.offset[0][static_cast<std::size_t>(n)] = static_cast<std::int32_t>(
            th::dif::blockOffset(system, a->sequence, th::dif::Section::Audio, a->block) + a->offset);
        t.offset[1][static_cast<std::size_t>(n)] = static_cast<std::int32_t>(
            th::dif::blockOffset(system, b->sequence, th::dif::Section::Audio, b->block) + b->offset);
        t.slots = n + 1;
    }
    return t;
}

const SlotTable& slotTable(System system, Quantization q)
{
    // The four tables are built once on the first call, as function-local statics. The index adds
    // 2 for PAL and 1 for 12-bit; any system other than PAL uses the NTSC tables.
    static const SlotTable tables[4] = {
        buildSlots(System::Ntsc525_60, Quantization::Linear16),
        buildSlots(System::Ntsc525_60, Quantization::Nonlinear12),
        buildSlots(System::Pal625_50, Quantization::Linear16),
        buildSlots(System::Pal625_50, Quantization::Nonlinear12),
    };
    return tables[(system == System::Pal625_50 ? 2 : 0) + (q == Quantization::Nonlinear12 ? 1 : 0)];
}

constexpr DWORD kFourccDvsd = 0x64737664; // 'dvsd'
// Each stereo 16-bit sample takes 4 bytes.
constexpr LONG kAudioBufferBytes = kMaxDvAudioSamples * 4;

// Audio that the packs must describe for a frame to be decoded: a frequency
// and a count that the frame's slots can hold.
bool audioFits(const DvFrameFacts& facts)
{
    // Frames without valid audio packs, or without a known system, are decoded as silence by the
    // caller instead.
    if (!facts.audioValid || facts.system == System::None)
        return false;
    const SlotTable& t = slotTable(facts.system, facts.audio.quantization);
    return facts.audio.samples > 0 && facts.audio.samples <= t.slots;
}

} // namespace

// --- Frame parsing ---------------------------------------------------------------------------

HRESULT ReadDvFrame(const std::uint8_t* frame, std::size_t length, DvFrameFacts* facts)
{
    // facts is always reset. A null frame or an unknown system is rejected, while missing audio
    // packs only leave audioValid false.
    if (!facts)
        return E_POINTER;
    *facts = DvFrameFacts{};
    if (!frame)
        return kFrameRejected;
    const System system = th::dif::readSystem(frame, length);
    if (system == System::None)
        return kFrameRejected;
    facts->system = system;
    if (const auto audio = th::dif::readAudioFormat(frame, length)) {
        facts->audio = *audio;
        facts->audioValid = true;
    }
    return S_OK;
}

// Needs a whole frame of the parsed system and room for `samples` stereo pairs, and writes left
// and right interleaved into pcm.
HRESULT DecodeDvAudio(const std::uint8_t* frame, std::size_t length, const DvFrameFacts& facts, std::int16_t* pcm,
                      int capacityPairs)
{
    if (!frame || !pcm)
        return E_POINTER;
    if (!audioFits(facts) || length < th::dif::frameSize(facts.system))
        return kFrameRejected;
    const int samples = facts.audio.samples;
    if (capacityPairs < samples)
        return E_INVALIDARG;
    const SlotTable& t = slotTable(facts.system, facts.audio.quantization);
    if (facts.audio.quantization == Quantization::Linear16) {
        for (int ch = 0; ch < 2; ++ch) {
            const auto& offsets = t.offset[static_cast<std::size_t>(ch)];
            for (int n = 0; n < samples; ++n) {
                const std::uint8_t* p = frame + offsets[static_cast<std::size_t>(n)];
                // 16-bit samples are stored big-endian in the frame. The kNoSample16 code becomes
                // 0.
                const auto v = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
                pcm[2 * n + ch] = v == th::dif::kNoSample16 ? 0 : static_cast<std::int16_t>(v);
            }
        }
    } else {
        const auto& offsets = t.offset[0];
        for (int n = 0; n < samples; ++n) {
            // Triplet: the upper eight bits of left and right, then both lower nibbles.
            const std::uint8_t* p = frame + offsets[static_cast<std::size_t>(n)];
            // For example, bytes AB CD EF give left 0xABE and right 0xCDF; decode12 then expands
            // each to 16 bits.
            const auto left = static_cast<std::uint16_t>(p[0] << 4 | p[2] >> 4);
            const auto right = static_cast<std::uint16_t>(p[1] << 4 | (p[2] & 0x0F));
            pcm[2 * n] = th::dif::decode12(left);
            pcm[2 * n + 1] = th::dif::decode12(right);
        }
    }
    return S_OK;
}

// --- Media types -------------------------------------------------------------------------------

void MakeDvVideoType(System system, CMediaType* type)
{
    // Any system other than NTSC, None included, gets the PAL type.
    const bool pal = system != System::Ntsc525_60;
    const LONG height = pal ? 576 : 480;
    const auto frameBytes = static_cast<DWORD>(pal ? riff::dv::kPalFrameBytes : riff::dv::kNtscFrameBytes);
    type->InitMediaType();
    type->majortype = MEDIATYPE_Video;
    type->subtype = MEDIASUBTYPE_dvsd;
    type->formattype = FORMAT_VideoInfo;
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = FALSE;
    type->lSampleSize = frameBytes;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    // A failed format allocation leaves the type without a format, and callers check pbFormat.
    if (!vih)
        return;
    vih->rcSource = {0, 0, 720, height};
    vih->rcTarget = {0, 0, 720, height};
    vih->AvgTimePerFrame = th::riff::dv::FramePeriod(!pal);
    // Frame bits per second, computed in 64 bits. For example, 144000 bytes at a 400000 period
    // give 28800000.
    vih->dwBitRate = static_cast<DWORD>(static_cast<LONGLONG>(frameBytes) * 8 * UNITS / vih->AvgTimePerFrame);
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = 720;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = kFourccDvsd;
    vih->bmiHeader.biSizeImage = frameBytes;
}

void MakePcmAudioType(int frequencyHz, CMediaType* type)
{
    type->InitMediaType();
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MEDIASUBTYPE_PCM;
    type->formattype = FORMAT_WaveFormatEx;
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = FALSE;
    // Each sample is one stereo pair of 16-bit values, 4 bytes.
    type->lSampleSize = 4;
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(type->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (!wfx)
        return;
    wfx->wFormatTag = WAVE_FORMAT_PCM;
    wfx->nChannels = 2;
    wfx->nSamplesPerSec = static_cast<DWORD>(frequencyHz);
    wfx->nAvgBytesPerSec = static_cast<DWORD>(frequencyHz) * 4;
    wfx->nBlockAlign = 4;
    wfx->wBitsPerSample = 16;
    wfx->cbSize = 0;
}

// Starts from PAL and 48000 Hz, and each pack overrides its default only when it parses.
void ReadDvInfo(const DVINFO& info, System* system, int* frequencyHz)
{
    // Each DWORD holds the pack's four data bytes PC1-PC4, PC1 lowest.
    auto pack = [](std::uint8_t id, DWORD v) {
        return th::dif::Pack{id, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    };
    *system = System::Pal625_50;
    *frequencyHz = 48000;
    const auto vaux = pack(th::dif::kPackVauxSource, info.dwDVVAuxSrc);
    if (const auto v = th::dif::parseVauxSourcePack(vaux.data()))
        *system = v->system;
    const auto aaux = pack(th::dif::kPackAauxSource, info.dwDVAAuxSrc);
    if (const auto a = th::dif::parseAauxSourcePack(aaux.data()))
        *frequencyHz = a->frequencyHz;
}

// --- Input pin -------------------------------------------------------------------------------

CDVSplitterInputPin::CDVSplitterInputPin(CDVSplitter* filter, CCritSec* lock, HRESULT* hr)
    : CPassThroughInputPin("DV Splitter input", filter, lock, hr, u"Input", {&filter->m_video, &filter->m_audio}),
      m_splitter(filter)
{
}

// A DvInfo format must hold a whole DVINFO. A type with no format is also accepted, and
// SetMediaType then keeps its defaults.
HRESULT CDVSplitterInputPin::CheckMediaType(const CMediaType* type)
{
    if (!(type->majortype == MEDIATYPE_Interleaved) || !(type->subtype == MEDIASUBTYPE_dvsd))
        return S_FALSE;
    if (type->formattype == FORMAT_DvInfo)
        return type->cbFormat >= sizeof(DVINFO) && type->pbFormat ? S_OK : S_FALSE;
    return type->formattype == GUID_NULL || type->formattype == FORMAT_None ? S_OK : S_FALSE;
}

HRESULT CDVSplitterInputPin::SetMediaType(const CMediaType* type)
{
    // The base runs first, so a refused type leaves the stored system and frequency unchanged.
    const HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    System system = System::Pal625_50;
    int hz = 48000;
    if (type->formattype == FORMAT_DvInfo && type->cbFormat >= sizeof(DVINFO)) {
        DVINFO info;
        std::memcpy(&info, type->pbFormat, sizeof info);
        ReadDvInfo(info, &system, &hz);
    }
    std::lock_guard<std::mutex> guard(m_splitter->m_formatMutex);
    m_splitter->m_videoSystem = system;
    m_splitter->m_audioHz = hz;
    return S_OK;
}

HRESULT CDVSplitterInputPin::Receive(IMediaSample* sample)
{
    // Any result other than S_OK from the base, such as a sample arriving while flushing or
    // stopped, is returned without delivering anything.
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return m_splitter->receive(sample);
}

// --- Output pins -------------------------------------------------------------------------------

CDVSplitterOutputPin::CDVSplitterOutputPin(CDVSplitter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name,
                                           bool video)
    : CBaseOutputPin(video ? "DV Splitter video output" : "DV Splitter audio output", filter, lock, hr, name),
      m_splitter(filter), m_video(video)
{
}

HRESULT CDVSplitterOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    // Each output offers one type, and only once the input is connected, because the type follows
    // the input's format.
    if (position > 0 || !m_splitter->m_input.IsConnected())
        return VFW_S_NO_MORE_ITEMS;
    std::lock_guard<std::mutex> guard(m_splitter->m_formatMutex);
    if (m_video)
        MakeDvVideoType(m_splitter->m_videoSystem, type);
    else
        MakePcmAudioType(m_splitter->m_audioHz, type);
    // A missing format buffer means the allocation failed.
    return type->pbFormat ? S_OK : E_OUTOFMEMORY;
}

HRESULT CDVSplitterOutputPin::CheckMediaType(const CMediaType* type)
{
    if (!m_splitter->m_input.IsConnected())
        return VFW_E_NOT_CONNECTED;
    CMediaType mine;
    // Accepts only exactly the type this pin offers now.
    if (GetMediaType(0, &mine) != S_OK)
        return S_FALSE;
    return th::dshow::SameMediaType(*type, mine) ? S_OK : S_FALSE;
}

HRESULT CDVSplitterOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props)
{
    ALLOCATOR_PROPERTIES want = *props;
    // Enough frames in flight for a tee and a renderer downstream.
    want.cBuffers = std::max<LONG>(want.cBuffers, m_video ? 4 : 8);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, m_video ? static_cast<LONG>(th::dif::kFrameSizePal) : kAudioBufferBytes);
    want.cbAlign = std::max<LONG>(want.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(&want, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may grant less than asked; buffers too small for a frame or a frame's audio
    // fail the connection.
    return actual.cbBuffer >= want.cbBuffer && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

void CDVSplitterOutputPin::ChangeConnectionType(const CMediaType& type)
{
    // Taken under the filter lock, so that queries of the connection type see the new one.
    CAutoLock lock(m_pLock);
    m_mt = type;
}

// --- Filter ---------------------------------------------------------------------------------------

CUnknown* CDVSplitter::CreateInstance(IUnknown* outer, HRESULT* hr)
{
    // Only allocation failure is reported here; the constructor reports its own errors through hr.
    auto* f = new (std::nothrow) CDVSplitter(outer, hr);
    if (!f && hr)
        *hr = E_OUTOFMEMORY;
    return f;
}

CDVSplitter::CDVSplitter(IUnknown* outer, HRESULT* hr)
    : CBaseFilter("DV Splitter", outer, &m_lock, CLSID_DVSplitter), m_input(this, &m_lock, hr),
      m_video(this, &m_lock, hr, u"DVVidOut0", true), m_audio(this, &m_lock, hr, u"AudOut00", false)
{
}

CDVSplitter::~CDVSplitter() = default;

HRESULT CDVSplitter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IDVSplitter)
        return GetInterface(static_cast<IDVSplitter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CDVSplitter::GetPin(int n)
{
    switch (n) {
    case 0: return &m_input;
    case 1: return &m_video;
    case 2: return &m_audio;
    default: return nullptr;
    }
}

HRESULT CDVSplitter::Pause()
{
    {
        CAutoLock lock(&m_lock);
        // Only a pause from stopped begins a new run; running to paused keeps the counters.
        if (IsStopped()) {
            // A new run: the alternate-frame count and the silence length start afresh.
            m_frameCount = 0;
            m_lastAudioSamples = 0;
            m_nextFrameMedia = 0;
            m_audioMedia = 0;
        }
    }
    return CBaseFilter::Pause();
}

HRESULT CDVSplitter::DiscardAlternateVideoFrames(int discard)
{
    // Any nonzero value discards the odd-numbered frames.
    m_discardAlternate = discard != 0;
    return S_OK;
}

HRESULT CDVSplitter::receive(IMediaSample* sample)
{
    BYTE* frame = nullptr;
    if (FAILED(sample->GetPointer(&frame)) || !frame)
        return E_POINTER;
    const LONG length = sample->GetActualDataLength();
    if (length < 0)
        return kFrameRejected;
    DvFrameFacts facts;
    // An empty sample has no packs, so it takes the last known system. audioValid stays false,
    // which yields an empty video sample and a frame's silence.
    if (length == 0) {
        // A frame lost in its place (the mark of those lost at the end of a
        // run): an empty video sample and a frame's silence keep its place.
        std::lock_guard<std::mutex> guard(m_formatMutex);
        facts.system = m_videoSystem;
    } else if (const HRESULT parsed = ReadDvFrame(frame, static_cast<std::size_t>(length), &facts); FAILED(parsed)) {
        return parsed;
    }

    // Every frame is counted, including empty and discarded ones, so the alternate-frame parity
    // follows the input.
    const std::uint64_t index = m_frameCount++;
    HRESULT hr = S_OK;
    if (m_video.IsConnected() && !(m_discardAlternate && (index & 1) != 0))
        hr = deliverVideo(sample, frame, static_cast<std::size_t>(length), facts);
    // Audio is delivered even when video fails. The result is video's when it is not S_OK, and
    // audio's otherwise.
    if (m_audio.IsConnected()) {
        const HRESULT ha = deliverAudio(sample, frame, static_cast<std::size_t>(length), facts);
        if (hr == S_OK)
            hr = ha;
    }
    return hr;
}

namespace {

// Gives the output sample the input's stream and media times and flags.
void copyTimes(IMediaSample* in, IMediaSample* out)
{
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT ht = in->GetTime(&start, &stop);
    // A stop time is set only when the input has one.
    if (ht == VFW_S_NO_STOP_TIME)
        out->SetTime(&start, nullptr);
    else if (SUCCEEDED(ht))
        out->SetTime(&start, &stop);
    LONGLONG mstart = 0, mstop = 0;
    if (SUCCEEDED(in->GetMediaTime(&mstart, &mstop)))
        out->SetMediaTime(&mstart, &mstop);
    // Every output sample is marked as a sync point; discontinuity and preroll follow the input.
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK ? TRUE : FALSE);
    out->SetPreroll(in->IsPreroll() == S_OK ? TRUE : FALSE);
}

} // namespace

HRESULT CDVSplitter::deliverVideo(IMediaSample* in, const std::uint8_t* frame, std::size_t length,
                                  const DvFrameFacts& facts)
{
    // An empty input gives an empty video sample. Otherwise the sample is a whole frame of the
    // parsed system, into which at most the input's bytes are copied.
    const std::size_t bytes = length == 0 ? 0 : th::dif::frameSize(facts.system);
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(m_formatMutex);
        // Compared under the mutex; the new system is stored only after the sample carries the new
        // type.
        changed = m_videoSystem != facts.system;
    }
    IMediaSample* out = nullptr;
    HRESULT hr = m_video.GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE* data = nullptr;
    out->GetPointer(&data);
    // The buffer must hold a whole frame; otherwise the frame is not delivered and
    // VFW_E_BUFFER_OVERFLOW is returned.
    if (!data || out->GetSize() < static_cast<LONG>(bytes)) {
        out->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    std::memcpy(data, frame, std::min(bytes, length));
    out->SetActualDataLength(static_cast<LONG>(bytes));
    copyTimes(in, out);
    // The sample carries the new type, so downstream receives it with the first frame of the new
    // system.
    if (changed) {
        CMediaType type;
        MakeDvVideoType(facts.system, &type);
        out->SetMediaType(&type);
        m_video.ChangeConnectionType(type);
        std::lock_guard<std::mutex> guard(m_formatMutex);
        m_videoSystem = facts.system;
    }
    hr = m_video.Deliver(out);
    out->Release();
    return hr;
}

HRESULT CDVSplitter::deliverAudio(IMediaSample* in, const std::uint8_t* frame, std::size_t length,
                                  const DvFrameFacts& facts)
{
    int samples = 0;
    int hz = 0;
    if (audioFits(facts) && SUCCEEDED(DecodeDvAudio(frame, length, facts, m_pcm.data(), kMaxDvAudioSamples))) {
        samples = facts.audio.samples;
        hz = facts.audio.frequencyHz;
        // Remembered so that later dropouts last as long as real audio did.
        m_lastAudioSamples = samples;
    } else {
        // A dropout: silence as long as the last good frame's audio, or the
        // frame's share of a second at the current frequency.
        {
            std::lock_guard<std::mutex> guard(m_formatMutex);
            hz = m_audioHz;
        }
        samples = m_lastAudioSamples;
        if (samples == 0) {
            const auto rate = th::dif::frameRate(facts.system);
            // The frame's share of a second at rate num/den frames a second. For example, 48000 Hz
            // at 25/1 gives 1920 samples.
            samples = static_cast<int>(static_cast<long long>(hz) * rate.den / rate.num);
        }
        // Never more than the PCM buffer and the output buffers hold.
        samples = std::min(samples, kMaxDvAudioSamples);
        std::fill_n(m_pcm.begin(), 2 * samples, std::int16_t{0});
    }

    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(m_formatMutex);
        // A dropout uses the current frequency, so only decoded audio can change the type.
        changed = m_audioHz != hz;
    }
    IMediaSample* out = nullptr;
    HRESULT hr = m_audio.GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE* data = nullptr;
    out->GetPointer(&data);
    const LONG bytes = samples * 4;
    if (!data || out->GetSize() < bytes) {
        out->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    // 16-bit little-endian PCM, as WAVEFORMATEX describes it.
    for (int i = 0; i < 2 * samples; ++i) {
        const auto v = static_cast<std::uint16_t>(m_pcm[static_cast<std::size_t>(i)]);
        data[2 * i] = static_cast<BYTE>(v);
        data[2 * i + 1] = static_cast<BYTE>(v >> 8);
    }
    out->SetActualDataLength(bytes);
    copyTimes(in, out);
    LONGLONG m0 = 0, m1 = 0;
    // Rewritten only when the input has both media times; otherwise the input's media times from
    // copyTimes stay.
    if (in->GetMediaTime(&m0, &m1) == S_OK) {
        // Audio media times count samples since the run began: frames lost
        // upstream count with the samples they would have carried.
        if (m0 > m_nextFrameMedia) {
            const auto rate = th::dif::frameRate(facts.system);
            const auto at = [&](std::int64_t frame) {
                return rate.num > 0 ? frame * hz * static_cast<std::int64_t>(rate.den) / rate.num : 0;
            };
            m_audioMedia += at(m0) - at(m_nextFrameMedia);
        }
        // The next expected frame is the input's stop, or its start plus one when stop is not
        // after start, and it never moves back.
        m_nextFrameMedia = std::max<std::int64_t>(m_nextFrameMedia, m1 > m0 ? m1 : m0 + 1);
        // Audio media times count samples: this sample covers [a0, a0 + samples).
        LONGLONG a0 = m_audioMedia;
        LONGLONG a1 = m_audioMedia + samples;
        out->SetMediaTime(&a0, &a1);
        m_audioMedia = a1;
    }
    // The type change travels with this sample, and the stored frequency is updated after it.
    if (changed) {
        CMediaType type;
        MakePcmAudioType(hz, &type);
        out->SetMediaType(&type);
        m_audio.ChangeConnectionType(type);
        std::lock_guard<std::mutex> guard(m_formatMutex);
        m_audioHz = hz;
    }
    hr = m_audio.Deliver(out);
    out->Release();
    return hr;
}

} // namespace th::media
