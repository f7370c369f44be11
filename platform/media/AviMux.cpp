/*
 * Multiplexes the streams of its connected input pins into one AVI file and sends that file
 * downstream as byte ranges. Each input pin checks, gap-fills, and where needed resamples its
 * samples, then writes chunks through the shared AviFileLayout under the file lock. The layout
 * writes through CAviMuxSink, which cuts bytes into output samples whose start and stop times are
 * byte offsets in the file. A pause from stopped snapshots the connected pins and begins the file;
 * the last end of stream or Stop finishes it. Input pins are added one at a time as each connects,
 * up to 99.
 */
#include "platform/media/AviMux.h"

#include "platform/media/FileWriter.h"
#include "platform/riff/DvFormat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace th::media {

namespace {

DWORD win32Code(HRESULT hr)
{
    const auto u = static_cast<std::uint32_t>(hr);
    // An HRESULT of the 0x8007xxxx form wraps a Win32 code in its low 16 bits: 0x80070070 gives
    // 0x70. Anything else becomes ERROR_WRITE_FAULT.
    if ((u & 0xFFFF0000u) == 0x80070000u)
        return u & 0xFFFFu;
    return static_cast<DWORD>(ERROR_WRITE_FAULT);
}

} // namespace

// --- The sink over the output pin ------------------------------------------------------

void CAviMuxSink::Reset()
{
    m_pos = 0;
    m_lastFailure = S_OK;
}

DWORD CAviMuxSink::failed(HRESULT hr)
{
    // S_FALSE from Deliver means downstream takes no more; it is stored as VFW_E_WRONG_STATE so
    // that the recorded failure counts as FAILED.
    m_lastFailure = hr == S_FALSE ? VFW_E_WRONG_STATE : hr;
    return win32Code(m_lastFailure);
}

// Copies head, data and pad zero bytes into as few samples as they fit, each
// stamped with its byte range, and hands them downstream in order.
DWORD CAviMuxSink::deliver(std::int64_t pos, const void* head, std::size_t headBytes, const void* data,
                           std::size_t n, std::size_t pad)
{
    const auto* parts0 = static_cast<const std::uint8_t*>(head);
    const auto* parts1 = static_cast<const std::uint8_t*>(data);
    // The three parts are consumed in order across samples: with samples of 65536 bytes, an 8-byte
    // head and 100000 data bytes go out as 8 + 65528 bytes, then the remaining 34472.
    std::size_t left[3] = {headBytes, n, pad};
    std::size_t done[3] = {0, 0, 0};
    const std::size_t total = headBytes + n + pad;
    std::size_t sent = 0;
    // A do-while, so even a call with nothing to send delivers one empty sample.
    do {
        IMediaSample* sample = nullptr;
        HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr) || !sample)
            return failed(FAILED(hr) ? hr : E_UNEXPECTED);
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        const std::size_t room = static_cast<std::size_t>(sample->GetSize());
        std::size_t used = 0;
        for (int part = 0; part < 3 && used < room; ++part) {
            const std::size_t k = std::min(left[part], room - used);
            if (k == 0)
                continue;
            if (part == 0)
                std::memcpy(buffer + used, parts0 + done[0], k);
            else if (part == 1)
                std::memcpy(buffer + used, parts1 + done[1], k);
            else
                std::memset(buffer + used, 0, k);
            used += k;
            left[part] -= k;
            done[part] += k;
        }
        // The times are byte offsets in the file, not media times: the sample covers [pos + sent,
        // pos + sent + used).
        REFERENCE_TIME start = pos + static_cast<std::int64_t>(sent);
        REFERENCE_TIME stop = start + static_cast<std::int64_t>(used);
        sample->SetActualDataLength(static_cast<LONG>(used));
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        hr = m_pin->Deliver(sample);
        sample->Release();
        if (hr != S_OK)
            return failed(hr);
        sent += used;
    } while (sent < total);
    return 0;
}

DWORD CAviMuxSink::Append(const void* data, std::size_t n)
{
    if (n == 0)
        return 0;
    const DWORD r = deliver(m_pos, nullptr, 0, data, n, 0);
    // The write position only advances when every sample was delivered.
    if (r == 0)
        m_pos += static_cast<std::int64_t>(n);
    return r;
}

