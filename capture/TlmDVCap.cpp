// The capture component's life: construction, activation (the graph and the
// DV device), deactivation, the hidden window with its graph events and device
// arrivals, and the setters that rebuild the graph.
#include "capture/TlmDVCap.h"

#include "capture/TlmVWin.h"

#include "platform/start/PlatformStart.h"
#include "platform/win/MessageWindow.h"

#include <cstddef>

namespace {

// Private message the graph posts to the hidden window (set up in CreateGraph); WndProc routes it
// to HandleGraphEvents, which drains the event queue.
constexpr UINT WM_GRAPHNOTIFY = WM_APP + 1;
// Compared case-insensitively with the FriendlyName of each video input device in SetActive.
constexpr const char* kDeviceName = "Microsoft DV Camera and VCR";

// How long the destructor waits for the streaming threads to let go of the
// callback objects before it leaves them allocated rather than free them
// under a thread.
constexpr std::chrono::seconds kCallbackReleaseWait{10};

// Turns a property-bag value into text. A BSTR is copied by its stored length, a 32-bit integer
// becomes its decimal digits (42 gives "42"), and any other type or a null BSTR gives an empty
// string, which never equals kDeviceName.
QString VariantToString(const VARIANT& v)
{
    if (v.vt == VT_BSTR && v.bstrVal)
        return QString::fromUtf16(v.bstrVal, qsizetype(SysStringLen(v.bstrVal)));
    if (v.vt == VT_I4)
        return QString::number(v.lVal);
    return {};
}

} // namespace

// Construction opens COM on the calling thread and creates the hidden window for graph events and
// device arrivals. It sets the defaults (preview mode, one scene file, full resolution and rate,
// PAL, auto start) and registers the window for capture-class interface arrivals. No graph exists
// until SetActive(true).
TTlmDVCapture::TTlmDVCapture(QObject* AOwner) : QObject(AOwner)
{
    CoInitialize(nullptr);
    th::platform::Start();
    // The lambda captures this, so the window must go before the object; the destructor frees it
    // right after deactivating.
    FHandle = AllocateHWnd([this](TMessage& Message) { WndProc(Message); });
    FCaptureMode = cmPreview;
    FFrameCB = std::make_unique<TSampleGrabberCB>(FCaptureLock);
    FPictureCB = std::make_unique<TPictureGrabberCB>();
    FLastRecordTime = 0;
    FSceneDetection = sdSingleFile;
    FCaptureState = csConstructed;
    FDVResolution = dvrFull;
    FDVFrameRate = frFull;
    FAutoStart = true;
    FFileName = "capture.avi";
    FBaseName = "capture";
    FFileExt = ".avi";
    FVolumeCache = 0;
    FMuted = false;
    FSignalFormat = sfPAL;

    DEV_BROADCAST_DEVICEINTERFACE filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = KSCATEGORY_CAPTURE;
    // A null handle means arrivals are never reported; the destructor unregisters only a non-null
    // one.
    FDeviceNotification = RegisterDeviceNotification(FHandle, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// Teardown runs in this order: deactivate, stop notifications and the window so no message reaches
// a half-destroyed object, then drop the scene XML. Grabber callbacks are detached next and every
// COM pointer is released, the graph last. Callback objects are freed only once unused, and COM is
// closed last because it was opened first.
TTlmDVCapture::~TTlmDVCapture()
{
    try {
        SetActive(false);
    } catch (...) {
        // Nothing may leave a destructor; what is left is released below.
    }
    if (FDeviceNotification)
        UnregisterDeviceNotification(FDeviceNotification);
    DeallocateHWnd(FHandle);
    FHandle = nullptr;

    FSceneDocument.reset();
    FScenesNode = {};
    FCurrentScene = {};
    // Grabbers that outlive the component (a partial graph that someone else
    // still holds) let go of the callback objects now.
    if (FFrameGrabber)
        FFrameGrabber->SetCallback(nullptr, 0);
    if (FPictureGrabber)
        FPictureGrabber->SetCallback(nullptr, 0);
    FPictureCB->Install(nullptr, {});
    FFrameGrabber.Reset();
    FPictureGrabber.Reset();
    FFileSink.Reset();
    FMuxStatus.Reset();
    FFileSwitcher.Reset();
    FAudio.Reset();
    FDroppedFrames.Reset();
    FMediaControl.Reset();
    FCaptureBuilder.Reset();
    FEvent.Reset();
    FTransport.Reset();
    FExtDevice.Reset();
    FTimecodeReader.Reset();
    FDeviceFilter.Reset();
    // The graph goes last, after every interface and filter taken from it.
    FGraph.Reset();

    // A streaming thread that was parked in a callback when the graph stopped
    // may still hold a callback object for a moment.
    if (!FFrameCB->WaitUnused(kCallbackReleaseWait))
        (void)FFrameCB.release();
    if (!FPictureCB->WaitUnused(kCallbackReleaseWait))
        (void)FPictureCB.release();
    // After a timed-out wait, release() has already emptied the pointer, so these resets free only
    // callback objects that no thread holds.
    FFrameCB.reset();
    FPictureCB.reset();
    // Balances the constructor's CoInitialize, after every ComPtr above has been released.
    CoUninitialize();
}

// --- Graph and activation ------------------------------------------------------------------

void TTlmDVCapture::CreateGraph()
{
    // A fresh graph and capture builder are made and tied together. Any failure throws from
    // CheckHResult, leaving the pointers already replaced in place.
    CheckHResult(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                  IID_IGraphBuilder, FGraph.ReleaseAndGetVoidAddressOf()));
    CheckHResult(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                  IID_ICaptureGraphBuilder2, FCaptureBuilder.ReleaseAndGetVoidAddressOf()));
    CheckHResult(FCaptureBuilder->SetFiltergraph(FGraph.Get()));
    CheckHResult(FGraph.As(&FMediaControl));
    CheckHResult(FGraph.As(&FEvent));
    // Flags 0 keep event notification on; the window receives WM_GRAPHNOTIFY with lParam 0.
    CheckHResult(FEvent->SetNotifyFlags(0));
    // Posting to the window keeps graph-event handling on the main thread.
    CheckHResult(FEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(FHandle), LONG(WM_GRAPHNOTIFY), 0));
}

