// The capture component with the virtual camcorder: activation, the graphs of
// the capture modes (filters by name in order, and what is connected to
// what), a device that goes and comes back, the automatic start, a mode change
// while running, and stops while frames flow.
#include "CaptureFakes.h"
#include "EngineRun.h"

#include "AvRead.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>

using A = TlmDVCaptureTestAccess;

namespace {

QString Name(IBaseFilter* f)
{
    FILTER_INFO info{};
    if (FAILED(f->QueryFilterInfo(&info)))
        return "?";
    // QueryFilterInfo hands back the graph with a reference added, and releasing it here keeps
    // this helper from holding the graph alive.
    if (info.pGraph)
        info.pGraph->Release();
    return QString::fromUtf16(info.achName);
}

QString Name(IPin* p)
{
    PIN_INFO info{};
    if (FAILED(p->QueryPinInfo(&info)))
        return "?";
    // QueryPinInfo adds a reference to the owning filter, which is dropped here for the same
    // reason.
    if (info.pFilter)
        info.pFilter->Release();
    return QString::fromUtf16(info.achName);
}

// The filters of a graph in the order they were added.
QStringList Filters(IGraphBuilder* graph)
{
    QStringList names;
    // A null graph, as from an inactive component, gives an empty list.
    if (!graph)
        return names;
    ComPtr<IEnumFilters> e;
    graph->EnumFilters(e.ReleaseAndGetAddressOf());
    ComPtr<IBaseFilter> f;
    ULONG n = 0;
    // ReleaseAndGetAddressOf drops the previous filter before Next fills the pointer again. The
    // loop ends when Next stops returning S_OK at the end of the enumeration.
    while (e->Next(1, f.ReleaseAndGetAddressOf(), &n) == S_OK)
        names << Name(f.Get());
    return names;
}

// Every connection as "filter:output pin -> filter", sorted.
QStringList Connections(IGraphBuilder* graph)
{
    QStringList edges;
    if (!graph)
        return edges;
    ComPtr<IEnumFilters> e;
    graph->EnumFilters(e.ReleaseAndGetAddressOf());
    ComPtr<IBaseFilter> f;
    ULONG n = 0;
    while (e->Next(1, f.ReleaseAndGetAddressOf(), &n) == S_OK) {
        ComPtr<IEnumPins> pins;
        f->EnumPins(pins.ReleaseAndGetAddressOf());
        ComPtr<IPin> pin;
        while (pins->Next(1, pin.ReleaseAndGetAddressOf(), &n) == S_OK) {
            PIN_DIRECTION dir;
            pin->QueryDirection(&dir);
            ComPtr<IPin> peer;
            // Only output pins are followed, so each link is listed once, from its upstream side;
            // input pins and unconnected outputs are skipped.
            if (dir != PINDIR_OUTPUT || FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf())))
                continue;
            PIN_INFO info{};
            peer->QueryPinInfo(&info);
            ComPtr<IBaseFilter> to;
            // Attach adopts the reference QueryPinInfo added to the peer's filter, so the ComPtr
            // releases it.
            to.Attach(info.pFilter);
            edges << Name(f.Get()) + ":" + Name(pin.Get()) + " -> " + Name(to.Get());
        }
    }
    // Sorting makes the result independent of enumeration order; the expected lists go through
    // Sorted for the same reason.
    edges.sort();
    return edges;
}

// Takes the list by value, so an expected literal can be written in any order and compared with
// Connections.
QStringList Sorted(QStringList l)
{
    l.sort();
    return l;
}