DWORD CAviMuxSink::Patch(std::int64_t pos, const void* data, std::size_t n)
{
    if (n == 0)
        return 0;
    // Rewrites bytes already sent at pos, such as a header, without moving the append position.
    return deliver(pos, nullptr, 0, data, n, 0);
}

DWORD CAviMuxSink::AppendChunk(std::uint32_t id, const void* data, std::size_t n)
{
    std::uint8_t head[8];
    riff::Put32(head, id);
    riff::Put32(head + 4, static_cast<std::uint32_t>(n));
    // RIFF chunks are padded to an even length, and the size field keeps the unpadded n: a 5-byte
    // chunk advances m_pos by 8 + 5 + 1 = 14.
    const std::size_t pad = n & 1;
    const DWORD r = deliver(m_pos, head, sizeof head, data, n, pad);
    if (r == 0)
        m_pos += static_cast<std::int64_t>(sizeof head + n + pad);
    return r;
}

DWORD CAviMuxSink::Flush(std::int64_t* end)
{
    *end = m_pos;
    // Without a connected peer that offers IFileWriteBehind there is nothing to flush, and *end
    // stays at m_pos with success.
    IPin* peer = m_pin->GetConnected();
    PIN_INFO info{};
    if (!peer || FAILED(peer->QueryPinInfo(&info)) || !info.pFilter)
        return 0;
    ComPtr<IFileWriteBehind> behind;
    const HRESULT q = info.pFilter->QueryInterface(IID_PPV_ARGS(&behind));
    info.pFilter->Release();
    if (FAILED(q) || !behind)
        return 0;
    LONGLONG good = m_pos;
    // The writer reports in good how far its writes reached; that, not m_pos, is what *end
    // returns.
    const HRESULT hr = behind->FlushWrites(&good);
    *end = good;
    return SUCCEEDED(hr) ? 0 : failed(hr);
}

DWORD CAviMuxSink::SetEnd(std::int64_t pos)
{
    IMediaSample* sample = nullptr;
    HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr) || !sample)
        return failed(FAILED(hr) ? hr : E_UNEXPECTED);
    // An empty sample whose start and stop are both pos marks where the file ends.
    REFERENCE_TIME start = pos;
    REFERENCE_TIME stop = pos;
    sample->SetActualDataLength(0);
    sample->SetTime(&start, &stop);
    hr = m_pin->Deliver(sample);
    sample->Release();
    return hr == S_OK ? 0 : failed(hr);
}

// --- Pins ----------------------------------------------------------------------------------

CAviMuxInputPin::CAviMuxInputPin(CAviMux* mux, CCritSec* lock, HRESULT* hr, LPCWSTR name)
    : CBaseInputPin("AVI Mux input", mux, lock, hr, name), m_mux(mux)
{
}

HRESULT CAviMuxInputPin::CheckMediaType(const CMediaType* type)
{
    return type && DescribeStream(*type, nullptr) ? S_OK : S_FALSE;
}

HRESULT CAviMuxInputPin::CompleteConnect(IPin* pin)
{
    const HRESULT hr = CBaseInputPin::CompleteConnect(pin);
    // Each connection adds a new free input pin, so the filter always offers one unconnected input
    // until the cap in addInputPin.
    if (SUCCEEDED(hr))
        m_mux->addInputPin();
    return hr;
}

void CAviMuxInputPin::resetTiming(int stream)
{
    // A stream number of -1 means the pin takes no part in the file; every gap and rate state
    // starts over with the new number.
    m_stream = stream;
    m_ended = false;
    m_havePrev = false;
    m_gap.Reset();
    m_rate.Reset();
}

