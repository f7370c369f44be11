/*
 * Implements three streaming filters on the base-class framework: a sample grabber that copies or
 * reports each sample before passing it on, a smart tee that splits one input into two outputs,
 * and a null renderer that accepts samples and discards them. The grabber and tee outputs derive
 * from a pass-through pin that offers only the input's connected type and hands downstream the
 * upstream allocator as read-only. The grabber and tee input pins forward flush, end-of-stream and
 * segment notifications to their connected outputs. The grabber guards its settings with the
 * filter lock and its copied buffer with a separate mutex. The tee delivers capture on the calling
 * thread and feeds preview through a bounded queue that a worker thread drains; Pause from stopped
 * starts that worker, and Stop or the destructor end it and release any queued samples.
 */
#include "platform/dshow/StreamFilters.h"

#include <cstring>

namespace th::dshow {

// --- Pass-through output ------------------------------------------------------------------------

CPassThroughOutputPin::CPassThroughOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr,
                                             LPCWSTR name, CBaseInputPin* input)
    : CBaseOutputPin(objectName, filter, lock, hr, name), m_input(input)
{
}

// Accepts only a type equal to the input's current type, and nothing until the input is connected,
// so this output can connect only after the input.
HRESULT CPassThroughOutputPin::CheckMediaType(const CMediaType* type)
{
    if (!m_input->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return *type == m_input->CurrentMediaType() ? S_OK : S_FALSE;
}

// Offers exactly one type, at position 0, copied from the input's connection; position 1 or a
// disconnected input gives VFW_S_NO_MORE_ITEMS.
HRESULT CPassThroughOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0 || !m_input->IsConnected())
        return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_input->CurrentMediaType());
}

// There is nothing to size, because DecideAllocator below never commits an allocator of this pin's
// own.
HRESULT CPassThroughOutputPin::DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*)
{
    return S_OK;
}

HRESULT CPassThroughOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator)
{
    // The samples handed on are the upstream's; downstream learns whose they are,
    // and that they must not be written to. This pin neither commits nor owns them.
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    // If upstream has no allocator yet, NotifyAllocator is not called and S_OK is still returned.
    if (IMemAllocator* upstream = m_input->Allocator())
        pin->NotifyAllocator(upstream, TRUE);
    return S_OK;
}

// --- Sample Grabber ----------------------------------------------------------------------------

CGrabberInputPin::CGrabberInputPin(CSampleGrabber* filter, CCritSec* lock, HRESULT* hr)
    : CBaseInputPin("Sample Grabber input", filter, lock, hr, u"Input"), m_grabber(filter)
{
}

// Delegates to the filter so that a type set through SetMediaType decides what can connect.
HRESULT CGrabberInputPin::CheckMediaType(const CMediaType* type)
{
    return m_grabber->acceptsType(*type) ? S_OK : S_FALSE;
}

HRESULT CGrabberInputPin::Receive(IMediaSample* sample)
{
    // The base Receive checks state and flushing; any result but S_OK, including S_FALSE, ends the
    // sample here before the grabber sees it.
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return m_grabber->receive(sample);
}

HRESULT CGrabberInputPin::EndOfStream()
{
    // End of stream goes on only while streaming; with no output connected it is absorbed.
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    if (m_grabber->m_output.IsConnected())
        return m_grabber->m_output.DeliverEndOfStream();
    return S_OK;
}

HRESULT CGrabberInputPin::BeginFlush()
{
    // Base flush state is set first, so the base Receive refuses samples before downstream is told
    // to flush.
    CBaseInputPin::BeginFlush();
    if (m_grabber->m_output.IsConnected())
        return m_grabber->m_output.DeliverBeginFlush();
    return S_OK;
}

HRESULT CGrabberInputPin::EndFlush()
{
    CBaseInputPin::EndFlush();
    if (m_grabber->m_output.IsConnected())
        return m_grabber->m_output.DeliverEndFlush();
    return S_OK;
}

HRESULT CGrabberInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    CBasePin::NewSegment(start, stop, rate);
    if (m_grabber->m_output.IsConnected())
        return m_grabber->m_output.DeliverNewSegment(start, stop, rate);
    return S_OK;
}

HRESULT CGrabberInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props)
{
    // The samples travel on downstream: its needs are ours.
    IMemInputPin* downstream = m_grabber->m_output.ConnectedInput();
    // While the output is unconnected, E_NOTIMPL reports that there are no requirements.
    if (!downstream)
        return E_NOTIMPL;
    return downstream->GetAllocatorRequirements(props);
}

CUnknown* CSampleGrabber::CreateInstance(IUnknown* outer, HRESULT* hr)
{
    return new CSampleGrabber(outer, hr);
}