void TTlmDVCapture::ReleaseGraph()
{
    FCaptureBuilder.Reset();
    FGraph.Reset();
    FMediaControl.Reset();
    FFileSink.Reset();
    FMuxStatus.Reset();
    FFileSwitcher.Reset();
}

void TTlmDVCapture::SetCaptureState(TCaptureState State)
{
    // The release store pairs with the acquire load in GetCaptureState.
    FCaptureState.store(State, std::memory_order_release);
    // The handler runs synchronously on the caller's thread, after the new state is already
    // stored.
    if (OnChangeCaptureState)
        OnChangeCaptureState(this, State);
}

TCaptureState TTlmDVCapture::GetCaptureState() const
{
    // An inactive component reports csConstructed whatever is stored.
    return Active() ? FCaptureState.load(std::memory_order_acquire) : csConstructed;
}

// Activation builds a graph, finds the device by name and adds it, and takes its time code,
// transport and external-device interfaces. It then hands the graph to the preview window, marks
// itself active and builds the graph of the current mode. A throw before the device is found
// leaves Active() false.
void TTlmDVCapture::SetActive(bool Value)
{
    // The same value is a no-op, so repeated calls never rebuild or restart.
    if (Value == Active())
        return;
    if (Value) {
        CreateGraph();
        ComPtr<ICreateDevEnum> devEnum;
        CheckHResult(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                      devEnum.ReleaseAndGetVoidAddressOf()));
        ComPtr<IEnumMoniker> monikers;
        CheckHResult(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.ReleaseAndGetAddressOf(), 0));
        bool found = false;
        // An empty category yields S_FALSE and a null enumerator, so found stays false.
        if (monikers) {
            monikers->Reset();
            for (;;) {
                ComPtr<IMoniker> moniker;
                ULONG fetched = 0;
                const HRESULT hr = monikers->Next(1, moniker.ReleaseAndGetAddressOf(), &fetched);
                // Any failure or short fetch ends the search as if no more devices existed.
                if (FAILED(hr) || fetched != 1 || !moniker)
                    break;
                ComPtr<IPropertyBag> bag;
                CheckHResult(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReleaseAndGetVoidAddressOf()));
                VARIANT name;
                VariantInit(&name);
                // The result is checked only after VariantClear, so the string is freed even when
                // the read failed and CheckHResult throws.
                const HRESULT read = bag->Read(u"FriendlyName", &name, nullptr);
                const QString friendlyName = VariantToString(name);
                VariantClear(&name);
                CheckHResult(read);
                // Only the first matching device is bound; later ones of the same name are never
                // looked at.
                if (friendlyName.compare(QLatin1String(kDeviceName), Qt::CaseInsensitive) == 0) {
                    CheckHResult(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                                       FDeviceFilter.ReleaseAndGetVoidAddressOf()));
                    CheckHResult(FGraph->AddFilter(FDeviceFilter.Get(), u"Device Filter"));
                    found = true;
                    break;
                }
            }
        }
        // No DV device: the new graph is dropped and the call returns without error.
        if (!found) {
            ReleaseGraph();
            return;
        }
        // A matched device lacking any of these three interfaces throws here, with Active() still
        // false.
        CheckHResult(FDeviceFilter.As(&FTimecodeReader));
        CheckHResult(FDeviceFilter.As(&FTransport));
        CheckHResult(FDeviceFilter.As(&FExtDevice));
        if (FPreviewWindow)
            FPreviewWindow->SetGraph(FGraph);
        // Set before BuildGraph, so the build and the csStopped handler already see an active
        // component.
        FActive.store(true, std::memory_order_release);
        SetCaptureState(csStopped);
        BuildGraph();
        FLastRecordTime = 0;
    } else {
        // A failing Stop must not block deactivation; the state is forced and teardown continues.
        try {
            Stop();
        } catch (...) {
            // This direct store skips the handler, which then hears only csConstructed.
            FCaptureState = csStopped;
        }
        SetCaptureState(csConstructed);
        FActive.store(false, std::memory_order_release);
        // Removes everything downstream of the device while the graph still exists; ReleaseGraph
        // then drops the graph.
        RemoveDownstream(FDeviceFilter.Get(), true);
        ReleaseGraph();
    }
}