// Each test gets a fresh tape of five scenes, played by the virtual camcorder, and a capture file
// in its own temporary folder. Every state, mode and device event is appended to log as text, so
// that tests can compare the exact order of events.
class Device : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string out;
        // The writer plugin is registered again for every test because one test below unregisters
        // it.
        ASSERT_TRUE(e2e::RegisterWriter(&out)) << out;
        tape = tapes.file("tape.dv");
        ASSERT_TRUE(e2e::MakeTape(tape, scenes, &out)) << out;
        // The second argument is the playback speed: eight times real time.
        ASSERT_TRUE(e2e::Camcorder(tape, 8));
        dv.SetFileName(dir.qpath() + "/capture.avi");
        // With AutoStart off, the camcorder's arrival does not activate or start the component by
        // itself; one test switches it on.
        dv.SetAutoStart(false);
        // The numbers are the enum values as std::to_string prints them; the tests read "state 0"
        // as stopped and "device 1" as removed.
        dv.OnChangeCaptureState = [this](QObject*, TCaptureState s) { log.push_back("state " + std::to_string(s)); };
        dv.OnChangeCaptureMode = [this](QObject*, TCaptureMode m) { log.push_back("mode " + std::to_string(m)); };
        dv.OnDeviceLost = [this](QObject*, TDeviceMode m) { log.push_back("device " + std::to_string(m)); };
    }
    void TearDown() override
    {
        // The component is deactivated before the virtual camcorder is removed.
        dv.SetActive(false);
        th::dv::removeCamcorder();
    }
    // A graph of one file per scene, which needs no renderer.
    void ActivateCapture(TCaptureMode mode)
    {
        // The component is expected to be active once both setters have run; SetActive is never
        // called here.
        dv.SetCaptureMode(mode);
        dv.SetSceneDetection(sdMultiFiles);
        ASSERT_TRUE(dv.Active());
        // The arrival of the camcorder plugged in by SetUp is still queued.
        th::test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
        log.clear();
    }

    th::test::TempDir tapes, dir;
    std::string tape;
    // The total frame count of these scenes is what the capture helpers wait for.
    const std::vector<e2e::Scene> scenes = e2e::FiveScenes();
    e2e::Collected c; // outlives the component's last events in TearDown
    TTlmDVCapture dv;
    std::vector<std::string> log;
};

} // namespace

TEST_F(Device, ActivationFindsTheCamcorderAndBuildsTheGraphOfTheMode)
{
    dv.SetCaptureMode(cmDVType2);
    // Cleared after the mode is set, so that only what the activation announces is compared.
    log.clear();
    dv.SetSceneDetection(sdMultiFiles);
    ASSERT_TRUE(dv.Active());
    EXPECT_EQ(log, std::vector<std::string>{"state 0"}) << "stopped, announced once";
    EXPECT_EQ(dv.GetCaptureState(), csStopped);
    EXPECT_EQ(dv.SignalFormat(), sfPAL);
    EXPECT_EQ(dv.FrameRate(), 25);
    EXPECT_EQ(dv.GetDeviceType(), dtVCR);
    TTimecode tc;
    EXPECT_TRUE(dv.ReadTimecode(tc));
    // No play has happened yet, so the timecode reads the tape's start.
    EXPECT_EQ(tc, MakeTimecode(0, 0, 0, 0));
    EXPECT_EQ(dv.GetTransportState(), tsStop);
    log.clear();
    // A second activation must announce nothing.
    dv.SetActive(true);
    EXPECT_TRUE(log.empty()) << "already active";
}