// Both pins share the filter lock, and the output is bound to m_input so it mirrors the input's
// type and allocator.
CSampleGrabber::CSampleGrabber(IUnknown* outer, HRESULT* hr)
    : CBaseFilter("Sample Grabber", outer, &m_lock, CLSID_SampleGrabber),
      m_input(this, &m_lock, hr),
      m_output("Sample Grabber output", this, &m_lock, hr, u"Output", &m_input)
{
}

CSampleGrabber::~CSampleGrabber() = default;

HRESULT CSampleGrabber::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_ISampleGrabber)
        return GetInterface(static_cast<ISampleGrabber*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CSampleGrabber::GetPin(int n)
{
    return n == 0 ? static_cast<CBasePin*>(&m_input) : n == 1 ? static_cast<CBasePin*>(&m_output) : nullptr;
}

HRESULT CSampleGrabber::Stop()
{
    CAutoLock lock(&m_lock);
    // Bumping the generation lets a receive() that copied the old value see that a stop came in
    // between, even if the filter is paused again by then.
    ++m_generation;
    return CBaseFilter::Stop();
}

HRESULT CSampleGrabber::Pause()
{
    CAutoLock lock(&m_lock);
    // One-shot re-arms only on a move from Stopped, not on Run to Pause, so a captured sample
    // stays the only one until the graph stops.
    if (IsStopped())
        m_oneShotDone = false;
    return CBaseFilter::Pause();
}

bool CSampleGrabber::acceptsType(const CMediaType& type)
{
    CAutoLock lock(&m_lock);
    if (!type.IsValid())
        return false;
    // With no wanted type, every valid type passes; a partial match lets fields left unset in
    // m_wanted match anything.
    return !m_hasWanted || type.MatchesPartial(m_wanted);
}

HRESULT CSampleGrabber::receive(IMediaSample* sample)
{
    // Held for the whole call: the graph may drop the grabber while a parked
    // callback still runs.
    const ComPtr<IUnknown> self(GetOwner());
    ComPtr<ISampleGrabberCB> callback;
    LONG which;
    bool buffer;
    bool oneShot;
    LONG generation;
    {
        CAutoLock lock(&m_lock);
        // A one-shot that already fired refuses further samples with S_FALSE.
        if (m_oneShot && m_oneShotDone)
            return S_FALSE;
        callback = m_callback;
        which = m_callbackWhich;
        buffer = m_bufferSamples;
        oneShot = m_oneShot;
        generation = m_generation;
        // It is marked done before the lock drops, so a second receive() entering meanwhile cannot
        // also take the shot.
        if (oneShot)
            m_oneShotDone = true;
    }

    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    // A zero length stores an empty but valid buffer; a null pointer leaves the previous copy in
    // place.
    if (buffer && data && length >= 0) {
        // A separate mutex lets GetCurrentBuffer read the copy without m_lock, and keeps m_lock
        // free during the copy.
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        m_buffer.assign(data, data + length);
        m_bufferValid = true;
    }

    if (callback) {
        REFERENCE_TIME start = 0, stop = 0;
        // Times are in 100 ns units, with UNITS being 10,000,000: a start of 25,000,000 gives 2.5
        // seconds, and a sample without times gives 0.
        const double seconds = SUCCEEDED(sample->GetTime(&start, &stop)) ? double(start) / double(UNITS) : 0.0;
        StreamingThread::Parked parked;
        try {
            // With which set to 0 the callback gets the sample object; with 1 it gets the raw
            // pointer and length, even if the pointer is null.
            if (which == 0)
                callback->SampleCB(seconds, sample);
            else
                callback->BufferCB(seconds, data, length);
        } catch (...) {
            // The application's failure must not unwind the streaming thread.
        }
    }

    // A stop came while the callback ran (perhaps while it waited for the
    // stopping thread's lock): the run is over for this sample.
    if (StreamingThread::StopRequestedHere())
        return VFW_E_WRONG_STATE;
    {
        CAutoLock lock(&m_lock);
        // A changed generation means a Stop ran during the callback; IsStopped catches a stop that
        // is still in effect.
        if (generation != m_generation || IsStopped())
            return VFW_E_WRONG_STATE;
    }

    HRESULT hr = S_OK;
    if (m_output.IsConnected())
        hr = m_output.Deliver(sample);
    // A one-shot ends downstream's stream after its sample and returns S_FALSE upstream, whatever
    // Deliver returned.
    if (oneShot) {
        if (m_output.IsConnected())
            m_output.DeliverEndOfStream();
        return S_FALSE;
    }
    return hr;
}

HRESULT CSampleGrabber::SetOneShot(BOOL oneShot)
{
    CAutoLock lock(&m_lock);
    // This does not reset m_oneShotDone; only Pause from stopped does that.
    m_oneShot = oneShot != FALSE;
    return S_OK;
}

HRESULT CSampleGrabber::SetMediaType(const AM_MEDIA_TYPE* type)
{
    CAutoLock lock(&m_lock);
    if (!type) {
        // A null type clears the filter, so every valid type is accepted again.
        m_wanted.InitMediaType();
        m_hasWanted = false;
        return S_OK;
    }
    const HRESULT hr = m_wanted.Set(*type);
    // A failed copy leaves no filter in force, so all types are accepted and the error is
    // returned.
    m_hasWanted = SUCCEEDED(hr);
    return hr;
}

HRESULT CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    if (!m_input.IsConnected())
        return VFW_E_NOT_CONNECTED;
    return CopyMediaTypeContents(type, m_input.CurrentMediaType());
}