// For each of Filter's pins whose peer is an input pin, and only when Remove is true, it recurses
// into the peer filter first. It then disconnects both ends and removes the peer unless it is the
// device filter. With device → splitter → mux → writer, the writer goes first and the splitter
// last.
void TTlmDVCapture::RemoveDownstream(IBaseFilter* Filter, bool Remove)
{
    if (!Filter)
        return;
    // The preview is detached on every call, recursive ones included.
    if (FPreviewWindow)
        FPreviewWindow->DetachVideo();
    ComPtr<IEnumPins> pins;
    CheckHResult(Filter->EnumPins(pins.ReleaseAndGetAddressOf()));
    CheckHResult(pins->Reset());
    for (;;) {
        ComPtr<IPin> pin;
        ULONG fetched = 0;
        // Next returns S_FALSE at the end; anything but S_OK ends the walk.
        if (pins->Next(1, pin.ReleaseAndGetAddressOf(), &fetched) != S_OK || !pin)
            break;
        ComPtr<IPin> peer;
        if (FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf())) || !peer)
            continue;
        PIN_INFO info{};
        CheckHResult(peer->QueryPinInfo(&info));
        ComPtr<IBaseFilter> peerFilter;
        // QueryPinInfo hands back an AddRef'd filter; Attach takes that reference so it is
        // released at the end of the pass.
        peerFilter.Attach(info.pFilter);
        if (info.dir == PINDIR_INPUT && Remove) {
            RemoveDownstream(peerFilter.Get(), Remove);
            CheckHResult(FGraph->Disconnect(peer.Get()));
            CheckHResult(FGraph->Disconnect(pin.Get()));
            // The device filter stays in the graph for the next BuildGraph.
            if (peerFilter.Get() != FDeviceFilter.Get())
                CheckHResult(FGraph->RemoveFilter(peerFilter.Get()));
        }
    }
}

// --- The hidden window ----------------------------------------------------------------------

void TTlmDVCapture::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_DEVICECHANGE:
        WMDeviceChange(Message);
        break;
    case WM_GRAPHNOTIFY:
        HandleGraphEvents();
        break;
    default:
        // Every other message gets default processing and its result.
        Message.Result = DefWindowProc(FHandle, Message.Msg, Message.WParam, Message.LParam);
        break;
    }
}