TEST_F(Device, TheCaptureGraphsOfOneFilePerScene)
{
    ActivateCapture(cmDVType2);
    IGraphBuilder* graph = A::Graph(dv);
    EXPECT_EQ(Filters(graph),
              (QStringList{"Device Filter", "SampleGrab", "New Scenes Video Decoder", "PictureGrab",
                           "NewScene SmartTee", "NewScene Null Renderer", "DV Splitter_mux", "Tolmar AVI Writer"}));
    // In type 2 the DV splitter comes before the tee. Its video goes through the tee to the writer
    // and to the scene branch, and its audio goes straight to the writer.
    EXPECT_EQ(Connections(graph), Sorted({
                                      "Device Filter:DV A/V Out -> SampleGrab",
                                      "SampleGrab:Output -> DV Splitter_mux",
                                      "DV Splitter_mux:DVVidOut0 -> NewScene SmartTee",
                                      "DV Splitter_mux:AudOut00 -> Tolmar AVI Writer",
                                      "NewScene SmartTee:Capture -> Tolmar AVI Writer",
                                      "NewScene SmartTee:Preview -> New Scenes Video Decoder",
                                      "New Scenes Video Decoder:XForm Out -> PictureGrab",
                                      "PictureGrab:Output -> NewScene Null Renderer",
                                  }));
    EXPECT_TRUE(A::HasFileSwitcher(dv));
    EXPECT_FALSE(A::HasAudio(dv)) << "no preview, no audio control";
    // The capture file carries the ".tmp" extension while its graph is built, not the ".avi" set
    // in SetUp.
    EXPECT_TRUE(QFile::exists(dir.qpath() + "/capture.tmp")) << "the writer was given the temporary name";

    dv.SetCaptureMode(cmDVType1);
    graph = A::Graph(dv);
    EXPECT_EQ(Filters(graph), (QStringList{"Device Filter", "SampleGrab", "New Scenes Video Decoder", "PictureGrab",
                                           "NewScene SmartTee", "NewScene Null Renderer", "NewScenes DV Splitter",
                                           "Tolmar AVI Writer"}));
    // In type 1 the tee carries the whole DV stream to the writer; only the scene branch splits it
    // to decode pictures.
    EXPECT_EQ(Connections(graph), Sorted({
                                      "Device Filter:DV A/V Out -> SampleGrab",
                                      "SampleGrab:Output -> NewScene SmartTee",
                                      "NewScene SmartTee:Capture -> Tolmar AVI Writer",
                                      "NewScene SmartTee:Preview -> NewScenes DV Splitter",
                                      "NewScenes DV Splitter:DVVidOut0 -> New Scenes Video Decoder",
                                      "New Scenes Video Decoder:XForm Out -> PictureGrab",
                                      "PictureGrab:Output -> NewScene Null Renderer",
                                  }));
    // A change while stopped announces the mode only, with no state changes, unlike the change
    // while running further below.
    EXPECT_EQ(log, (std::vector<std::string>{"mode 1"}));
}

TEST_F(Device, WithoutTheWriterPluginOneFilePerSceneCannotBeBuilt)
{
    std::string out;
    // The unregistration outlasts this test; the next SetUp registers the writer again.
    ASSERT_EQ(th::test::runProgram(th::test::binDir() + "/regsvr", {"/u", "/s", th::test::binDir() + "/thmux.ax"},
                                   &out),
              0)
        << out;
    dv.SetCaptureMode(cmDVType2);
    try {
        dv.SetSceneDetection(sdMultiFiles);
        ADD_FAILURE() << "no error";
    } catch (const EExternalException& e) {
        // 0x80040154 is COM's REGDB_E_CLASSNOTREG, the class-not-registered result, raised here
        // when the graph is built with the writer unregistered.
        EXPECT_EQ(e.Message(), "External exception 80040154");
    }
    EXPECT_TRUE(dv.Active()) << "a failed build leaves the component active with a partial graph";
    EXPECT_EQ(dv.GetCaptureState(), csStopped);
    dv.SetActive(false);
    // Deactivation takes the state back to csConstructed, not to csStopped.
    EXPECT_EQ(dv.GetCaptureState(), csConstructed);

    // The single-file graphs need no plugin.
    dv.SetSceneDetection(sdSingleFile);
    // No writer plugin is needed here: the single-file graph ends in the Mux filter.
    EXPECT_TRUE(dv.Active());
    EXPECT_TRUE(Filters(A::Graph(dv)).contains("Mux"));
    dv.SetCaptureMode(cmDVType1);
    EXPECT_TRUE(dv.Active());
}