HRESULT CSampleGrabber::SetBufferSamples(BOOL buffer)
{
    CAutoLock lock(&m_lock);
    m_bufferSamples = buffer != FALSE;
    // Turning buffering off frees the memory and invalidates the copy, so turning it on again
    // gives VFW_E_WRONG_STATE until the next sample arrives.
    if (!m_bufferSamples) {
        std::lock_guard<std::mutex> bufferLock(m_bufferMutex);
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        m_bufferValid = false;
    }
    return S_OK;
}

// Works in two calls: a null buffer asks for the size, then *size gives the buffer's capacity in
// bytes. For example, 1,000 stored bytes with *size 800 give E_OUTOFMEMORY, and *size stays
// unchanged.
HRESULT CSampleGrabber::GetCurrentBuffer(LONG* size, LONG* buffer)
{
    if (!size)
        return E_POINTER;
    {
        CAutoLock lock(&m_lock);
        // The filter lock is released before the buffer mutex is taken, so this method never holds
        // both at once.
        if (!m_bufferSamples)
            return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> lock(m_bufferMutex);
    if (!m_bufferValid)
        return VFW_E_WRONG_STATE;
    const LONG bytes = static_cast<LONG>(m_buffer.size());
    if (!buffer) {
        *size = bytes;
        return S_OK;
    }
    if (*size < bytes)
        return E_OUTOFMEMORY;
    std::memcpy(buffer, m_buffer.data(), m_buffer.size());
    *size = bytes;
    return S_OK;
}

HRESULT CSampleGrabber::GetCurrentSample(IMediaSample** sample)
{
    // The out parameter is cleared before reporting that this is unsupported.
    if (sample)
        *sample = nullptr;
    return E_NOTIMPL;
}

HRESULT CSampleGrabber::SetCallback(ISampleGrabberCB* callback, LONG which)
{
    // 0 selects SampleCB and 1 selects BufferCB; a null callback is accepted and switches
    // callbacks off.
    if (which != 0 && which != 1)
        return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    m_callback = callback;
    m_callbackWhich = which;
    return S_OK;
}

// --- Smart Tee ---------------------------------------------------------------------------------

CTeeInputPin::CTeeInputPin(CSmartTee* filter, CCritSec* lock, HRESULT* hr)
    : CBaseInputPin("Smart Tee input", filter, lock, hr, u"Input"), m_tee(filter)
{
}

HRESULT CTeeInputPin::CheckMediaType(const CMediaType* type)
{
    return type->IsValid() ? S_OK : S_FALSE;
}

HRESULT CTeeInputPin::Receive(IMediaSample* sample)
{
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    // Keeps the filter alive while the sample is queued and delivered.
    const ComPtr<IUnknown> self(m_tee->GetOwner());
    // Queued first, so the preview thread works beside the capture delivery.
    if (m_tee->m_preview.IsConnected())
        m_tee->enqueue({CSmartTee::Item::Sample, sample, 0, 0, 0.0});
    if (m_tee->m_capture.IsConnected())
        return m_tee->m_capture.Deliver(sample);
    return S_OK;
}

HRESULT CTeeInputPin::EndOfStream()
{
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    if (m_tee->m_preview.IsConnected())
        m_tee->enqueue({CSmartTee::Item::EndOfStream, nullptr, 0, 0, 0.0});
    if (m_tee->m_capture.IsConnected())
        return m_tee->m_capture.DeliverEndOfStream();
    return S_OK;
}

HRESULT CTeeInputPin::BeginFlush()
{
    CBaseInputPin::BeginFlush();
    // Pending preview items are dropped and released before downstream flushes; S_OK is returned
    // whatever the outputs report.
    m_tee->clearQueue();
    if (m_tee->m_preview.IsConnected())
        m_tee->m_preview.DeliverBeginFlush();
    if (m_tee->m_capture.IsConnected())
        m_tee->m_capture.DeliverBeginFlush();
    return S_OK;
}

HRESULT CTeeInputPin::EndFlush()
{
    CBaseInputPin::EndFlush();
    if (m_tee->m_preview.IsConnected())
        m_tee->m_preview.DeliverEndFlush();
    if (m_tee->m_capture.IsConnected())
        m_tee->m_capture.DeliverEndFlush();
    return S_OK;
}

HRESULT CTeeInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    CBasePin::NewSegment(start, stop, rate);
    if (m_tee->m_preview.IsConnected())
        m_tee->enqueue({CSmartTee::Item::NewSegment, nullptr, start, stop, rate});
    if (m_tee->m_capture.IsConnected())
        return m_tee->m_capture.DeliverNewSegment(start, stop, rate);
    return S_OK;
}

