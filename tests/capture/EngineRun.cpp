/*
 * Helpers for the end-to-end capture tests. They build DV tapes with the thtape program, damage or
 * undate frames of such a tape in place, register the writer plugin, configure the virtual
 * camcorder, drive and watch a whole capture, and read back what a capture left. Tape frames are
 * recognised by content: TapeFrames maps each frame's hash to its position, and ReadSlots looks
 * every video index entry of an AVI up in that map. A run typically goes MakeTape, Camcorder,
 * Collected::Watch, CaptureTape, then ReadSlots or ReadScenes on the output.
 */
#include "EngineRun.h"

#include "AviCheck.h"
#include "AvRead.h"
#include "platform/dv/DifLayout.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <thread>

namespace e2e {

// Builds the thtape command line and reports success as exit code 0. The leader option is passed
// only for a positive length. Each scene becomes one "--scene" argument in the form
// length=N,date=YYYY-MM-DD,time=HH:MM:SS,colour=C. The matching entry of items, when there is one
// and it is not empty, is appended after a comma. Scenes beyond the end of items get nothing
// extra.
bool MakeTape(const std::string& path, const std::vector<Scene>& scenes, std::string* out,
              const std::vector<std::string>& items, int leaderSeconds)
{
    std::vector<std::string> args;
    if (leaderSeconds > 0)
        args.insert(args.end(), {"--leader", std::to_string(leaderSeconds) + "s"});
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const Scene& s = scenes[i];
        args.push_back("--scene");
        args.push_back(QString::asprintf("length=%d,date=%04d-%02d-%02d,time=%02d:%02d:%02d,colour=%s", s.frames,
                                         s.year, s.month, s.day, s.hour, s.min, s.sec, s.colour)
                           .toStdString()
                       + (i < items.size() && !items[i].empty() ? "," + items[i] : std::string()));
    }
    args.push_back(path);
    return th::test::runProgram(th::test::binDir() + "/thtape", args, out) == 0;
}

// Only whole frames are read, so a short tail is ignored. Two identical frames share one hash, and
// the later position overwrites the earlier one in the map.
std::map<std::uint64_t, int> TapeFrames(const std::string& tape, std::size_t frameBytes)
{
    std::map<std::uint64_t, int> frames;
    std::ifstream f(tape, std::ios::binary);
    std::vector<char> frame(frameBytes);
    for (int n = 0; f.read(frame.data(), std::streamsize(frame.size())); ++n)
        frames[avread::Hash(frame.data(), frame.size())] = n;
    return frames;
}

namespace {

// Overwrites bytes.size() bytes at offset at within each frame of the half-open range [from, to).
// Frame n starts at n × frameBytes, computed in streamoff so that large tapes do not overflow int.
void PatchFrames(const std::string& tape, int from, int to, std::size_t frameBytes, std::size_t at,
                 const std::vector<char>& bytes)
{
    std::fstream f(tape, std::ios::binary | std::ios::in | std::ios::out);
    for (int n = from; n < to; ++n) {
        f.seekp(std::streamoff(n) * std::streamoff(frameBytes) + std::streamoff(at));
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }
}

} // namespace

void DamageFrames(const std::string& tape, int from, int to, std::size_t frameBytes)
{
    // The pattern depends only on the byte index, so every damaged frame gets the same bytes on
    // every run.
    std::vector<char> garbage(frameBytes);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) >> 3);
    garbage[0] = char(0xFF); // no header block
    PatchFrames(tape, from, to, frameBytes, 0, garbage);
}

