// The filter as the graph sees it: interfaces, pins and their types, state
// changes that open and close files, a scheduled change dropped by Pause and
// Run, samples through the pins, start-stop-start, and streaming on several
// threads against a stop.
#include "AvRead.h"
#include "WriterFixture.h"
#include "AviCheck.h"
#include "TestSample.h"

#include "avi_writer/main.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using th::riff::FourCC;

namespace {

// Drives the filter through the interfaces a filter graph uses: COM identity, pin creation as
// types are accepted, Pause, Run and Stop opening and closing files, and samples pushed into the
// pins. Each test builds a writer with MakeWriter, records media types with QueryAccept (which
// also creates or removes the audio pin), names a file, changes state and pushes stamped samples,
// then reads the output back with avread or avicheck. D is one frame time in 100 ns units: 400000
// is 40 ms, or 25 frames per second.
constexpr REFERENCE_TIME D = 400000;

// EXPECT rather than ASSERT, so the helper can return; on failure the returned pointer is null,
// which callers check with ASSERT_TRUE.
ComPtr<IBaseFilter> MakeWriter()
{
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(th::dshow::CreateComObject<TTlmAVIWriter>(nullptr, IID_IBaseFilter, f.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return f;
}

// Reaches the implementation's own methods (GetPin, GetPinCount, Core) from the interface pointer;
// only for pointers made by MakeWriter.
TTlmAVIWriter* Impl(const ComPtr<IBaseFilter>& f) { return static_cast<TTlmAVIWriter*>(f.Get()); }

// Each pbFormat points into this object, so the media types are valid only while their Types
// lives, and a copied AM_MEDIA_TYPE still shares the original's format block.
struct Types {
    VIDEOINFOHEADER vih{};
    // PCM stereo at 48 kHz, 16 bits: block align 4 bytes, so 48000 × 4 = 192000 bytes per second.
    WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    DVINFO dv{};
    AM_MEDIA_TYPE video{}, audio{}, interleaved{};
    Types()
    {
        vih.AvgTimePerFrame = D;
        vih.bmiHeader.biSize = 40;
        vih.bmiHeader.biWidth = 720;
        vih.bmiHeader.biHeight = 576;
        video.majortype = MEDIATYPE_Video;
        video.subtype = MEDIASUBTYPE_dvsd;
        video.formattype = FORMAT_VideoInfo;
        video.cbFormat = sizeof vih;
        video.pbFormat = reinterpret_cast<BYTE*>(&vih);
        audio.majortype = MEDIATYPE_Audio;
        audio.subtype = MEDIASUBTYPE_PCM;
        audio.formattype = FORMAT_WaveFormatEx;
        audio.cbFormat = sizeof wfx;
        audio.pbFormat = reinterpret_cast<BYTE*>(&wfx);
        interleaved.majortype = MEDIATYPE_Interleaved;
        interleaved.subtype = MEDIASUBTYPE_dvsd;
        interleaved.formattype = FORMAT_DvInfo;
        // Matches the 144000-byte frames the tape test reads from its DV file.
        interleaved.lSampleSize = 144000;
        interleaved.cbFormat = sizeof dv;
        interleaved.pbFormat = reinterpret_cast<BYTE*>(&dv);
    }
};

// Index 1 exists only while the video pin has recorded a non-interleaved video type.
ComPtr<IPin> Pin(const ComPtr<IBaseFilter>& f, int n)
{
    return ComPtr<IPin>(Impl(f)->GetPin(n));
}

// Fills the sample with n bytes of 0x5A stamped t0 to t1 and returns the pin's own Receive result,
// which the tests compare.
HRESULT Push(const ComPtr<IPin>& pin, REFERENCE_TIME t0, REFERENCE_TIME t1, std::size_t n)
{
    ComPtr<IMemInputPin> in = pin.As<IMemInputPin>();
    auto s = TestSample::Make(std::vector<BYTE>(n, 0x5A), t0, t1);
    return in->Receive(s.Get());
}

std::u16string U16(const std::string& s) { return th::com::Utf8ToUtf16(s); }

} // namespace

TEST(AviWriterFilter, InterfacesAndIdentity)
{
    auto f = MakeWriter();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f.As<IFileSinkFilter>());
    EXPECT_TRUE(f.As<ITlmFileSinkFilter>());
    EXPECT_TRUE(f.As<IAMovieSetup>());
    EXPECT_TRUE(f.As<IPersist>());
    // IMemInputPin belongs to the pins, not the filter, so the filter must refuse it.
    EXPECT_FALSE(f.As<IMemInputPin>());
    CLSID clsid{};
    EXPECT_EQ(f->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TlmAVIWriter);
    // The added interfaces answer with the filter's own identity.
    ComPtr<IUnknown> a, b;
    f.As<IFileSinkFilter>()->QueryInterface(IID_IUnknown, a.ReleaseAndGetVoidAddressOf());
    f->QueryInterface(IID_IUnknown, b.ReleaseAndGetVoidAddressOf());
    EXPECT_EQ(a.Get(), b.Get());
}

TEST(AviWriterFilter, PinCountFollowsTheRecordedVideoType)
{
    Types t;
    auto f = MakeWriter();
    TTlmAVIWriter* w = Impl(f);
    EXPECT_EQ(w->GetPinCount(), 1);
    EXPECT_EQ(w->GetPin(1), nullptr);
    EXPECT_EQ(w->GetPin(-1), nullptr);
    auto video = Pin(f, 0);
    ASSERT_TRUE(video);
    PIN_INFO info{};
    video->QueryPinInfo(&info);
    EXPECT_EQ(std::u16string(info.achName), u"Input");
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    info.pFilter->Release();

    // QueryAccept also records the type; a refused type leaves the pin set unchanged.
    EXPECT_EQ(video->QueryAccept(&t.audio), S_FALSE);
    EXPECT_EQ(w->GetPinCount(), 1);
    EXPECT_EQ(video->QueryAccept(&t.video), S_OK);
    EXPECT_EQ(w->GetPinCount(), 2);
    auto audio = Pin(f, 1);
    ASSERT_TRUE(audio);
    EXPECT_NE(audio.Get(), video.Get());
    // Asking twice returns the same pin, so the audio pin is created once and kept.
    EXPECT_EQ(Pin(f, 1).Get(), audio.Get()); // made once
    EXPECT_EQ(w->GetPin(2), nullptr);
    AM_MEDIA_TYPE notPcm = t.audio;
    notPcm.subtype = MEDIASUBTYPE_dvsd;
    EXPECT_EQ(audio->QueryAccept(&notPcm), S_FALSE);
    EXPECT_EQ(audio->QueryAccept(&t.video), S_FALSE);
    EXPECT_EQ(audio->QueryAccept(&t.audio), S_OK);
    // Recording the audio type raises the core's stream count to two.
    EXPECT_EQ(State(w->Core()).FStreamCount, 2u);
    // The subtype and format of a video type play no part in accepting it.
    AM_MEDIA_TYPE bare{};
    bare.majortype = MEDIATYPE_Video;
    EXPECT_EQ(video->QueryAccept(&bare), S_OK);
    // An interleaved type recorded later makes the audio pin disappear again.
    EXPECT_EQ(video->QueryAccept(&t.interleaved), S_OK);
    EXPECT_EQ(w->GetPinCount(), 1);
    EXPECT_EQ(State(w->Core()).FDVType, 1);
}

TEST(AviWriterFilter, StateChangesOpenAndCloseTheFile)
{
    th::test::TempDir dir;
    Types t;
    auto f = MakeWriter();
    TTlmAVIWriter* w = Impl(f);
    auto video = Pin(f, 0);
    video->QueryAccept(&t.video);
    auto audio = Pin(f, 1);
    audio->QueryAccept(&t.audio);
    // Set on the core directly so the header is written with both streams.
    State(w->Core()).FStreamCount = 2;
    auto sink = f.As<IFileSinkFilter>();
    ASSERT_EQ(sink->SetFileName(U16(dir.file("a.tmp")).c_str(), nullptr), S_OK);
    // Naming the file does not open it; opening waits for Pause.
    EXPECT_FALSE(w->Core().IsFileOpen());

    // A change scheduled while stopped is dropped by Pause, which truncates
    // and reopens the current file.
    f.As<ITlmFileSinkFilter>()->ChangeFileName(U16(dir.file("b.avi")).c_str(), 0);
    EXPECT_EQ(f->Pause(), S_OK);
    EXPECT_TRUE(w->Core().IsFileOpen());
    EXPECT_FALSE(State(w->Core()).FChangePending);
    EXPECT_EQ(f->Run(0), S_OK);
    // Signalled by hand because both pins are fed alternately from this one thread.
    SetEvent(State(w->Core()).FInterleaveEvent);
    // 7680 audio bytes are 1920 four-byte samples, 1920 / 48000 = 40 ms, the same span D as each
    // video frame.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Push(video, i * D, (i + 1) * D, 2000), S_OK);
        EXPECT_EQ(Push(audio, i * D, (i + 1) * D, 7680), S_OK);
    }
    EXPECT_EQ(f->Stop(), S_OK);
    EXPECT_FALSE(w->Core().IsFileOpen());
    EXPECT_FALSE(w->Core().Armed());
    // Samples after the stop are dropped.
    EXPECT_EQ(Push(video, 5 * D, 6 * D, 2000), S_OK);
    EXPECT_FALSE(w->Core().IsFileOpen());
    // The dropped change never created b.avi; everything went to a.tmp.
    EXPECT_NE(access(dir.file("b.avi").c_str(), F_OK), 0);
    auto av = avread::Read(dir.file("a.tmp"));
    ASSERT_TRUE(av.opened) << av.error;
    EXPECT_EQ(av.streams[0].packets, 5);
    // 5 × 7680 = 38400 audio bytes.
    EXPECT_EQ(av.streams[1].bytes, 5 * 7680);