TEST_F(Device, ARemovedDeviceDeactivatesAndItsReturnRestartsIt)
{
    ActivateCapture(cmDVType2);
    dv.Start();
    ASSERT_EQ(dv.GetCaptureState(), csRunned);
    log.clear();
    ASSERT_TRUE(th::dv::unplugCamcorder());
    // Waits until the removal is the last event, because the stop and the deactivation are
    // announced before it.
    ASSERT_TRUE(th::test::waitUntil([&] { return !log.empty() && log.back() == "device 1"; }));
    EXPECT_EQ(log, (std::vector<std::string>{"state 0", "state 3", "device 1"}))
        << "stopped, deactivated, then reported removed";
    EXPECT_FALSE(dv.Active());
    EXPECT_EQ(dv.GetCaptureState(), csConstructed);

    // Back, without AutoStart: reported, nothing else.
    log.clear();
    ASSERT_TRUE(th::dv::plugCamcorder());
    ASSERT_TRUE(th::test::waitUntil([&] { return !log.empty(); }));
    // A further 200 ms gives any event that follows the arrival time to show up, because the loop
    // below allows none but "device 0".
    th::test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    for (const auto& entry : log)
        EXPECT_EQ(entry, "device 0");
    EXPECT_FALSE(dv.Active());

    // Gone and back with AutoStart: activated and running again, in the
    // preview: a device that comes back never starts a capture.
    ASSERT_TRUE(th::dv::unplugCamcorder());
    // The removal is given time to be handled before AutoStart is switched on, so that only the
    // return meets AutoStart.
    th::test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    dv.SetAutoStart(true);
    log.clear();
    ASSERT_TRUE(th::dv::plugCamcorder());
    ASSERT_TRUE(th::test::waitUntil([&] { return dv.GetCaptureState() == csRunned; }));
    ASSERT_TRUE(th::test::waitUntil([&] { return !log.empty() && log.back() == "device 0"; }));
    EXPECT_EQ(dv.CaptureMode(), cmPreview);
    // The switch to the preview is the first event of the automatic restart.
    EXPECT_EQ(log.front(), "mode 0");
    EXPECT_EQ(log.back(), "device 0");
}

TEST_F(Device, AModeChangeWhileRunningStopsRebuildsAndRestarts)
{
    ActivateCapture(cmDVType2);
    dv.Start();
    dv.SetCaptureMode(cmDVType1);
    // ActivateCapture emptied the log, so the first "state 2" is this Start's. The mode change
    // then stops the graph, rebuilds it, restarts it, and only after that announces the new mode.
    EXPECT_EQ(log, (std::vector<std::string>{"state 2", "state 0", "state 2", "mode 1"}));
    EXPECT_EQ(dv.GetCaptureState(), csRunned);
    EXPECT_TRUE(Filters(A::Graph(dv)).contains("NewScenes DV Splitter"));
    dv.Stop();
}