HRESULT CTeeInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props)
{
    if (!props)
        return E_POINTER;
    *props = ALLOCATOR_PROPERTIES{kTeeMinimumBuffers, 0, 1, 0};
    return S_OK;
}

HRESULT CTeeInputPin::BreakConnect()
{
    return CBaseInputPin::BreakConnect();
}

CTeePreviewPin::CTeePreviewPin(CSmartTee* filter, CCritSec* lock, HRESULT* hr, CBaseInputPin* input)
    : CPassThroughOutputPin("Smart Tee preview", filter, lock, hr, u"Preview", input), m_tee(filter)
{
    SetCategory(PIN_CATEGORY_PREVIEW);
}

HRESULT CTeePreviewPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IAMDroppedFrames)
        return GetInterface(static_cast<IAMDroppedFrames*>(this), ppv);
    return CPassThroughOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTeePreviewPin::GetNumDropped(LONG* dropped)
{
    if (!dropped)
        return E_POINTER;
    *dropped = m_tee->m_dropped.load();
    return S_OK;
}

HRESULT CTeePreviewPin::GetNumNotDropped(LONG* notDropped)
{
    if (!notDropped)
        return E_POINTER;
    *notDropped = m_tee->m_delivered.load();
    return S_OK;
}

HRESULT CTeePreviewPin::GetDroppedInfo(LONG, LONG* frames, LONG* copied)
{
    // Which samples were dropped is not kept, only how many.
    if (!frames || !copied)
        return E_POINTER;
    *copied = 0;
    return S_OK;
}

HRESULT CTeePreviewPin::GetAverageFrameSize(LONG* averageSize)
{
    if (!averageSize)
        return E_POINTER;
    // Byte total divided by count: 3 samples of 30,000 bytes in all give 10,000; the result is 0
    // before any delivery.
    const LONG n = m_tee->m_delivered.load();
    *averageSize = n > 0 ? static_cast<LONG>(m_tee->m_deliveredBytes.load() / n) : 0;
    return S_OK;
}

CUnknown* CSmartTee::CreateInstance(IUnknown* outer, HRESULT* hr)
{
    return new CSmartTee(outer, hr);
}

CSmartTee::CSmartTee(IUnknown* outer, HRESULT* hr)
    : CBaseFilter("Smart Tee", outer, &m_lock, CLSID_SmartTee),
      m_input(this, &m_lock, hr),
      m_capture("Smart Tee capture", this, &m_lock, hr, u"Capture", &m_input),
      m_preview(this, &m_lock, hr, &m_input)
{
    m_capture.SetCategory(PIN_CATEGORY_CAPTURE);
}

CSmartTee::~CSmartTee()
{
    {
        // The flag is set under the queue mutex so the worker's wait predicate sees it, and the
        // notify comes after the mutex is released.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_previewStopping = true;
    }
    m_queueChanged.notify_all();
    m_previewThread.Stop();
    // The worker returns as soon as the flag is set, so any items still queued are released here.
    clearQueue();
}

CBasePin* CSmartTee::GetPin(int n)
{
    switch (n) {
    case 0:
        return &m_input;
    case 1:
        return &m_capture;
    case 2:
        return &m_preview;
    default:
        return nullptr;
    }
}