    // Run again from stopped, as a graph restarted by a returning device
    // would: the finished file is not written over.
    EXPECT_EQ(f->Run(0), S_OK);
    // The restart targets the same name; the first sample tries to open a.tmp, finds it exists and
    // fails, leaving the earlier recording intact, as the check below confirms.
    EXPECT_EQ(Push(video, 0, D, 2000), HRESULT_FROM_WIN32(static_cast<DWORD>(ERROR_FILE_EXISTS)));
    EXPECT_EQ(f->Stop(), S_OK);
    av = avread::Read(dir.file("a.tmp"));
    ASSERT_TRUE(av.opened) << av.error;
    EXPECT_EQ(av.streams[0].packets, 5);
}

TEST(AviWriterFilter, RunWithoutAFileProceedsAndSamplesRetry)
{
    th::test::TempDir dir;
    Types t;
    auto f = MakeWriter();
    TTlmAVIWriter* w = Impl(f);
    auto video = Pin(f, 0);
    video->QueryAccept(&t.video);
    EXPECT_EQ(f->Run(0), S_OK); // no name: the run goes on without a file
    EXPECT_TRUE(w->Core().Armed());
    // Each push without a name reports this error instead of S_OK.
    const HRESULT noName = HRESULT_FROM_WIN32(static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(Push(video, 0, D, 100), noName) << "a sample without a file is a failure, not a success";
    // Set on the core while running; the next sample opens this file.
    w->Core().SetNextFileName(dir.file("late.avi"));
    EXPECT_EQ(Push(video, D, 2 * D, 100), S_OK);
    f->Stop();
    const auto file = avicheck::Walk(dir.file("late.avi"));
    ASSERT_TRUE(file.ok()) << file.errorText();
    // Only the second push reached the file; the first was refused.
    EXPECT_EQ(file.streams[0].entries.size(), 1u);
}

TEST(AviWriterFilter, StreamingThreadsAgainstSwitchesAndStop)
{
    th::test::TempDir dir;
    Types t;
    auto f = MakeWriter();
    TTlmAVIWriter* w = Impl(f);
    auto video = Pin(f, 0);
    video->QueryAccept(&t.video);
    auto audio = Pin(f, 1);
    audio->QueryAccept(&t.audio);
    auto sink = f.As<IFileSinkFilter>();
    auto switcher = f.As<ITlmFileSinkFilter>();
    ASSERT_EQ(sink->SetFileName(U16(dir.file("s.tmp")).c_str(), nullptr), S_OK);
    ASSERT_EQ(f->Run(0), S_OK);

    std::atomic<bool> stop{false};
    std::thread videoThread([&] {
        // Switches are scheduled at i = 50, 150, 250 and 350, each starting its new file at that
        // frame's time i × D.
        for (int i = 0; i < 400 && !stop; ++i) {
            if (i % 100 == 50) {
                // The engine's per-frame callback: read the name, schedule the next file.
                LPOLESTR cur = nullptr;
                sink->GetCurFile(&cur, nullptr);
                CoTaskMemFree(cur);
                switcher->ChangeFileName(U16(dir.file("s" + std::to_string(i) + ".avi")).c_str(), i * D);
            }
            // Return codes are ignored here; the frame count read back below is what is checked.
            Push(video, i * D, (i + 1) * D, 1000);
        }
    });
    std::thread audioThread([&] {
        for (int i = 0; i < 400 && !stop; ++i)
            Push(audio, i * D, (i + 1) * D, 7680);
    });
    videoThread.join();
    audioThread.join();
    EXPECT_EQ(f->Stop(), S_OK);
    stop = true;
    EXPECT_FALSE(w->Core().IsFileOpen());
    std::int64_t frames = 0;
    // The first file plus one file per scheduled switch.
    for (const char* name : {"s.tmp", "s50.avi", "s150.avi", "s250.avi", "s350.avi"}) {
        const auto file = avicheck::Walk(dir.file(name));
        ASSERT_TRUE(file.ok()) << name << ": " << file.errorText();
        const auto av = avread::Read(dir.file(name));
        ASSERT_TRUE(av.opened) << name;
        frames += av.streams[0].packets;
    }
    // Every one of the 400 frames lands in exactly one of the five files, none lost or duplicated
    // across the switches.
    EXPECT_EQ(frames, 400);
}

TEST(AviWriterFilter, Type1DvFromTheTapeMakerReadsBackAsVideoAndAudio)
{
    th::test::TempDir dir;
    const std::string tape = dir.file("t.dv");
    std::string out;
    // Builds a 50-frame DV tape with the project's tape maker; its output is shown on failure.
    ASSERT_EQ(th::test::runProgram(th::test::binDir() + "/thtape",
                                   {"--scene", "length=50,date=2003-06-15,time=14:22:05", tape}, &out),
              0)
        << out;
    std::FILE* in = std::fopen(tape.c_str(), "rb");
    ASSERT_TRUE(in);
    Types t;
    auto f = MakeWriter();
    auto video = Pin(f, 0);
    ASSERT_EQ(video->QueryAccept(&t.interleaved), S_OK);
    ASSERT_EQ(f.As<IFileSinkFilter>()->SetFileName(U16(dir.file("t1.avi")).c_str(), nullptr), S_OK);
    ASSERT_EQ(f->Run(0), S_OK);
    ComPtr<IMemInputPin> mem = video.As<IMemInputPin>();
    std::vector<BYTE> frame(144000);
    std::vector<std::uint64_t> hashes;
    // Reads whole 144000-byte frames and stops at the first short read; sample i is stamped i × D.
    for (int i = 0; std::fread(frame.data(), 1, frame.size(), in) == frame.size(); ++i) {
        auto s = TestSample::Make(frame, i * D, (i + 1) * D);
        ASSERT_EQ(mem->Receive(s.Get()), S_OK);
        hashes.push_back(avread::Hash(frame.data(), frame.size()));
    }
    std::fclose(in);
    ASSERT_EQ(hashes.size(), 50u);
    EXPECT_EQ(f->Stop(), S_OK);

    const auto file = avicheck::Walk(dir.file("t1.avi"));
    ASSERT_TRUE(file.ok()) << file.errorText();
    // Every interleaved frame is stored as one chunk with id 00__.
    EXPECT_EQ(file.movieChunks(FourCC("00__")).size(), 50u);
    const auto av = avread::Read(dir.file("t1.avi"));
    ASSERT_TRUE(av.opened) << av.error;
    ASSERT_GE(av.streams.size(), 2u);
    EXPECT_EQ(av.streams[0].codec, "dvvideo");
    EXPECT_EQ(av.streams[0].packets, 50);
    EXPECT_EQ(av.streams[1].type, "audio");
    EXPECT_EQ(av.streams[1].sampleRate, 48000);
    // 50 frames × 40 ms = 2 s; dividing the demuxed audio bytes by 4 bytes per stereo sample and
    // 48000 Hz should give about that.
    EXPECT_NEAR(static_cast<double>(av.streams[1].bytes) / 4 / 48000, 2.0, 0.05);
}