TEST_F(Device, StopsWhileFramesFlowNeverWaitForEachOther)
{
    // A frame handler that takes its time makes frames wait for the capture
    // lock while Stop holds it and stops the graph. Type 1: the writer's audio
    // pin of type 2 may hold a stop up to its interleave time-out when the
    // stop cuts a frame between its video and its audio.
    ActivateCapture(cmDVType1);
    // Eight times real time: paced by the graph while it runs, and not so
    // fast that the tape runs out between two runs.
    std::atomic<bool> stopped{true};
    // late counts frames handled after the stopped state was announced; stopped starts out true so
    // that no frame outside a run goes uncounted.
    std::atomic<int> frames{0}, late{0};
    dv.OnCaptureProgress = [&](BYTE, BYTE, BYTE, BYTE, BYTE, int) {
        ++frames;
        if (stopped)
            ++late;
        // The slow handler is what makes frames pile up behind a Stop.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    };
    // This handler replaces the fixture's logging one; the log is not used in this test.
    dv.OnChangeCaptureState = [&](QObject*, TCaptureState s) {
        if (s == csStopped)
            stopped = true;
    };
    std::atomic<bool> finished{false};
    // 2400 waits of 100 ms make the four minutes. The process is aborted because a Start or Stop
    // that never returns would leave the test hanging instead of failing.
    std::thread watchdog([&] {
        for (int i = 0; i < 2400 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) {
            std::fprintf(stderr, "Start and Stop did not finish within four minutes\n");
            std::abort();
        }
    });
    int flowing = 0; // runs whose Stop came while frames flowed
    // 300 runs, of which the even ones, 150 in all, wait for frames before stopping.
    for (int i = 0; i < 300; ++i) {
        // A tape that has reached its end is rewound and played again, so that every run has
        // frames to capture.
        if (dv.GetTransportState() == tsStop) {
            dv.TransportRew();
            th::test::waitUntil([&] { return dv.GetTransportState() == tsStop; });
            dv.TransportPlay();
        }
        // Cleared before Start; only the csStopped of this run's Stop sets it again.
        stopped = false;
        const int before = frames;
        dv.Start();
        // Every other run stops at once, the rest once a few frames came.
        if (i % 2 == 0) {
            // The tape may run out meanwhile; it is rewound before the next run.
            th::test::waitUntil([&] { return frames > before + 2 || dv.GetTransportState() == tsStop; },
                                std::chrono::seconds(5));
            // A run counts as flowing only when more than two frames came after Start; for
            // example, with 100 before, at least 103.
            if (frames > before + 2)
                ++flowing;
        }
        dv.Stop();
    }
    finished = true;
    watchdog.join();
    EXPECT_EQ(late, 0) << "no frame after a Stop returned";
    // More than 50 of the 150 waiting runs must have been stopped with frames flowing.
    EXPECT_GT(flowing, 50) << "runs stopped while frames flowed";
    std::printf("%d of 150 runs stopped while frames flowed, %d frames in all\n", flowing, int(frames));
}

TEST_F(Device, TheGraphsOfEachModeWithTheMultiplexer)
{
    const QStringList sceneBranch{
        "New Scenes Video Decoder:XForm Out -> PictureGrab",
        "PictureGrab:Output -> NewScene Null Renderer",
    };
    const QStringList previewBranch{
        "DV Splitter:AudOut00 -> AudioRenderer",
        "DV Splitter:DVVidOut0 -> DV Video Decoder",
        "DV Video Decoder:XForm Out -> Video Renderer",
        "SmartTee:Preview -> DV Splitter",
    };
    // Type 1 takes the whole DV stream through the tee into Mux. Type 2 splits it first and feeds
    // Mux video and audio separately.
    const QStringList type1{
        "NewScene SmartTee:Capture -> Mux",
        "NewScene SmartTee:Preview -> NewScenes DV Splitter",
        "NewScenes DV Splitter:DVVidOut0 -> New Scenes Video Decoder",
        "SampleGrab:Output -> NewScene SmartTee",
        "Mux:AVI Out -> File writer",
    };
    const QStringList type2{
        "DV Splitter_mux:AudOut00 -> Mux",
        "DV Splitter_mux:DVVidOut0 -> NewScene SmartTee",
        "NewScene SmartTee:Capture -> Mux",
        "NewScene SmartTee:Preview -> New Scenes Video Decoder",
        "SampleGrab:Output -> DV Splitter_mux",
        "Mux:AVI Out -> File writer",
    };
    struct Expected {
        TCaptureMode mode;
        QStringList filters;
        QStringList connections;
    };
    const std::vector<Expected> modes{
        {cmPreview,
         {"Device Filter", "SampleGrab", "DV Splitter", "DV Video Decoder", "Audio Renderer", "Video Renderer"},
         {"Device Filter:DV A/V Out -> SampleGrab", "SampleGrab:Output -> DV Splitter",
          "DV Splitter:AudOut00 -> Audio Renderer", "DV Splitter:DVVidOut0 -> DV Video Decoder",
          "DV Video Decoder:XForm Out -> Video Renderer"}},
        {cmDVType1,
         {"Device Filter", "SampleGrab", "New Scenes Video Decoder", "PictureGrab", "NewScene SmartTee",
          "NewScene Null Renderer", "NewScenes DV Splitter", "Mux", "File writer"},
         QStringList{"Device Filter:DV A/V Out -> SampleGrab"} + sceneBranch + type1},
        {cmDVType2,
         {"Device Filter", "SampleGrab", "New Scenes Video Decoder", "PictureGrab", "NewScene SmartTee",
          "NewScene Null Renderer", "DV Splitter_mux", "Mux", "File writer"},
         QStringList{"Device Filter:DV A/V Out -> SampleGrab"} + sceneBranch + type2},
        {cmDVType1wPreview,
         {"Device Filter", "SampleGrab", "DV Video Decoder", "New Scenes Video Decoder", "PictureGrab", "SmartTee",
          "NewScene SmartTee", "NewScene Null Renderer", "DV Splitter", "NewScenes DV Splitter", "AudioRenderer",
          "Mux", "File writer", "Video Renderer"},
         QStringList{"Device Filter:DV A/V Out -> SmartTee", "SmartTee:Capture -> SampleGrab"} + sceneBranch +
             type1 + previewBranch},
        {cmDVType2wPreview,
         {"Device Filter", "SampleGrab", "DV Video Decoder", "New Scenes Video Decoder", "PictureGrab", "SmartTee",
          "NewScene SmartTee", "NewScene Null Renderer", "DV Splitter", "DV Splitter_mux", "AudioRenderer", "Mux",
          "File writer", "Video Renderer"},
         QStringList{"Device Filter:DV A/V Out -> SmartTee", "SmartTee:Capture -> SampleGrab"} + sceneBranch +
             type2 + previewBranch},
    };
    // No scene detection is set in this test, and the graphs end in Mux and File writer rather
    // than the writer plugin.
    dv.SetActive(true);
    ASSERT_TRUE(dv.Active());
    // All modes are set in turn on one active component, so each graph is also rebuilt from the
    // previous mode's graph.
    for (const auto& e : modes) {
        SCOPED_TRACE(e.mode);
        dv.SetCaptureMode(e.mode);
        EXPECT_EQ(Filters(A::Graph(dv)), e.filters);
        EXPECT_EQ(Connections(A::Graph(dv)), Sorted(e.connections));
        // Every mode but the preview has a file sink.
        EXPECT_EQ(A::HasFileSink(dv), e.mode != cmPreview);
        EXPECT_FALSE(A::HasFileSwitcher(dv)) << "the multiplexer switches no files";
        const bool preview = e.mode == cmPreview || e.mode == cmDVType1wPreview || e.mode == cmDVType2wPreview;
        // Only the modes that have a preview branch, the preview itself included, expose an audio
        // control.
        EXPECT_EQ(A::HasAudio(dv), preview);
    }
}

TEST_F(Device, ThePreviewWritesNoFile)
{
    TH_SKIP_SOUND_UNDER_TSAN();
    dv.SetActive(true);
    ASSERT_EQ(dv.CaptureMode(), cmPreview);
    c.Watch(dv);
    // The capture runs over the whole tape in the preview mode, the component's default.
    ASSERT_TRUE(e2e::CaptureTape(dv, c, e2e::TotalFrames(scenes)));
    EXPECT_GE(c.frames, e2e::TotalFrames(scenes)) << "progress for every frame";
    // The capture folder must stay without files and no new file may be announced.
    EXPECT_TRUE(QDir(dir.qpath()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(c.Files().isEmpty());
    std::lock_guard<std::mutex> g(c.lock);
    EXPECT_TRUE(c.pictures.empty()) << "no thumbnails in the preview";
}

namespace {

int Display(IGraphBuilder* graph, const char16_t* name)
{
    ComPtr<IBaseFilter> f;
    // -1 stands for a filter not in the graph, and also for one that does not expose IIPDVDec.
    if (FAILED(graph->FindFilterByName(name, f.ReleaseAndGetAddressOf())))
        return -1;
    ComPtr<IIPDVDec> dec;
    int display = -1;
    if (SUCCEEDED(f.As(&dec)))
        dec->get_IPDisplay(&display);
    return display;
}

} // namespace

TEST_F(Device, ThePreviewSettingsActOnThePreviewBranchOnly)
{
    TH_SKIP_SOUND_UNDER_TSAN();
    dv.SetDVResolution(dvrQuarter); // inactive: only stored
    dv.SetCaptureMode(cmDVType2wPreview);
    dv.SetActive(true);
    ASSERT_TRUE(dv.Active());
    IGraphBuilder* graph = A::Graph(dv);
    // The resolution stored while inactive was applied when the graph was built.
    EXPECT_EQ(Display(graph, u"DV Video Decoder"), DVRESOLUTION_QUARTER) << "applied by the build";
    // The scene branch's decoder works at DVRESOLUTION_DC, whatever the preview resolution.
    EXPECT_EQ(Display(graph, u"New Scenes Video Decoder"), DVRESOLUTION_DC);
    dv.SetDVResolution(dvrHalf);
    EXPECT_EQ(Display(graph, u"DV Video Decoder"), DVRESOLUTION_HALF) << "at once";
    EXPECT_EQ(Display(graph, u"New Scenes Video Decoder"), DVRESOLUTION_DC) << "the scene branch keeps its size";
    dv.SetVolume(-1500);
    EXPECT_EQ(dv.Volume(), -1500);

    // Every second preview frame dropped; the file keeps every frame.
    dv.SetDVFrameRate(frHalf);
    // Takes effect before the capture, with every second preview frame dropped.
    c.Watch(dv);
    ASSERT_TRUE(e2e::CaptureTape(dv, c, e2e::TotalFrames(scenes)));
    const avread::File f = avread::Read(dir.file("capture.avi"));
    ASSERT_TRUE(f.opened) << f.error;
    // The packet count of the first stream equals the tape's frame count although the preview
    // dropped half the frames.
    EXPECT_EQ(f.streams.at(0).packets, e2e::TotalFrames(scenes));

    // Without a preview branch the settings cannot find their filters.
    dv.SetCaptureMode(cmDVType2);
    // VFW_E_NOT_FOUND is what the lookup of the missing preview decoder gives; the setter raises
    // it as an exception.
    try {
        dv.SetDVResolution(dvrFull);
        ADD_FAILURE() << "no error";
    } catch (const EExternalException& e) {
        EXPECT_EQ(e.ExceptionCode(), VFW_E_NOT_FOUND);
    }
    EXPECT_EQ(dv.DVResolution(), dvrHalf) << "the old value stays";
    EXPECT_THROW(dv.SetDVFrameRate(frFull), EExternalException);
    // Without a renderer the volume is neither applied nor checked, only stored.
    EXPECT_EQ(dv.Volume(), -1500) << "the volume waits for the next graph with a renderer";
    dv.SetVolume(-20000);
    EXPECT_EQ(dv.Volume(), -20000) << "stored unchecked without a renderer";
    dv.SetVolume(-1500);
    dv.SetCaptureMode(cmPreview);
    // Back in a mode with a preview branch, the rebuilt graph takes the stored half resolution.
    EXPECT_EQ(Display(A::Graph(dv), u"DV Video Decoder"), DVRESOLUTION_HALF);
}

TEST_F(Device, AWindowThatOutlivesTheComponentDoesNotHoldItUp)
{
    TTlmVideoWindow window;
    // The fixture's component is deactivated, so that only the second component is active.
    dv.SetActive(false);
    auto other = std::make_unique<TTlmDVCapture>();
    other->SetAutoStart(false);
    other->SetPreviewWindow(&window);
    other->SetActive(true);
    ASSERT_TRUE(other->Active());
    ASSERT_NE(window.Graph(), nullptr);
    other->Start();
    other->TransportPlay();
    // Running for 200 ms puts frames into the graph before the component is freed.
    th::test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    // Freed while running, the window still holding the graph.
    // A component held up by the window would never go: the bound only turns
    // that hang into a failure.
    const auto t0 = std::chrono::steady_clock::now();
    other.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    // After the component is gone, the window still holds the graph it was given.
    EXPECT_NE(window.Graph(), nullptr);
}