// Empty chunks for frames, or silence for audio, that the stream lost before
// this sample.
HRESULT CAviMuxInputPin::fillGap(IMediaSample* sample, std::size_t bytes)
{
    AviFileLayout& layout = m_mux->m_layout;
    const AviStreamInfo& info = layout.Stream(m_stream);
    const bool audio = info.kind == AviStreamKind::Audio;

    const riff::SampleTimes times = riff::TimesOf(sample);
    // Gaps are counted in the stream's own units: audio sample frames (bytes / blockAlign) or
    // whole video frames, one per sample.
    const std::int64_t own = audio ? static_cast<std::int64_t>(bytes / info.blockAlign) : 1;
    m_gap.SetUnitsPerSecond(audio ? static_cast<double>(info.samplesPerSec)
                                  : info.frameDuration > 0 ? static_cast<double>(UNITS) / info.frameDuration : 0);
    m_havePrev = true;
    const std::int64_t missing = m_gap.Missing(times, own);
    if (missing <= 0)
        return S_OK;
    return audio ? layout.WriteSilence(m_stream, missing) : layout.WriteDropped(m_stream, missing);
}

HRESULT CAviMuxInputPin::writeAudio(IMediaSample* sample, const BYTE* data, std::size_t bytes)
{
    AviFileLayout& layout = m_mux->m_layout;
    AviStreamInfo& info = layout.Stream(m_stream);
    // The pin's type is the one the upstream filter attached last (its sound changed).
    AviStreamInfo arriving;
    // Same rate as the file, or a type that is not describable audio: written as it is, and any
    // resampler state is dropped.
    if (!DescribeStream(m_mt, &arriving) || arriving.kind != AviStreamKind::Audio ||
        arriving.samplesPerSec == info.samplesPerSec) {
        m_rate.Reset();
        const HRESULT hr = fillGap(sample, bytes);
        return SUCCEEDED(hr) ? layout.WriteChunk(m_stream, data, bytes) : hr;
    }
    // Only possible before any chunk of the stream exists and when the format blocks are the same
    // size, so the header can still take the new values.
    if (layout.Length(m_stream) == 0 && arriving.format.size() == info.format.size()) {
        // Nothing of the stream is written yet: the file takes this rate.
        info.format = arriving.format;
        info.blockAlign = arriving.blockAlign;
        info.samplesPerSec = arriving.samplesPerSec;
        info.avgBytesPerSec = arriving.avgBytesPerSec;
        info.scale = arriving.scale;
        info.rate = arriving.rate;
        m_rate.Reset();
        const HRESULT hr = fillGap(sample, bytes);
        return SUCCEEDED(hr) ? layout.WriteChunk(m_stream, data, bytes) : hr;
    }
    const auto channels = riff::Get16(arriving.format.data() + 2);
    const auto bits = riff::Get16(arriving.format.data() + 14);
    // Resampling handles only 16-bit samples with the same channel count on both sides; anything
    // else is refused.
    if (bits != 16 || channels != riff::Get16(info.format.data() + 2) || riff::Get16(info.format.data() + 14) != 16)
        return E_INVALIDARG; // no conversion for it: refused like any sample the file cannot hold
    const riff::SampleTimes times = riff::TimesOf(sample);
    const auto own = static_cast<std::int64_t>(bytes / arriving.blockAlign);
    m_gap.SetUnitsPerSecond(static_cast<double>(arriving.samplesPerSec));
    m_havePrev = true;
    const std::int64_t missing = m_gap.Missing(times, own);
    if (missing > 0) {
        // Missing samples are counted at the arriving rate and turned by m_rate into a count at
        // the file's rate before silence is written.
        const std::int64_t lost = m_rate.Lost(missing, channels, arriving.samplesPerSec, info.samplesPerSec);
        if (lost > 0)
            if (const HRESULT hr = layout.WriteSilence(m_stream, lost); FAILED(hr))
                return hr;
    }
    if (!m_rate.Convert(reinterpret_cast<const std::int16_t*>(data), own, channels, arriving.samplesPerSec,
                        info.samplesPerSec, m_converted))
        return E_FAIL;
    // The converter may hold back all the samples it was given, in which case nothing is written
    // yet.
    if (m_converted.empty())
        return S_OK;
    return layout.WriteChunk(m_stream, m_converted.data(), m_converted.size() * sizeof(std::int16_t));
}