void UndateFrames(const std::string& tape, int from, int to, std::size_t frameBytes)
{
    // Every recording date and time pack, in the VAUX, the subcode and the
    // AAUX of every DIF sequence, as a camcorder whose clock was never set
    // writes them: without information.
    namespace dif = th::dif;
    // Any frame size other than the PAL one is taken as NTSC, and that choice decides the number
    // of DIF sequences and the block offsets.
    const dif::System system = frameBytes == dif::kFrameSizePal ? dif::System::Pal625_50 : dif::System::Ntsc525_60;
    std::vector<std::size_t> packs;
    for (int seq = 0; seq < dif::sequencesPerFrame(system); ++seq) {
        for (int b = 0; b < dif::kVauxBlocks; ++b)
            for (int k = 0; k < 15; ++k)
                packs.push_back(std::size_t(dif::blockOffset(system, seq, dif::Section::Vaux, b)) + 3 + 5 * k);
        for (int b = 0; b < dif::kSubcodeBlocks; ++b)
            for (int k = 0; k < 6; ++k)
                packs.push_back(std::size_t(dif::blockOffset(system, seq, dif::Section::Subcode, b)) + 6 + 8 * k);
        for (int b = 0; b < dif::kAudioBlocks; ++b)
            packs.push_back(std::size_t(dif::blockOffset(system, seq, dif::Section::Audio, b)) + 3);
    }
    std::fstream f(tape, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<char> frame(frameBytes);
    for (int n = from; n < to; ++n) {
        const auto at = std::streamoff(n) * std::streamoff(frameBytes);
        f.seekg(at);
        // A frame that cannot be read whole ends the work, so a range that runs past the tape's
        // end stops there.
        if (!f.read(frame.data(), std::streamsize(frame.size())))
            return;
        for (const std::size_t p : packs)
            if (const auto id = std::uint8_t(frame[p]); id == 0x62 || id == 0x63 || id == 0x52 || id == 0x53)
                std::fill_n(frame.begin() + std::ptrdiff_t(p), 5, char(0xFF));
        // The frame is written back to the same offset it was read from; the read and write
        // positions are set separately.
        f.seekp(at);
        f.write(frame.data(), std::streamsize(frame.size()));
    }
}

std::vector<SceneEntry> ReadScenes(const QString& path)
{
    std::vector<SceneEntry> out;
    QFile f(path);
    QDomDocument doc;
    // A file that is missing or not well-formed XML gives an empty list, the same result as a file
    // that lists no scenes.
    if (!f.open(QIODevice::ReadOnly) || !doc.setContent(&f))
        return out;
    const QDomElement scenes = doc.documentElement().firstChildElement("scenes");
    for (QDomElement s = scenes.firstChildElement("scene"); !s.isNull(); s = s.nextSiblingElement("scene")) {
        SceneEntry e;
        // A missing child element reads as empty text, so start and end become 0 and name and
        // datetime stay empty.
        e.start = s.firstChildElement("start").text().toInt();
        e.end = s.firstChildElement("end").text().toInt();
        e.name = s.firstChildElement("name").text();
        e.datetime = s.firstChildElement("datetime").text();
        out.push_back(e);
    }
    return out;
}

int FileSlots::placeholders() const
{
    // Counts the slots ReadSlots marked -1, the empty index entries.
    return int(std::count(tape.begin(), tape.end(), -1));
}

// Gives one slot per index entry of the first stream. A zero-size entry becomes -1 and a frame
// found in tape becomes its tape position. Anything else becomes -2. A file that cannot be walked,
// or that has no streams, gives an empty FileSlots.
FileSlots ReadSlots(const QString& file, const std::map<std::uint64_t, int>& tape)
{
    FileSlots s;
    const std::string path = file.toStdString();
    const avicheck::AviFile f = avicheck::Walk(path);
    if (!f.ok() || f.streams.empty())
        return s;
    for (const avicheck::IndexEntry& e : f.streams[0].entries) {
        int frame = -2; // a frame that is not the tape's
        if (e.size == 0) {
            frame = -1;
        } else {
            const auto bytes = avicheck::ReadAt(path, e.dataPos, e.size);
            const auto it = tape.find(avread::Hash(bytes.data(), bytes.size()));
            if (it != tape.end())
                frame = it->second;
        }
        s.tape.push_back(frame);
    }
    s.headerFrames = avicheck::HeaderLength(path, f, 0);
    if (f.streams.size() > 1) {
        s.audioLength = avicheck::HeaderLength(path, f, 1);
        s.audioIndexed = 0;
        // The second stream's index durations are summed, so the result can be compared with its
        // header length and with the decoded sample count.
        for (const std::uint32_t d : f.streams[1].durations)
            s.audioIndexed += d;
        for (const avread::Stream& a : avread::Read(path).streams)
            if (a.type == "audio")
                s.audioSamples = a.bytes / 4;
    }
    return s;
}

bool RegisterWriter(std::string* out)
{
    // Runs regsvr silently on thmux.ax; true only when it exits with 0.
    return th::test::runProgram(th::test::binDir() + "/regsvr", {"/s", th::test::binDir() + "/thmux.ax"}, out) == 0;
}

bool Camcorder(const std::string& tape, double speed, std::int64_t blankFrames, th::dv::DeviceKind kind)
{
    th::dv::CamcorderSettings settings;
    settings.tapePath = tape;
    settings.kind = kind;
    settings.speed = speed;
    settings.blankFrames = blankFrames;
    return th::dv::configureCamcorder(settings);
}

int NearestScene(const QImage& picture, const std::vector<Scene>& scenes)
{
    if (picture.isNull())
        return -1;
    // The ground of the test pattern is its most frequent colour.
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y) & 0xFFF0F0F0u];
    QRgb ground = 0;
    int most = 0;
    // Ties keep the first colour in map order, because a later count must be strictly greater to
    // win.
    for (const auto& [rgb, n] : counts)
        if (n > most) {
            most = n;
            ground = rgb;
        }
    const QColor c(ground);
    int best = -1;
    double bestDistance = 1e9;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const QColor& s = scenes[i].rgb;
        // Plain RGB distance; for example, a ground of (240,0,0) against a scene of (255,0,0) is
        // 15 away.
        const double d = std::hypot(c.red() - s.red(), c.green() - s.green(), c.blue() - s.blue());
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    // A ground farther than 130 from every scene colour, like a null picture, gives -1.
    return bestDistance < 130 ? best : -1;
}

