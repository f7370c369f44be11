// The capture component's graphs, one per capture mode, downstream of the
// device filter: the frame grabber on the device's DV stream in every mode; in
// the capture modes the file output and the scene branch (a decoder at the
// smallest size into RGB24 for the picture grabber); in the preview modes the
// preview branch (splitter, decoder, video and audio renderers). The order of
// the connections matters: the first connection from a Smart Tee takes its
// capture pin, the second its preview pin.
#include "capture/TlmDVCap.h"

#include "capture/TlmVWin.h"

#include "platform/rtl/SysUtils.h"

namespace {

// The pointer is the QString's own UTF-16 buffer, reinterpreted as the 16-bit wchar_t of Windows;
// it stays valid only while the string lives unchanged, which is why the callers pass members such
// as FFileName.
LPCWSTR Wide(const QString& s)
{
    return reinterpret_cast<LPCWSTR>(s.utf16());
}

} // namespace

// The filter joins FGraph before any connection is made, so that RenderStream can find it by its
// pointer; the graph holds a reference of its own, and the returned pointer only keeps the
// caller's.
ComPtr<IBaseFilter> TTlmDVCapture::AddNewFilter(const CLSID& Clsid, const char16_t* Name)
{
    ComPtr<IBaseFilter> filter;
    CheckHResult(CoCreateInstance(Clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  filter.ReleaseAndGetVoidAddressOf()));
    CheckHResult(FGraph->AddFilter(filter.Get(), Name));
    return filter;
}

// A null pin category lets the builder take any free output pin of Source that carries Type.
// Intermediate may be null. A null Sink makes the builder append a default renderer, which is how
// the decoder of the preview branch gets its video window.
void TTlmDVCapture::Render(const GUID& Type, IUnknown* Source, IBaseFilter* Intermediate, IBaseFilter* Sink)
{
    CheckHResult(FCaptureBuilder->RenderStream(nullptr, &Type, Source, Intermediate, Sink));
}

// FFrameGrabber is replaced on every build, while FFrameCB lives across builds. Callback method 0
// is SampleCB, which gets the whole media sample. OneShot FALSE keeps the stream flowing past the
// first sample.
void TTlmDVCapture::SetupFrameGrabber(IBaseFilter* Grabber)
{
    CheckHResult(Grabber->QueryInterface(IID_ISampleGrabber, FFrameGrabber.ReleaseAndGetVoidAddressOf()));
    CheckHResult(FFrameGrabber->SetBufferSamples(TRUE));
    CheckHResult(FFrameGrabber->SetOneShot(FALSE));
    CheckHResult(FFrameGrabber->SetCallback(FFrameCB.get(), 0));
    // Always the same handler: set once, so that a sample of the previous graph
    // still on its way never sees it being replaced.
    if (!FFrameCB->OnSample)
        FFrameCB->OnSample = [this](BYTE* Buffer, LONG Len, LONGLONG Start, LONGLONG Stop) {
            DVFrameReceived(Buffer, Len, Start, Stop);
        };
}

// The scene branch's decoder gives its smallest picture: thumbnails need no more.
void TTlmDVCapture::SetSceneDecoderSize(IBaseFilter* Decoder)
{
    ComPtr<IIPDVDec> dec;
    // Every build calls this only after RenderStream has connected the decoder.
    CheckHResult(Decoder->QueryInterface(IID_PPV_ARGS(&dec)));
    CheckHResult(dec->put_IPDisplay(DVRESOLUTION_DC));
}

// The picture grabber is called before any Render connects it, because a Sample Grabber only
// accepts the media type set before its connection.
void TTlmDVCapture::SetupPictureGrabber(IBaseFilter* Grabber)
{
    CheckHResult(Grabber->QueryInterface(IID_ISampleGrabber, FPictureGrabber.ReleaseAndGetVoidAddressOf()));
    CheckHResult(FPictureGrabber->SetBufferSamples(TRUE));
    CheckHResult(FPictureGrabber->SetOneShot(FALSE));
    CheckHResult(FPictureGrabber->SetCallback(FPictureCB.get(), 0));
    // The zeroed type leaves formattype GUID_NULL, a wildcard for the Sample Grabber. Only video
    // in RGB24 is required, so the decoder ahead of it must be made to output RGB24.
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    CheckHResult(FPictureGrabber->SetMediaType(&mt));
    // The handler assigned now; one assigned later is seen after the next build.
    FPictureCB->Install(FPictureGrabber, OnNewScene);
}