HRESULT CAviMuxInputPin::Receive(IMediaSample* sample)
{
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)))
        return E_POINTER;
    const LONG length = sample->GetActualDataLength();
    if (length < 0 || (length > 0 && !data))
        return E_INVALIDARG;
    const auto bytes = static_cast<std::size_t>(length);

    std::lock_guard<std::mutex> lock(m_mux->m_fileLock);
    AviFileLayout& layout = m_mux->m_layout;
    // A pin with no stream after its end of stream answers as rejected after EOS; otherwise the
    // file is not running.
    if (m_stream < 0 || !layout.IsOpen())
        return m_ended ? VFW_E_SAMPLE_REJECTED_EOS : VFW_E_WRONG_STATE;
    if (layout.Failed())
        return layout.FirstError();
    AviStreamInfo& info = layout.Stream(m_stream);
    if (info.kind == AviStreamKind::Interleaved && !m_havePrev)
        SetDvRateFromFrameSize(info, bytes);
    if (info.kind == AviStreamKind::Audio && bytes % info.blockAlign != 0)
        return E_INVALIDARG;
    const bool dv = info.kind == AviStreamKind::Interleaved || info.handler == riff::FourCC("dvsd");
    // The chunk count before this sample lets TakeBack remove anything it partly wrote, so a
    // failed sample leaves no chunks in the file.
    const std::int64_t before = layout.Chunks(m_stream);
    // A DV sample of no bytes stands for a frame lost in its place (the last
    // of those lost at the end of a run): a placeholder, as for every other.
    if (dv && bytes == 0) {
        hr = fillGap(sample, bytes);
        if (SUCCEEDED(hr))
            hr = layout.WriteDropped(m_stream, 1);
        if (FAILED(hr))
            layout.TakeBack(m_stream, before);
        return hr;
    }
    // A DV frame has one of the two sizes; a short or overlong one is refused
    // (the gap it leaves is filled by the next frame like a dropped one).
    if (dv && bytes != riff::dv::kNtscFrameBytes && bytes != riff::dv::kPalFrameBytes)
        return E_INVALIDARG;
    if (info.kind == AviStreamKind::Audio) {
        hr = writeAudio(sample, data, bytes);
    } else {
        hr = fillGap(sample, bytes);
        if (SUCCEEDED(hr))
            hr = layout.WriteChunk(m_stream, data, bytes);
    }
    if (FAILED(hr))
        layout.TakeBack(m_stream, before);
    return hr;
}

HRESULT CAviMuxInputPin::EndOfStream()
{
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    bool finished = false;
    {
        std::lock_guard<std::mutex> lock(m_mux->m_fileLock);
        // A second end of stream, or one from a pin outside the file, changes nothing.
        if (m_ended || m_stream < 0)
            return S_OK;
        m_ended = true;
        bool all = true;
        // The file finishes only when every pin that has a stream has ended.
        for (const auto& in : m_mux->m_inputs)
            if (in->m_stream >= 0 && !in->m_ended)
                all = false;
        if (all && m_mux->m_layout.IsOpen()) {
            m_mux->finishFile();
            finished = true;
        }
    }
    // Outside the file lock: the writer raises its end of stream from here.
    if (finished)
        m_mux->m_output.DeliverEndOfStream();
    return S_OK;
}

CAviMuxOutputPin::CAviMuxOutputPin(CAviMux* mux, CCritSec* lock, HRESULT* hr)
    : CBaseOutputPin("AVI Mux output", mux, lock, hr, u"AVI Out")
{
}

HRESULT CAviMuxOutputPin::CheckMediaType(const CMediaType* type)
{
    return type && type->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
}

HRESULT CAviMuxOutputPin::GetMediaType(int position, CMediaType* type)
{
    // Exactly one type is offered, at position 0: a byte stream of AVI.
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    type->InitMediaType();
    type->majortype = MEDIATYPE_Stream;
    type->subtype = MEDIASUBTYPE_Avi;
    type->formattype = FORMAT_None;
    type->bFixedSizeSamples = FALSE;
    type->lSampleSize = 1;
    return S_OK;
}

