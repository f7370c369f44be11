// The capture run on doubles of the graph: the recording date of a frame, the
// scene rules, the scene file, the per-scene files and their reports, Start
// and Stop, the frame counts, and the gate against frames that arrive while a
// stop is under way.
#include "CaptureFakes.h"
#include "platform/dv/DifFrame.h"

#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

using th::com::MakeCom;
using A = TlmDVCaptureTestAccess;

namespace {

// A PAL frame recorded at the given date and time (a year of two digits as
// it is on tape), or shorter: as many of its bytes.
std::vector<BYTE> DVFrame(int year, int month, int day, int hour, int min, int sec, std::size_t size = 144000)
{
    // The frame is built at full PAL size, dated, and only then cut to size, so a short frame
    // keeps the first bytes of a properly dated frame rather than a frame laid out anew for its
    // length. A year below 100 goes through fullYearFromTwoDigits before it is written.
    std::vector<BYTE> f(th::dif::kFrameSizePal, 0);
    th::dif::FrameInfo info;
    info.recorded = th::dif::RecDateTime{{year < 100 ? th::dif::fullYearFromTwoDigits(year) : year, month, day},
                                         {hour, min, sec}};
    th::dif::writeFrameInfo(f.data(), f.size(), info);
    f.resize(size);
    return f;
}

// One OnCaptureProgress call, its arguments kept in the order the handler receives them.
struct Progress {
    BYTE d, m, h, mi, s;
    int y;
};

QString ReadText(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty string, so the checks on its text fail instead
    // of the test stopping.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

QStringList SceneTexts(const QString& path, const char* element)
{
    QDomDocument doc;
    QFile f(path);
    // A missing file or one that is not XML yields the single entry "<unreadable>", which no
    // expected list matches, so the mismatch shows in the failure output. Otherwise there is one
    // entry per scene element, empty where the child element is absent.
    if (!f.open(QIODevice::ReadOnly) || !doc.setContent(&f))
        return {"<unreadable>"};
    QStringList out;
    const QDomNodeList scenes = doc.elementsByTagName("scene");
    for (int i = 0; i < scenes.count(); ++i)
        out << scenes.at(i).firstChildElement(element).text();
    return out;
}

class CaptureRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test gets fresh doubles. The capture file name sits in the test's own temporary
        // folder.
        control = MakeCom<fakes::MediaControl>();
        counts = MakeCom<fakes::DroppedFrames>();
        sink = MakeCom<fakes::FileSink>();
        picture = MakeCom<fakes::Grabber>();
        dv.SetFileName(dir.qpath() + "/capture.avi");
        dv.OnCaptureProgress = [this](BYTE d, BYTE m, BYTE h, BYTE mi, BYTE s, int y) {
            progress.push_back({d, m, h, mi, s, y});
        };
        dv.OnNewCaptureFile = [this](QObject* sender, const QString& name) {
            EXPECT_EQ(sender, &dv);
            // Names are kept relative to the temporary folder so the expected lists do not depend
            // on where that folder is.
            reported << QDir(dir.qpath()).relativeFilePath(name);
        };
    }
    // Runs while the fixture's doubles are still alive, since members are destroyed only after
    // TearDown returns.
    void TearDown() override { A::ReleaseAll(dv); }

    // A capture graph of the mode, stopped, with the doubles in place.
    void Graph(TCaptureMode mode, TSceneDetectionMethod detection)
    {
        A::SetMode(dv, mode, detection);
        A::SetActive(dv, true, csStopped);
        A::SetGraph(dv, control.Get(), counts.Get());
        // Only a non-preview graph with sdMultiFiles writes one file per scene. A preview graph
        // gets no file sink at all.
        const bool multi = detection == sdMultiFiles && mode != cmPreview;
        if (mode != cmPreview) {
            A::SetFileSink(dv, sink.Get(), multi);
            // With one file per scene, the writer's current file is the capture name with the
            // extension .tmp, and later tests expect Start to name exactly that. Otherwise it is
            // the capture file itself.
            sink->current = (multi ? ChangeFileExt(dv.FileName(), ".tmp") : dv.FileName()).toStdU16String();
            fakes::FileSink::Touch(sink->current);
        }
        // Installed last, after the mode and the sink are set. Tests that need OnNewScene set it
        // before this call, or reinstall the callbacks after setting it.
        A::InstallCallbacks(dv, picture.Get());
    }
    void Frame(int y, int mo, int d, int h, int mi, int s, LONGLONG start = 0)
    {
        auto f = DVFrame(y, mo, d, h, mi, s);
        // The frame's sample start time goes in as start. Tests use it to check the picture target
        // and the ChangeFileName times.
        A::Frame(dv, f.data(), LONG(f.size()), start);
    }
    QString File(const QString& name) const { return dir.qpath() + "/" + name; }