// The returned filter is the end that Render connects the file branch to. With one file per scene
// it is the writer itself, started on the temporary name (tape.avi becomes tape.tmp). Otherwise it
// is the builder's AVI Mux, whose File Writer is FFileSink.
ComPtr<IBaseFilter> TTlmDVCapture::AddFileOutput()
{
    if (SceneDetection() == sdMultiFiles) {
        ComPtr<IBaseFilter> writer = AddNewFilter(CLSID_TlmAVIWriter, u"Tolmar AVI Writer");
        // If the writer has no file sink interface, FFileSink stays null and no name is set. The
        // writer is still returned and connected.
        if (SUCCEEDED(writer.As(&FFileSink)) && FFileSink) {
            CheckHResult(writer.As(&FFileSwitcher));
            // A folder that cannot be written is raised by Start, which names
            // the file again, so that the graph is built whole all the same.
            NameSinkFile(ChangeFileExt(FFileName, ".tmp"));
        }
        return writer;
    }
    ComPtr<IBaseFilter> mux;
    // For MEDIASUBTYPE_Avi the builder adds both an AVI Mux and a File Writer to the graph and
    // returns each.
    CheckHResult(FCaptureBuilder->SetOutputFileName(&MEDIASUBTYPE_Avi, Wide(FFileName), mux.ReleaseAndGetAddressOf(),
                                                    FFileSink.ReleaseAndGetAddressOf()));
    ComPtr<IFileSinkFilter2> sink2;
    // Overwrite mode is set only where the sink offers IFileSinkFilter2, and its result is not
    // checked.
    if (SUCCEEDED(FFileSink.As(&sink2)) && sink2)
        sink2->SetMode(AM_FILE_OVERWRITE);
    sink2.Reset();
    // BuildGraph reset FFileSwitcher, so PrepareFileSink allows the replace of FReplaceName here
    // rather than of FOwnTemporary.
    PrepareFileSink();
    ConfigureAviMux(mux.Get(), INTERLEAVE_NONE);
    // The result goes unchecked: without the interface FMuxStatus stays null, and
    // CountFramesWritten falls back to the sink or to -1.
    mux.As(&FMuxStatus);
    return mux;
}

// Mode is cast straight to InterleavingMode, so it must be one of the INTERLEAVE_ values. The
// compatibility index asks the mux for an AVI 1.0 index as well.
void TTlmDVCapture::ConfigureAviMux(IBaseFilter* Mux, LONG Mode)
{
    ComPtr<IConfigAviMux> config;
    CheckHResult(Mux->QueryInterface(IID_IConfigAviMux, config.ReleaseAndGetVoidAddressOf()));
    CheckHResult(config->SetOutputCompatibilityIndex(TRUE));
    ComPtr<IConfigInterleaving> interleaving;
    CheckHResult(Mux->QueryInterface(IID_IConfigInterleaving, interleaving.ReleaseAndGetVoidAddressOf()));
    CheckHResult(interleaving->put_Mode(static_cast<InterleavingMode>(Mode)));
}

// AttachFirst only chooses whether the video window is attached before the settings or after them:
// first for the plain preview graph, last for the two capture-with-preview graphs.
void TTlmDVCapture::ApplyPreviewSettings(bool AttachFirst)
{
    if (AttachFirst && FPreviewWindow)
        FPreviewWindow->AttachVideo();
    // Each build makes new filters, so the stored resolution and frame rate are applied again.
    SetDVResolution(FDVResolution);
    SetDVFrameRate(FDVFrameRate);
    // In graphs without an audio renderer, FAudio was reset by BuildGraph, so a muted component
    // takes the SetVolume path there.
    if (FMuted && FAudio) {
        // A muted preview stays silent in the new graph; the volume to restore is kept.
        FAudio->put_Volume(-10000);
    } else {
        SetVolume(FVolumeCache);
    }
    ComPtr<IMediaEvent> events;
    CheckHResult(FGraph.As(&events));
    // With default handling cancelled, EC_REPAINT goes to the application's event queue instead of
    // being handled by the graph manager.
    CheckHResult(events->CancelDefaultHandling(EC_REPAINT));
    if (!AttachFirst && FPreviewWindow)
        FPreviewWindow->AttachVideo();
}