HRESULT CAviMuxOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props)
{
    ALLOCATOR_PROPERTIES want = *props;
    // The requested pool is raised to at least kBuffers samples of kBufferBytes each, never
    // lowered below what downstream asked; an unset alignment becomes 1.
    want.cBuffers = std::max(want.cBuffers, kBuffers);
    want.cbBuffer = std::max(want.cbBuffer, kBufferBytes);
    if (want.cbAlign <= 0)
        want.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(&want, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may grant less than requested; only an empty pool is refused.
    return actual.cbBuffer > 0 && actual.cBuffers > 0 ? S_OK : E_FAIL;
}

// --- The filter ----------------------------------------------------------------------------

CUnknown* CAviMux::CreateInstance(IUnknown* outer, HRESULT* hr)
{
    return new CAviMux(outer, hr);
}

CAviMux::CAviMux(IUnknown* outer, HRESULT* hr)
    : CBaseFilter("AVI Mux", outer, &m_lock, CLSID_AviDest), m_output(this, &m_lock, hr), m_sink(&m_output),
      m_layout(m_sink)
{
    m_inputs.reserve(8);
    // The filter starts with a single input pin; the next ones come from CompleteConnect.
    addInputPin();
}

CAviMux::~CAviMux() = default;

HRESULT CAviMux::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IConfigAviMux)
        return GetInterface(static_cast<IConfigAviMux*>(this), ppv);
    if (riid == IID_IConfigInterleaving)
        return GetInterface(static_cast<IConfigInterleaving*>(this), ppv);
    if (riid == IID_IFileWriteStatus)
        return GetInterface(static_cast<IFileWriteStatus*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

void CAviMux::addInputPin()
{
    CAutoLock lock(&m_lock);
    if (m_inputs.size() >= 99)
        return;
    const int number = static_cast<int>(m_inputs.size()) + 1;
    std::u16string name = u"Input ";
    // The number is always written with two digits: the seventh pin is named "Input 07".
    name += static_cast<char16_t>(u'0' + number / 10);
    name += static_cast<char16_t>(u'0' + number % 10);
    HRESULT hr = S_OK;
    m_inputs.push_back(std::make_unique<CAviMuxInputPin>(this, &m_lock, &hr, name.c_str()));
    IncrementPinVersion();
}

int CAviMux::GetPinCount()
{
    CAutoLock lock(&m_lock);
    return 1 + static_cast<int>(m_inputs.size());
}

CBasePin* CAviMux::GetPin(int n)
{
    CAutoLock lock(&m_lock);
    if (n == 0)
        return &m_output;
    // Index 0 is the output pin; 1 to the input count map to the inputs in creation order.
    if (n < 0 || n > static_cast<int>(m_inputs.size()))
        return nullptr;
    return m_inputs[static_cast<std::size_t>(n - 1)].get();
}

// Called with the filter lock held; it copies everything startFile needs so that startFile can run
// under the file lock alone.
CAviMux::FilePlan CAviMux::planFile()
{
    FilePlan plan;
    for (const auto& in : m_inputs) {
        PlannedStream p{in.get(), false, {}};
        // A pin gives a stream only when connected with a type DescribeStream accepts; the index
        // and RIFF-size options are copied here, so changes to them take effect at the next file.
        p.makesStream = in->IsConnected() && DescribeStream(in->CurrentMediaType(), &p.info);
        plan.inputs.push_back(std::move(p));
    }
    plan.outputConnected = m_output.IsConnected();
    plan.options.oldIndex = m_oldIndex;
    plan.options.riffLimit = m_riffLimit;
    return plan;
}

void CAviMux::startFile(const FilePlan& plan)
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    std::vector<AviStreamInfo> streams;
    for (const PlannedStream& p : plan.inputs) {
        // Every pin is reset first, so a pin that gives no stream ends up at -1; streams are
        // numbered in pin order, skipping the others.
        p.pin->resetTiming(-1);
        if (p.makesStream) {
            p.pin->resetTiming(static_cast<int>(streams.size()));
            streams.push_back(p.info);
        }
    }
    // With no stream or no connected output no file is begun, and Receive answers
    // VFW_E_WRONG_STATE.
    if (streams.empty() || !plan.outputConnected)
        return;
    m_sink.Reset();
    m_layout.Begin(streams, plan.options);
}