    // dir is declared before dv, so dv is destroyed first, while the folder still exists.
    th::test::TempDir dir;
    TTlmDVCapture dv;
    ComPtr<fakes::MediaControl> control;
    ComPtr<fakes::DroppedFrames> counts;
    ComPtr<fakes::FileSink> sink;
    ComPtr<fakes::Grabber> picture;
    std::vector<Progress> progress;
    QStringList reported;
};

} // namespace

// --- The recording date and time of a frame --------------------------------------------------

TEST(RecordingDateTime, ComesFromThePacksAndOnlyWhenTheyHoldADateAndATime)
{
    BYTE d, m, h, mi, s;
    int y;
    auto f = DVFrame(2003, 6, 15, 14, 22, 5);
    TTlmDVCapture::DecodeRecordingDateTime(f.data(), int(f.size()), d, m, h, mi, s, y);
    // The format has no zero padding, so 5 seconds prints as "5".
    EXPECT_EQ(QString::asprintf("%d-%d-%d %d:%d:%d", y, m, d, h, mi, s), "2003-6-15 14:22:5");
    // The two-digit years split at 95: 0 to 94 become 2000 to 2094, and 95 to 99 become 1995 to
    // 1999.
    for (const auto& [yy, year] : {std::pair{0, 2000}, {27, 2027}, {94, 2094}, {95, 1995}, {99, 1999}}) {
        f = DVFrame(yy, 1, 1, 0, 0, 0);
        TTlmDVCapture::DecodeRecordingDateTime(f.data(), int(f.size()), d, m, h, mi, s, y);
        EXPECT_EQ(y, year) << yy;
    }

    // Digits that are no BCD (a year byte 0xAA), a pack of another kind, a
    // frame cut short, none: undated, every field 0.
    const auto undated = [&](const std::vector<BYTE>& frame, const char* what) {
        // Every field is preset to 9, so a decoder that left the fields untouched would fail the
        // zero-sum check.
        d = m = h = mi = s = 9;
        y = 9;
        TTlmDVCapture::DecodeRecordingDateTime(frame.data(), int(frame.size()), d, m, h, mi, s, y);
        EXPECT_EQ(d + m + h + mi + s + y, 0) << what;
    };
    // The date and time are in every DIF sequence's VAUX, subcode and AAUX:
    // each of their year bytes, and pack IDs, are spoilt.
    auto spoilt = [&](auto spoil) {
        auto frame = DVFrame(2003, 6, 15, 14, 22, 5);
        // Any byte equal to either ID is treated as a pack start, even a chance match in other
        // data. This only spoils more bytes. The bound keeps i + 4, the year byte, inside the
        // frame.
        for (std::size_t i = 0; i + 4 < frame.size(); ++i)
            if (frame[i] == 0x62 || frame[i] == 0x52)
                spoil(frame, i);
        return frame;
    };
    undated(spoilt([](auto& frame, std::size_t i) { frame[i + 4] = 0xAA; }), "year 0xAA");
    undated(spoilt([](auto& frame, std::size_t i) { frame[i] = 0x61; }), "no date pack");
    // Only one byte short of a full PAL frame, with every pack intact, and still undated.
    undated(DVFrame(2003, 6, 15, 14, 22, 5, 143999), "a frame cut short");
    undated(std::vector<BYTE>(144000, 0), "zeros");
    TTlmDVCapture::DecodeRecordingDateTime(nullptr, 144000, d, m, h, mi, s, y);
    EXPECT_EQ(y, 0);
}