void TTlmDVCapture::WMDeviceChange(TMessage& Message)
{
    // Only arrivals are handled here; a lost device comes through the graph as EC_DEVICE_LOST.
    if (Message.WParam != DBT_DEVICEARRIVAL || Message.LParam == 0)
        return;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(Message.LParam);
    // The record must reach past the class GUID before it is read.
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_classguid) + sizeof(GUID))
        return;
    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE*>(Message.LParam);
    // Any capture-class arrival triggers DeviceChanged(1); SetActive then decides by name whether
    // the DV device is there.
    if (SameGUID(record->dbcc_classguid, KSCATEGORY_CAPTURE))
        DeviceChanged(1);
}

void TTlmDVCapture::HandleGraphEvents()
{
    for (;;) {
        // Fetched anew each pass: handling an event may replace the graph.
        const ComPtr<IMediaEventEx> events = FEvent;
        if (!events)
            return;
        LONG code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        // Timeout 0 makes GetEvent fail at once on an empty queue, which ends the loop.
        if (FAILED(events->GetEvent(&code, &param1, &param2, 0)))
            return;
        // Params are freed before handling, so the handler gets only their numeric values.
        events->FreeEventParams(code, param1, param2);
        HandleGraphEvent(code, param1, param2);
    }
}

void TTlmDVCapture::HandleGraphEvent(LONG Code, LONG_PTR, LONG_PTR Param2)
{
    // For EC_DEVICE_LOST, Param2 is 0 on removal and 1 on arrival, matching DeviceChanged's
    // argument.
    if (Code == EC_DEVICE_LOST)
        DeviceChanged(Param2);
    else if (Code == EC_ERRORABORT)
        WriteFailed();
}

// Available 0 deactivates and reports dmRemoved. Otherwise it reports dmAvailable and, with
// AutoStart, activates and starts the preview. Any failure there deactivates and reports dmRemoved
// instead. OnDeviceLost comes last in every case.
void TTlmDVCapture::DeviceChanged(LONG_PTR Available)
{
    TDeviceMode mode;
    if (Available == 0) {
        mode = dmRemoved;
        SetActive(false);
    } else {
        mode = dmAvailable;
        if (FAutoStart) {
            try {
                // An arrival starts the preview, never a capture: a capture
                // that is not running is finished, and a new one is the
                // user's to start. A device that came back is shown in the
                // preview; with this one still there, nothing changes.
                if (!Active() && CaptureMode() != cmPreview)
                    SetCaptureMode(cmPreview);
                // An already active component returns at once, so a running capture is untouched.
                SetActive(true);
                if (CaptureMode() == cmPreview)
                    Start();
            } catch (...) {
                try {
                    SetActive(false);
                } catch (...) {
                }
                mode = dmRemoved;
            }
        }
    }
    if (OnDeviceLost)
        OnDeviceLost(this, mode);
}

// --- Setters that rebuild -----------------------------------------------------------------------

void TTlmDVCapture::SetCaptureMode(TCaptureMode Value)
{
    if (Value == CaptureMode())
        return;
    FCaptureMode.store(Value, std::memory_order_release);
    if (Active()) {
        // Read before Stop, which moves the state away from csRunned.
        const bool wasRunning = GetCaptureState() == csRunned;
        Stop();
        BuildGraph();
        if (wasRunning)
            Start();
    }
    // The handler hears the new mode even while inactive.
    if (OnChangeCaptureMode)
        OnChangeCaptureMode(this, Value);
}

// Any change tears the graph down and activates again, so an inactive component becomes active if
// the device is present.
void TTlmDVCapture::SetSceneDetection(TSceneDetectionMethod Value)
{
    if (Value == SceneDetection())
        return;
    SetActive(false);
    // Stored while inactive, so the build inside SetActive(true) reads the new method.
    FSceneDetection.store(Value, std::memory_order_release);
    SetActive(true);
}

// Null detaches the current window's video and forgets it. A different window is attached, and the
// same window is left as is. QPointer makes a destroyed window read as null.
void TTlmDVCapture::SetPreviewWindow(TTlmVideoWindow* Value)
{
    if (!Value) {
        if (FPreviewWindow)
            FPreviewWindow->DetachVideo();
        FPreviewWindow = nullptr;
    } else if (Value != FPreviewWindow.data()) {
        FPreviewWindow = Value;
        FPreviewWindow->AttachVideo();
    }
}