void TTlmDVCapture::GraphTail()
{
    // The dropped-frame counts are read from the device's interleaved capture pin. GetFrameCounts
    // reads this interface and falls back to its cached counts without it.
    CheckHResult(FCaptureBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, FDeviceFilter.Get(),
                                                IID_IAMDroppedFrames, FDroppedFrames.ReleaseAndGetVoidAddressOf()));
    FSignalFormat = GetSignalFormat();
}

void TTlmDVCapture::BuildGraph()
{
    // The graph is stopped before its downstream filters are removed. The interfaces reset here
    // belong to filters of the old graph and are not replaced in every mode. FFrameGrabber and
    // FDroppedFrames are replaced by every build.
    Stop();
    RemoveDownstream(FDeviceFilter.Get(), true);
    FFileSink.Reset();
    FFileSwitcher.Reset();
    FMuxStatus.Reset();
    FAudio.Reset();
    switch (CaptureMode()) {
    case cmDVType1:
        BuildDVType1Graph();
        break;
    case cmDVType2:
        BuildDVType2Graph();
        break;
    case cmDVType1wPreview:
        BuildDVType1wPreviewGraph();
        break;
    case cmDVType2wPreview:
        BuildDVType2wPreviewGraph();
        break;
    // Any other mode, cmPreview among them, gets the preview graph.
    default:
        BuildPreviewGraph();
        break;
    }
}

void TTlmDVCapture::BuildPreviewGraph()
{
    const auto grab = AddNewFilter(CLSID_SampleGrabber, u"SampleGrab");
    const auto splitter = AddNewFilter(CLSID_DVSplitter, u"DV Splitter");
    const auto decoder = AddNewFilter(CLSID_DVVideoCodec, u"DV Video Decoder");
    const auto audio = AddNewFilter(CLSID_DSoundRender, u"Audio Renderer");
    CheckHResult(audio.As(&FAudio));
    SetupFrameGrabber(grab.Get());

    // Passed as the intermediate, the frame grabber sees the interleaved DV before the splitter
    // separates it.
    Render(MEDIATYPE_Interleaved, FDeviceFilter.Get(), grab.Get(), splitter.Get());
    Render(MEDIATYPE_Video, splitter.Get(), decoder.Get(), nullptr);
    Render(MEDIATYPE_Audio, splitter.Get(), nullptr, audio.Get());

    ApplyPreviewSettings(true);
    GraphTail();
}

void TTlmDVCapture::BuildDVType1Graph()
{
    const auto grab = AddNewFilter(CLSID_SampleGrabber, u"SampleGrab");
    const auto sceneDecoder = AddNewFilter(CLSID_DVVideoCodec, u"New Scenes Video Decoder");
    const auto pictureGrab = AddNewFilter(CLSID_SampleGrabber, u"PictureGrab");
    const auto sceneTee = AddNewFilter(CLSID_SmartTee, u"NewScene SmartTee");
    const auto nullRenderer = AddNewFilter(CLSID_NullRenderer, u"NewScene Null Renderer");
    const auto sceneSplitter = AddNewFilter(CLSID_DVSplitter, u"NewScenes DV Splitter");
    SetupFrameGrabber(grab.Get());
    SetupPictureGrabber(pictureGrab.Get());
    const auto file = AddFileOutput();

    // In the capture-only modes the frame grabber sits first, ahead of the tee, so it sees every
    // frame that goes to the file.
    Render(MEDIATYPE_Interleaved, FDeviceFilter.Get(), nullptr, grab.Get());
    Render(MEDIATYPE_Interleaved, grab.Get(), nullptr, sceneTee.Get());
    Render(MEDIATYPE_Interleaved, sceneTee.Get(), nullptr, file.Get());
    Render(MEDIATYPE_Interleaved, sceneTee.Get(), nullptr, sceneSplitter.Get());
    Render(MEDIATYPE_Video, sceneSplitter.Get(), sceneDecoder.Get(), pictureGrab.Get());
    SetSceneDecoderSize(sceneDecoder.Get());
    // The Null Renderer ends the scene branch, so pictures reach the grabber's callback without
    // being shown anywhere.
    Render(MEDIATYPE_Video, pictureGrab.Get(), nullptr, nullRenderer.Get());

    GraphTail();
}