// --- Scene rules and the scene file -----------------------------------------------------------

TEST_F(CaptureRun, ARecordingTimeThatStepsBackOrJumpsStartsAScene)
{
    Graph(cmDVType2, sdSingleFile);
    dv.Start();
    EXPECT_EQ(control->calls, std::vector<std::string>{"Run"});
    EXPECT_EQ(dv.GetCaptureState(), csRunned);
    int frame = 0;
    auto at = [&](int sec) {
        // The count includes the frame in hand: the first frame sees 1, the sixth sees 6.
        counts->notDropped = ++frame; // the device counts the frame in hand
        Frame(2003, 6, 15, 14, 22, sec);
    };
    at(5); // the first frame after Start always starts a scene
    at(5);
    at(6); // one second later: the same scene
    at(8); // two seconds: a new scene
    at(7); // backwards: a new scene
    at(7);
    counts->notDropped = frame;
    dv.Stop();
    const QString thf = File("capture.thf");
    // A scene starts at the count of its first frame minus one: the frame at second 8 sees count 4
    // and starts at 3. An earlier scene ends one frame before the next start. The last scene ends
    // at the count read at Stop, here 6.
    EXPECT_EQ(SceneTexts(thf, "start"), (QStringList{"0", "3", "4"}));
    EXPECT_EQ(SceneTexts(thf, "end"), (QStringList{"2", "3", "6"}));
    EXPECT_EQ(SceneTexts(thf, "name"),
              (QStringList{"2003.06.15 14:22:05", "2003.06.15 14:22:08", "2003.06.15 14:22:07"}));
    EXPECT_EQ(SceneTexts(thf, "datetime"), SceneTexts(thf, "name"));
    EXPECT_EQ(progress.size(), 6u) << "progress for every frame";
    EXPECT_EQ(reported, QStringList{"capture.avi"}) << "the capture file, once, by Stop";
    // Stop pauses the graph before stopping it.
    EXPECT_EQ(control->calls, (std::vector<std::string>{"Run", "Pause", "Stop"}));
}

TEST_F(CaptureRun, AFrameWithoutAValidDateNeitherStartsNorContinuesAScene)
{
    Graph(cmDVType1, sdSingleFile);
    dv.Start();
    Frame(2003, 6, 15, 14, 22, 5);
    const TDateTime last = A::LastRecordTime(dv);
    // The next five frames are undated in different ways. None of them may move the last recording
    // time or start a scene.
    Frame(0, 0, 0, 0, 0, 0); // a blank tape: month 0
    auto shortFrame = DVFrame(2003, 6, 15, 14, 22, 5, 1000);
    A::Frame(dv, shortFrame.data(), LONG(shortFrame.size()), 0);
    A::Frame(dv, nullptr, 144000, 0);
    Frame(2003, 2, 30, 14, 22, 5); // no such day
    Frame(2003, 6, 15, 25, 22, 5); // no such hour
    EXPECT_EQ(A::LastRecordTime(dv), last) << "the last valid recording time stays";
    // One second after the last valid time (second 5), so the undated frames in between do not
    // break the scene.
    Frame(2003, 6, 15, 14, 22, 6);
    counts->notDropped = 7;
    dv.Stop();
    EXPECT_EQ(SceneTexts(File("capture.thf"), "start"), QStringList{"0"}) << "still the first scene";
    ASSERT_EQ(progress.size(), 7u) << "progress is raised for the undated frames too";
    // Indices 1 to 5 are the five undated frames. A day or an hour that cannot exist yields all
    // zeros, like a missing pack.
    for (const std::size_t undated : {1u, 2u, 3u, 4u, 5u})
        EXPECT_EQ(progress[undated].y + progress[undated].d, 0) << "undated: " << undated;
}