HRESULT CSmartTee::Pause()
{
    // Only on Stopped to Paused are the counters reset and the flag cleared, so that enqueue
    // accepts items again.
    if (IsStopped()) {
        m_dropped = 0;
        m_delivered = 0;
        m_deliveredBytes = 0;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            m_previewStopping = false;
        }
        // Named after the filter, so that the tees of one graph can be told
        // apart among the process's threads; a thread name keeps 15 bytes.
        std::string name = "th-tee-";
        // The first 8 UTF-16 units are kept, with spaces and non-ASCII changed to '-': "Smart Tee"
        // gives "th-tee-Smart-Te", 7 + 8 = 15 bytes.
        for (char16_t c : FilterName().substr(0, 8))
            name += c > u' ' && c < 0x7F ? static_cast<char>(c) : '-';
        // Started without the filter lock: it waits for a thread of the last run.
        if (m_preview.IsConnected() &&
            !m_previewThread.Start(name.c_str(), [this] { previewLoop(); }, ComPtr<IUnknown>(GetOwner())))
            return E_OUTOFMEMORY;
    }
    return CBaseFilter::Pause();
}

HRESULT CSmartTee::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // After this, enqueue drops everything until the next Pause from stopped.
        m_previewStopping = true;
    }
    m_queueChanged.notify_all();
    m_previewThread.Stop();
    clearQueue();
    return CBaseFilter::Stop();
}

// Only samples are capped at kPreviewQueueDepth; end-of-stream and segment items are never dropped
// or counted.
void CSmartTee::enqueue(const Item& item)
{
    IMediaSample* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_previewStopping)
            return;
        if (item.kind == Item::Sample) {
            // Items of every kind share the deque, so only the samples are counted.
            std::size_t samples = 0;
            for (const Item& i : m_queue)
                samples += i.kind == Item::Sample;
            // At the cap, the oldest sample is removed and the new one appended, so the sample
            // count stays at the cap.
            if (samples >= kPreviewQueueDepth) {
                // The preview is late: it loses its oldest sample, never the capture.
                for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
                    if (it->kind == Item::Sample) {
                        dropped = it->sample;
                        m_queue.erase(it);
                        break;
                    }
                }
                ++m_dropped;
            }
            // The queue holds this reference until previewLoop delivers the sample or clearQueue
            // empties the queue.
            item.sample->AddRef();
        }
        m_queue.push_back(item);
        // m_previewWaiting is read under the same mutex the worker waits on, so a wake-up cannot
        // fall between its check and its wait.
        if (m_previewWaiting)
            m_queueChanged.notify_one();
    }
    // The dropped sample is released only after the queue mutex is dropped.
    if (dropped)
        dropped->Release();
}

void CSmartTee::clearQueue()
{
    // The queue is swapped out under the lock and released outside it, so Release never runs under
    // m_queueMutex.
    std::deque<Item> old;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        old.swap(m_queue);
    }
    for (Item& i : old)
        if (i.sample)
            i.sample->Release();
}

void CSmartTee::previewLoop()
{
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            m_previewWaiting = true;
            // Stopping wins over pending items: returning leaves them for clearQueue.
            m_queueChanged.wait(lock, [&] { return m_previewStopping || !m_queue.empty(); });
            m_previewWaiting = false;
            if (m_previewStopping)
                return;
            item = m_queue.front();
            m_queue.pop_front();
        }
        switch (item.kind) {
        case Item::Sample:
            // Counted before Deliver, whatever Deliver returns.
            m_deliveredBytes += item.sample->GetActualDataLength();
            ++m_delivered;
            m_preview.Deliver(item.sample);
            // Releases the reference taken in enqueue.
            item.sample->Release();
            break;
        case Item::EndOfStream:
            m_preview.DeliverEndOfStream();
            break;
        case Item::NewSegment:
            m_preview.DeliverNewSegment(item.start, item.stop, item.rate);
            break;
        }
        if (StreamingThread::StopRequestedHere())
            return;
    }
}

// --- Null Renderer ------------------------------------------------------------------------------

CNullRendererPin::CNullRendererPin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr)
    : CRenderedInputPin("Null Renderer input", filter, lock, hr, u"In")
{
}

HRESULT CNullRendererPin::CheckMediaType(const CMediaType* type)
{
    // Any valid type connects.
    return type->IsValid() ? S_OK : S_FALSE;
}

HRESULT CNullRendererPin::Receive(IMediaSample* sample)
{
    // The base Receive checks state; the sample is then discarded.
    return CBaseInputPin::Receive(sample);
}

CUnknown* CNullRenderer::CreateInstance(IUnknown* outer, HRESULT* hr)
{
    return new CNullRenderer(outer, hr);
}

CNullRenderer::CNullRenderer(IUnknown* outer, HRESULT* hr)
    : CBaseFilter("Null Renderer", outer, &m_lock, CLSID_NullRenderer), m_input(this, &m_lock, hr)
{
}

} // namespace th::dshow