void TTlmDVCapture::BuildDVType2Graph()
{
    const auto grab = AddNewFilter(CLSID_SampleGrabber, u"SampleGrab");
    const auto sceneDecoder = AddNewFilter(CLSID_DVVideoCodec, u"New Scenes Video Decoder");
    const auto pictureGrab = AddNewFilter(CLSID_SampleGrabber, u"PictureGrab");
    const auto sceneTee = AddNewFilter(CLSID_SmartTee, u"NewScene SmartTee");
    const auto nullRenderer = AddNewFilter(CLSID_NullRenderer, u"NewScene Null Renderer");
    const auto muxSplitter = AddNewFilter(CLSID_DVSplitter, u"DV Splitter_mux");
    SetupFrameGrabber(grab.Get());
    SetupPictureGrabber(pictureGrab.Get());
    const auto file = AddFileOutput();

    Render(MEDIATYPE_Interleaved, FDeviceFilter.Get(), nullptr, grab.Get());
    // Type 2 splits the stream before the file. The file gets video through the tee and audio
    // straight from the splitter, instead of the interleaved stream of Type 1.
    Render(MEDIATYPE_Interleaved, grab.Get(), nullptr, muxSplitter.Get());
    Render(MEDIATYPE_Video, muxSplitter.Get(), nullptr, sceneTee.Get());
    Render(MEDIATYPE_Video, sceneTee.Get(), nullptr, file.Get());
    Render(MEDIATYPE_Video, sceneTee.Get(), sceneDecoder.Get(), pictureGrab.Get());
    SetSceneDecoderSize(sceneDecoder.Get());
    Render(MEDIATYPE_Video, pictureGrab.Get(), nullptr, nullRenderer.Get());
    Render(MEDIATYPE_Audio, muxSplitter.Get(), nullptr, file.Get());

    GraphTail();
}

void TTlmDVCapture::BuildDVType1wPreviewGraph()
{
    const auto grab = AddNewFilter(CLSID_SampleGrabber, u"SampleGrab");
    const auto decoder = AddNewFilter(CLSID_DVVideoCodec, u"DV Video Decoder");
    const auto sceneDecoder = AddNewFilter(CLSID_DVVideoCodec, u"New Scenes Video Decoder");
    const auto pictureGrab = AddNewFilter(CLSID_SampleGrabber, u"PictureGrab");
    const auto tee = AddNewFilter(CLSID_SmartTee, u"SmartTee");
    const auto sceneTee = AddNewFilter(CLSID_SmartTee, u"NewScene SmartTee");
    const auto nullRenderer = AddNewFilter(CLSID_NullRenderer, u"NewScene Null Renderer");
    const auto splitter = AddNewFilter(CLSID_DVSplitter, u"DV Splitter");
    const auto sceneSplitter = AddNewFilter(CLSID_DVSplitter, u"NewScenes DV Splitter");
    const auto audio = AddNewFilter(CLSID_DSoundRender, u"AudioRenderer");
    CheckHResult(audio.As(&FAudio));
    SetupFrameGrabber(grab.Get());
    SetupPictureGrabber(pictureGrab.Get());
    const auto file = AddFileOutput();

    Render(MEDIATYPE_Interleaved, FDeviceFilter.Get(), nullptr, tee.Get());
    // Here the frame grabber sits on the tee's capture branch, so only frames headed for the file
    // pass it. Moving the preview connection ahead of this one would hand the file branch the
    // preview pin.
    Render(MEDIATYPE_Interleaved, tee.Get(), grab.Get(), sceneTee.Get());
    Render(MEDIATYPE_Interleaved, sceneTee.Get(), nullptr, file.Get());
    Render(MEDIATYPE_Interleaved, sceneTee.Get(), nullptr, sceneSplitter.Get());
    Render(MEDIATYPE_Video, sceneSplitter.Get(), sceneDecoder.Get(), pictureGrab.Get());
    SetSceneDecoderSize(sceneDecoder.Get());
    Render(MEDIATYPE_Video, pictureGrab.Get(), nullptr, nullRenderer.Get());
    Render(MEDIATYPE_Interleaved, tee.Get(), nullptr, splitter.Get());
    Render(MEDIATYPE_Audio, splitter.Get(), nullptr, audio.Get());
    Render(MEDIATYPE_Video, splitter.Get(), nullptr, decoder.Get());
    // The decoder's video goes to a default renderer, the preview window that ApplyPreviewSettings
    // attaches.
    Render(MEDIATYPE_Video, decoder.Get(), nullptr, nullptr);

    ApplyPreviewSettings(false);
    GraphTail();
}