TEST_F(CaptureRun, WithoutSceneDetectionEveryFrameIsProgressOnly)
{
    Graph(cmDVType2, sdNone);
    // A scene handler is present and the callbacks are reinstalled, so the only reason no picture
    // is asked for is sdNone.
    dv.OnNewScene = [](const QImage&, BYTE, BYTE, BYTE, BYTE, BYTE, int) {};
    A::InstallCallbacks(dv, picture.Get());
    dv.Start();
    Frame(2003, 6, 15, 14, 22, 5, 100);
    Frame(2004, 1, 1, 0, 0, 0, 200);
    auto shortFrame = DVFrame(2003, 6, 15, 14, 22, 5, 11999);
    A::Frame(dv, shortFrame.data(), LONG(shortFrame.size()), 300);
    A::Frame(dv, nullptr, 0, 400);
    EXPECT_EQ(A::PictureCB(dv).TargetTime(), -1) << "no picture is asked for";
    dv.Stop();
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress[0].y, 2003);
    // 11999 bytes is too short for a dated frame.
    EXPECT_EQ(progress[2].y + progress[2].m + progress[2].d + progress[2].h + progress[2].mi + progress[2].s, 0);
    EXPECT_EQ(progress[3].y, 0);
    EXPECT_FALSE(QFile::exists(File("capture.thf")));
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(CaptureRun, ThePreviewRunsWithProgressAndWritesNothing)
{
    // sdSingleFile is asked for, but a preview graph has no writer, so no scene file is made
    // either.
    Graph(cmPreview, sdSingleFile);
    dv.Start();
    Frame(2003, 6, 15, 14, 22, 5);
    Frame(2003, 6, 15, 14, 22, 9);
    dv.Stop();
    EXPECT_EQ(progress.size(), 2u);
    EXPECT_FALSE(QFile::exists(File("capture.thf")));
    EXPECT_TRUE(reported.isEmpty());
    // The folder stays empty because a preview graph never touches a capture file.
    EXPECT_TRUE(QDir(dir.qpath()).entryList(QDir::Files).isEmpty());
}

TEST_F(CaptureRun, TheLastSceneEndsAtTheFrameCountOfTheStop)
{
    Graph(cmDVType2, sdSingleFile);
    dv.Start();
    // Counts as the device gives them: the frame in hand already counted.
    counts->notDropped = 1;
    Frame(2003, 6, 15, 14, 22, 5);
    // Dropped frames count too: 10 + 1491 - 1 = 1500 is the second start, and 20 + 2981 - 1 = 3000
    // is the third.
    counts->dropped = 10;
    counts->notDropped = 1491;
    Frame(2003, 6, 15, 15, 0, 0);
    counts->dropped = 20;
    counts->notDropped = 2981;
    Frame(2003, 6, 16, 9, 30, 0);
    // At Stop, 20 dropped + 3980 = 4000 ends the last scene, while the earlier ends are 1499 and
    // 2999.
    counts->notDropped = 3980;
    dv.Stop();
    const QString thf = File("capture.thf");
    EXPECT_EQ(SceneTexts(thf, "start"), (QStringList{"0", "1500", "3000"}));
    EXPECT_EQ(SceneTexts(thf, "end"), (QStringList{"1499", "2999", "4000"}));

    // The file as written: the declaration without an encoding, elements in
    // order, no indentation.
    const QString text = ReadText(thf);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\"?>")) << text.left(60).toStdString();
    EXPECT_FALSE(text.contains("encoding"));
    // The created stamp uses dashes in the time as well as the date. Each scene holds start, name,
    // datetime and end in that order, and only the first scene is spelled out.
    static const QRegularExpression shape(
        "^<\\?xml version=\"1.0\"\\?>\\n?<video><info><programm>Tolmar TapeHarvest</programm>"
        "<filever>1.00</filever><created>\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d</created></info><scenes>"
        "<scene><start>0</start><name>2003.06.15 14:22:05</name><datetime>2003.06.15 14:22:05</datetime>"
        "<end>1499</end></scene><scene><start>1500</start>.*</scenes></video>\\n?$");
    EXPECT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
    // Only the capture file and the scene file remain in the folder.
    EXPECT_EQ(QDir(dir.qpath()).entryList(QDir::Files), (QStringList{"capture.avi", "capture.thf"}))
        << "no temporary file is left";
}