void CAviMux::finishFile()
{
    if (m_layout.IsOpen()) {
        m_layout.End();
        // The count is kept so GetFramesWritten can still report it after the layout is closed.
        m_framesWritten = videoFrames();
    }
}

std::int64_t CAviMux::videoFrames() const
{
    // The video count is the length of the first stream that is not audio.
    for (int s = 0; s < m_layout.StreamCount(); ++s)
        if (m_layout.Kind(s) != AviStreamKind::Audio)
            return m_layout.Length(s);
    return 0;
}

HRESULT CAviMux::GetWriteError(HRESULT* error, LPOLESTR* text)
{
    if (!error || !text)
        return E_POINTER;
    std::lock_guard<std::mutex> file(m_fileLock);
    *error = m_layout.FirstError();
    *text = nullptr;
    return S_OK;
}

HRESULT CAviMux::GetFramesWritten(LONGLONG* frames)
{
    if (!frames)
        return E_POINTER;
    std::lock_guard<std::mutex> file(m_fileLock);
    *frames = m_layout.IsOpen() ? videoFrames() : m_framesWritten;
    return S_OK;
}

// Beginning and finishing a file deliver its headers and indexes: with the
// file lock alone, as Receive delivers, never with the filter lock, which the
// graph and the pins take. The state-change lock keeps the state changes
// from crossing while none of them holds the filter lock.
HRESULT CAviMux::Pause()
{
    std::lock_guard<std::mutex> change(m_stateChange);
    return pauseLocked();
}

// A run from stopped pauses here first, not in the base's Run, which would
// pause with the filter lock held.
HRESULT CAviMux::Run(REFERENCE_TIME start)
{
    std::lock_guard<std::mutex> change(m_stateChange);
    if (IsStopped()) {
        // Pausing first goes through pauseLocked so the file is begun without the filter lock
        // held.
        const HRESULT hr = pauseLocked();
        if (FAILED(hr))
            return hr;
    }
    return CBaseFilter::Run(start);
}

HRESULT CAviMux::pauseLocked()
{
    FilePlan plan;
    {
        CAutoLock lock(&m_lock);
        const bool fromStopped = m_State == State_Stopped;
        const HRESULT hr = CBaseFilter::Pause();
        if (FAILED(hr))
            return hr;
        // Only a pause from stopped begins a file; a pause from running keeps the current one.
        if (!fromStopped)
            return S_OK;
        plan = planFile();
    }
    startFile(plan);
    return S_OK;
}

HRESULT CAviMux::Stop()
{
    std::lock_guard<std::mutex> change(m_stateChange);
    if (!IsStopped()) {
        // The file is finished before the output decommits its buffers.
        std::lock_guard<std::mutex> file(m_fileLock);
        // Finishing before the base Stop lets the closing headers and indexes still be delivered
        // on committed buffers.
        finishFile();
        for (const auto& in : m_inputs)
            in->m_stream = -1;
    }
    return CBaseFilter::Stop();
}

HRESULT CAviMux::SetOutputCompatibilityIndex(BOOL oldIndex)
{
    CAutoLock lock(&m_lock);
    m_oldIndex = oldIndex != FALSE;
    return S_OK;
}

HRESULT CAviMux::GetOutputCompatibilityIndex(BOOL* oldIndex)
{
    if (!oldIndex)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    *oldIndex = m_oldIndex ? TRUE : FALSE;
    return S_OK;
}

HRESULT CAviMux::put_Mode(InterleavingMode mode)
{
    // Values outside the InterleavingMode range are refused before the lock is taken.
    if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED)
        return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    m_mode = mode;
    return S_OK;
}

HRESULT CAviMux::get_Mode(InterleavingMode* mode)
{
    if (!mode)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    *mode = m_mode;
    return S_OK;
}

void CAviMux::SetRiffLimit(std::int64_t bytes)
{
    CAutoLock lock(&m_lock);
    // Only read when a file begins, so it applies to the next file, not the current one.
    m_riffLimit = bytes;
}

} // namespace th::media