void TTlmDVCapture::BuildDVType2wPreviewGraph()
{
    const auto grab = AddNewFilter(CLSID_SampleGrabber, u"SampleGrab");
    const auto decoder = AddNewFilter(CLSID_DVVideoCodec, u"DV Video Decoder");
    const auto sceneDecoder = AddNewFilter(CLSID_DVVideoCodec, u"New Scenes Video Decoder");
    const auto pictureGrab = AddNewFilter(CLSID_SampleGrabber, u"PictureGrab");
    const auto tee = AddNewFilter(CLSID_SmartTee, u"SmartTee");
    const auto sceneTee = AddNewFilter(CLSID_SmartTee, u"NewScene SmartTee");
    const auto nullRenderer = AddNewFilter(CLSID_NullRenderer, u"NewScene Null Renderer");
    SetupFrameGrabber(grab.Get());
    SetupPictureGrabber(pictureGrab.Get());
    const auto splitter = AddNewFilter(CLSID_DVSplitter, u"DV Splitter");
    const auto muxSplitter = AddNewFilter(CLSID_DVSplitter, u"DV Splitter_mux");
    const auto audio = AddNewFilter(CLSID_DSoundRender, u"AudioRenderer");
    CheckHResult(audio.As(&FAudio));
    const auto file = AddFileOutput();

    Render(MEDIATYPE_Interleaved, FDeviceFilter.Get(), nullptr, tee.Get());
    Render(MEDIATYPE_Interleaved, tee.Get(), grab.Get(), muxSplitter.Get());
    Render(MEDIATYPE_Video, muxSplitter.Get(), nullptr, sceneTee.Get());
    Render(MEDIATYPE_Video, sceneTee.Get(), nullptr, file.Get());
    // Unlike Type 2 without preview, the scene decoder is connected in two steps; it still ends
    // ahead of the RGB24 picture grabber.
    Render(MEDIATYPE_Video, sceneTee.Get(), nullptr, sceneDecoder.Get());
    Render(MEDIATYPE_Video, sceneDecoder.Get(), nullptr, pictureGrab.Get());
    SetSceneDecoderSize(sceneDecoder.Get());
    Render(MEDIATYPE_Video, pictureGrab.Get(), nullptr, nullRenderer.Get());
    Render(MEDIATYPE_Audio, muxSplitter.Get(), nullptr, file.Get());
    Render(MEDIATYPE_Interleaved, tee.Get(), nullptr, splitter.Get());
    Render(MEDIATYPE_Audio, splitter.Get(), nullptr, audio.Get());
    Render(MEDIATYPE_Video, splitter.Get(), nullptr, decoder.Get());
    Render(MEDIATYPE_Video, decoder.Get(), nullptr, nullptr);

    // Called after the whole graph is connected, so the settings reach the preview branch's
    // decoder and audio renderer.
    ApplyPreviewSettings(false);
    GraphTail();
}