TEST_F(CaptureRun, ASceneFileThatCannotBeSavedIsRaisedAfterTheCaptureFileIsFinishedAndReported)
{
    // A folder where the scene file belongs: no one, root included, can put a file there.
    ASSERT_TRUE(QDir(dir.qpath()).mkdir("capture.thf"));
    Graph(cmDVType2, sdSingleFile);
    dv.Start();
    counts->notDropped = 1;
    Frame(2003, 6, 15, 14, 22, 5);
    counts->notDropped = 100;
    try {
        // Stop throws an Exception naming the scene file's path, but only after the graph is
        // stopped, the capture file is reported and the state is csStopped, as the checks below
        // show.
        dv.Stop();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(File("capture.thf"))) << e.Message().toStdString();
    }
    EXPECT_EQ(control->calls, (std::vector<std::string>{"Run", "Pause", "Stop"})) << "the graph stopped first";
    EXPECT_EQ(reported, QStringList{"capture.avi"}) << "the capture file is finished and reported";
    EXPECT_EQ(dv.GetCaptureState(), csStopped);
    // Once stopped, a second Stop neither repeats the work nor throws.
    EXPECT_NO_THROW(dv.Stop());
    EXPECT_EQ(QDir(dir.qpath()).entryList(QDir::Files), QStringList{"capture.avi"}) << "no half scene file is left";
}

TEST_F(CaptureRun, ANewSceneAsksForItsPictureAtItsFirstFrame)
{
    // Set before Graph, so the installed callbacks see a scene handler.
    dv.OnNewScene = [](const QImage&, BYTE, BYTE, BYTE, BYTE, BYTE, int) {};
    Graph(cmDVType1, sdSingleFile);
    dv.Start();
    Frame(2003, 6, 15, 14, 22, 5, 1200000);
    // The picture target is the sample start of the scene's first frame.
    EXPECT_EQ(A::PictureCB(dv).TargetTime(), 1200000);
    Frame(2003, 6, 15, 14, 22, 6, 1600000);
    EXPECT_EQ(A::PictureCB(dv).TargetTime(), 1200000) << "the same scene asks for nothing";
    dv.Stop();
    dv.Start();
    // -1 means no picture is pending.
    EXPECT_EQ(A::PictureCB(dv).TargetTime(), -1) << "a new run drops what the last one left pending";
    dv.Stop();
}

// --- File names and one file per scene ----------------------------------------------------------