void Collected::Watch(TTlmDVCapture& dv)
{
    // Each handler replaces whatever handler the component had before, so Watch overwrites any
    // earlier assignments.
    dv.OnCaptureProgress = [this](BYTE, BYTE, BYTE, BYTE, BYTE, int) { ++frames; };
    dv.OnNewCaptureFile = [this](QObject*, const QString& name) {
        std::lock_guard<std::mutex> g(lock);
        files << name;
    };
    dv.OnNewScene = [this](const QImage& bmp, BYTE d, BYTE m, BYTE h, BYTE mi, BYTE s, int y) {
        std::lock_guard<std::mutex> g(lock);
        // The picture is copied so that the stored image does not depend on the one the component
        // passed in.
        pictures.push_back(bmp.copy());
        pictureDates << QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, mi, s);
    };
    dv.OnChangeCaptureState = [this](QObject*, TCaptureState s) {
        std::lock_guard<std::mutex> g(lock);
        states.push_back(s);
    };
}

bool CaptureTape(TTlmDVCapture& dv, Collected& c, int frames, std::chrono::seconds timeout, std::size_t pictures)
{
    // The capture is started before the transport plays, so that frames from the tape's start
    // reach the file.
    dv.Start();
    if (!dv.TransportPlay())
        return false;
    const bool done =
        th::test::waitUntil([&] { return c.frames >= frames && dv.GetTransportState() == tsStop; }, timeout);
    // The pictures come through the preview branch, which may lag behind the
    // file on a busy machine; the stop would drop the last one still on its way.
    if (done && pictures > 0)
        th::test::waitUntil(
            [&] {
                std::lock_guard<std::mutex> g(c.lock);
                return c.pictures.size() >= pictures;
            },
            timeout);
    // The capture is stopped whether or not the waits succeeded, once the transport has been
    // started.
    dv.Stop();
    return done;
}

} // namespace e2e