TEST_F(CaptureRun, TheSceneFileGoesOnlyWhenAOneFileCaptureRewritesItsFile)
{
    const QString thf = File("capture.thf");
    QFile f(thf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // dv is not yet marked active here, so renaming touches neither the writer nor the scene file.
    dv.SetFileName(File("other.avi"));
    dv.SetFileName(File("capture.avi"));
    EXPECT_TRUE(QFile::exists(thf)) << "a name alone rewrites nothing";
    Graph(cmDVType2, sdMultiFiles);
    dv.Start();
    dv.Stop();
    // Start and Stop with one file per scene leave the old scene file alone, even with no frames
    // captured.
    EXPECT_TRUE(QFile::exists(thf)) << "per-scene files go beside the earlier capture";
    Graph(cmDVType2, sdSingleFile);
    dv.Start();
    // Start removes the old scene file at once, before any frame arrives.
    EXPECT_FALSE(QFile::exists(thf)) << "the capture file is written anew";
    dv.Stop();
}

TEST_F(CaptureRun, EverySceneGetsItsOwnFileNamedByItsRecordingTime)
{
    Graph(cmDVType2, sdMultiFiles);
    dv.Start();
    QFile tmp(File("capture.tmp"));
    // Stands for the file the writer has open, which Stop must delete.
    ASSERT_TRUE(tmp.open(QIODevice::WriteOnly)); // as the writer leaves it
    tmp.close();
    Frame(2003, 6, 15, 14, 22, 5, 0);
    // One second later, so this frame stays in the first scene's file.
    Frame(2003, 6, 15, 14, 22, 6, 400000);
    EXPECT_TRUE(reported.isEmpty()) << "the temporary file is never reported";
    Frame(2003, 6, 15, 14, 22, 9, 800000);
    // A scene's file is reported when the next scene begins, or by Stop for the last one. The name
    // is the capture name, a space, yyyyMMdd-hh.mm.ss, and the extension.
    EXPECT_EQ(reported, QStringList{"capture 20030615-14.22.05.avi"}) << "at the next switch";
    Frame(2004, 1, 2, 3, 4, 5, 1200000);
    dv.Stop();
    EXPECT_EQ(reported, (QStringList{"capture 20030615-14.22.05.avi", "capture 20030615-14.22.09.avi",
                                     "capture 20040102-03.04.05.avi"}));
    const std::string base = dir.path() + "/capture ";
    // Start names the temporary file. Each new scene calls ChangeFileName with its file and the
    // sample start of its first frame.
    EXPECT_EQ(sink->calls, (std::vector<std::string>{
                               "SetFileName " + dir.path() + "/capture.tmp", // by Start
                               "ChangeFileName " + base + "20030615-14.22.05.avi 0",
                               "ChangeFileName " + base + "20030615-14.22.09.avi 800000",
                               "ChangeFileName " + base + "20040102-03.04.05.avi 1200000",
                           }));
    EXPECT_FALSE(QFile::exists(File("capture.tmp"))) << "Stop deletes the temporary file";
    EXPECT_FALSE(QFile::exists(File("capture.thf"))) << "no scene file with one file per scene";
}

TEST_F(CaptureRun, ANameWithoutExtensionGetsSceneNamesWithoutOne)
{
    dv.SetFileName(File("capture"));
    Graph(cmDVType1, sdMultiFiles);
    dv.Start();
    Frame(2003, 6, 15, 14, 22, 5, 0);
    // 55 seconds later, so a second scene begins. With no extension on the capture name, the scene
    // names get none either.
    Frame(2003, 6, 15, 14, 23, 0, 400000);
    dv.Stop();
    EXPECT_EQ(reported, (QStringList{"capture 20030615-14.22.05", "capture 20030615-14.23.00"}));
}

TEST_F(CaptureRun, ASecondRunOnTheSameGraphDoesNotReopenTheLastSceneFile)
{
    Graph(cmDVType2, sdMultiFiles);
    dv.Start();
    Frame(2003, 6, 15, 14, 22, 5, 0);
    dv.Stop();
    EXPECT_EQ(reported, QStringList{"capture 20030615-14.22.05.avi"});
    sink->calls.clear();
    control->calls.clear();
    // Start names the temporary file again before Run, so the writer does not reopen the last
    // run's scene file.
    dv.Start();
    // The writer opens its current file at Run: it must be the temporary one.
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0], "SetFileName " + dir.path() + "/capture.tmp");
    EXPECT_EQ(control->calls, std::vector<std::string>{"Run"});
    dv.Stop();
    // The count stays at the one report from the first run.
    EXPECT_EQ(reported.size(), 1) << "a run without frames reports nothing";
}

TEST_F(CaptureRun, SettingTheFileNameWhileActiveNamesTheWriter)
{
    Graph(cmDVType2, sdSingleFile);
    // Graph marks dv active, so the new name goes straight to the writer.
    dv.SetFileName(File("next.avi"));
    EXPECT_EQ(sink->calls, std::vector<std::string>{"SetFileName " + dir.path() + "/next.avi"});
    Graph(cmPreview, sdSingleFile);
    // Graph does not clear a sink for a preview graph, so the one from the first graph is cleared
    // here.
    A::SetFileSink(dv, nullptr, false);
    dv.SetFileName(File("third.avi"));
    EXPECT_EQ(sink->calls.size(), 1u) << "a preview graph has no writer to name";
}

// --- Start, Stop and the frame counts -----------------------------------------------------------

TEST_F(CaptureRun, StartAndStopOnlyActInTheirStates)
{
    std::vector<TCaptureState> states;
    dv.OnChangeCaptureState = [&](QObject*, TCaptureState s) { states.push_back(s); };
    Graph(cmDVType2, sdSingleFile);
    dv.Stop();
    EXPECT_TRUE(control->calls.empty()) << "stopped: Stop does nothing";
    dv.Start();
    dv.Start();
    EXPECT_EQ(control->calls, std::vector<std::string>{"Run"}) << "running: Start does nothing";
    dv.Stop();
    dv.Stop();
    // The handler fires only on real transitions, once for Start and once for Stop, despite the
    // repeated calls.
    EXPECT_EQ(states, (std::vector<TCaptureState>{csRunned, csStopped}));
    A::SetActive(dv, false, csStopped);
    control->calls.clear();
    dv.Start();
    EXPECT_TRUE(control->calls.empty()) << "inactive: Start does nothing";
    // After Start on an inactive graph, the state reads csConstructed even though csStopped was
    // set.
    EXPECT_EQ(dv.GetCaptureState(), csConstructed);
}

TEST_F(CaptureRun, FrameCountsAreReadOnlyWhileRunningAndFallBackToTheLastGoodOnes)
{
    Graph(cmDVType2, sdNone);
    int dropped = -1, notDropped = -1;
    // While stopped, GetFrameCounts writes nothing, so the -1 sentinels survive.
    dv.GetFrameCounts(dropped, notDropped);
    EXPECT_EQ(dropped, -1) << "stopped: left as they were";
    EXPECT_EQ(notDropped, -1);
    dv.Start();
    counts->dropped = 3;
    counts->notDropped = 70;
    dv.GetFrameCounts(dropped, notDropped);
    EXPECT_EQ(dropped, 3);
    EXPECT_EQ(notDropped, 70);
    counts->dropped = 99;
    counts->notDropped = 99;
    counts->result = E_FAIL;
    // A failing read keeps the last counts that were read successfully, not the 99s.
    dv.GetFrameCounts(dropped, notDropped);
    EXPECT_EQ(dropped, 3);
    EXPECT_EQ(notDropped, 70);
    dv.Stop();
    counts->result = S_OK;
    dv.Start();
    counts->result = E_FAIL;
    dv.GetFrameCounts(dropped, notDropped);
    // The read fails, and the fallback is 0 because Stop reset the saved counts.
    EXPECT_EQ(dropped, 0) << "Stop forgets the counts of the last run";
    EXPECT_EQ(notDropped, 0);
    dv.Stop();
}

TEST_F(CaptureRun, NoFrameEventFollowsAStopWhileFramesFlow)
{
    // A streaming thread delivers frames through the frame callback without
    // pause while the main thread starts and stops the capture; once Stop has
    // returned, no frame may reach the handlers until the next Start.
    Graph(cmDVType2, sdSingleFile);
    // stopped starts true, so any frame delivered before the first Start would count as late.
    std::atomic<bool> stopped{true}, done{false};
    std::atomic<int> late{0}, frames{0};
    dv.OnCaptureProgress = [&](BYTE, BYTE, BYTE, BYTE, BYTE, int) {
        ++frames;
        if (stopped)
            ++late;
    };
    // The last thing Stop does, still holding the capture lock.
    dv.OnChangeCaptureState = [&](QObject*, TCaptureState s) {
        if (s == csStopped)
            stopped = true;
    };
    auto frame = DVFrame(2003, 6, 15, 14, 22, 5);
    std::thread streaming([&] {
        // One sample is reused for every delivery. It goes straight into the frame callback's
        // SampleCB, with no fixture helper in between.
        auto sample = MakeCom<fakes::Sample>(frame.data(), LONG(frame.size()), 0);
        while (!done)
            A::FrameCB(dv).SampleCB(0, sample.Get());
    });
    for (int i = 0; i < 300; ++i) {
        stopped = false;
        dv.Start();
        const int before = frames;
        // Only every third cycle waits for a frame, so 100 stops fall while frames are being
        // handled and the rest come right after Start.
        while (frames == before && i % 3 == 0)
            std::this_thread::yield();
        dv.Stop();
    }
    done = true;
    streaming.join();
    // A late frame is one whose progress arrives after the csStopped notice and before the next
    // Start sets stopped back to false.
    EXPECT_EQ(late, 0);
    // The 100 waiting cycles each see at least one frame.
    EXPECT_GT(frames, 100);
}
