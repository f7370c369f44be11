/*
 * Encodes a Tape into a raw DV file. For each frame, planFrame gives the scene, time code, clock
 * and audio sample range. A FrameMaker draws the picture, encodes it with FFmpeg's DV encoder, and
 * then writes the frame information and tone samples into the encoded frame. writeTape runs one
 * FrameMaker per worker thread; workers claim frame numbers in order and fill slots of a ring
 * guarded by one mutex. Meanwhile the calling thread writes the blank leader and then the slots,
 * strictly in frame order, to a temporary file that is renamed to the output only when everything
 * succeeded.
 */
#include "tools/thtape/TapeWriter.h"

#include "tools/thtape/Picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <numbers>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace thtape {

using th::dif::System;

namespace {

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The separator before the frames is ';' for drop-frame time codes and ':' otherwise, e.g.
// 00:01:00;02.
std::string timecodeText(const th::dif::Timecode& tc)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", tc.hours, tc.minutes, tc.seconds,
                  tc.dropFrame ? ';' : ':', tc.frames);
    return text;
}

std::string dateTimeText(const th::dif::RecDateTime& dt)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", dt.date.year, dt.date.month, dt.date.day,
                  dt.time.hour, dt.time.minute, dt.time.second);
    return text;
}

// One worker's encoder and picture.
class FrameMaker {
public:
    // Keeps a reference to the tape, which must outlive the maker; open must succeed before make
    // is called.
    explicit FrameMaker(const Tape& tape) : tape_(tape) {}
    // The FFmpeg free functions take members that are still null, so a maker whose open failed
    // part way can still be destroyed.
    ~FrameMaker()
    {
        av_packet_free(&packet_);
        av_frame_free(&picture_);
        avcodec_free_context(&codec_);
    }
    FrameMaker(const FrameMaker&) = delete;
    FrameMaker& operator=(const FrameMaker&) = delete;

    bool open(std::string& error)
    {
        const AVCodec* dv = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
        if (!dv) {
            error = "this FFmpeg has no DV video encoder";
            return false;
        }
        const bool pal = tape_.system == System::Pal625_50;
        codec_ = avcodec_alloc_context3(dv);
        picture_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!codec_ || !picture_ || !packet_) {
            error = "out of memory";
            return false;
        }
        // 720 by 576 with 4:2:0 chroma for 625/50, and 720 by 480 with 4:1:1 for 525/60; make sets
        // the Planes' chroma shifts to match.
        codec_->width = 720;
        codec_->height = pal ? 576 : 480;
        codec_->pix_fmt = pal ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P;
        codec_->time_base = pal ? AVRational{1, 25} : AVRational{1001, 30000};
        codec_->framerate = pal ? AVRational{25, 1} : AVRational{30000, 1001};
        codec_->sample_aspect_ratio = pal ? AVRational{16, 15} : AVRational{8, 9};
        // Frames are made in parallel by the workers; each encoder keeps to one thread.
        codec_->thread_count = 1;
        if (const int rc = avcodec_open2(codec_, dv, nullptr); rc < 0) {
            error = "cannot open the DV video encoder: " + avError(rc);
            return false;
        }
        picture_->format = codec_->pix_fmt;
        picture_->width = codec_->width;
        picture_->height = codec_->height;
        if (const int rc = av_frame_get_buffer(picture_, 0); rc < 0) {
            error = "cannot allocate a picture: " + avError(rc);
            return false;
        }
        return true;
    }

    // Makes frame `index` of the tape into `out` (the system's frame size).
    bool make(long long index, std::uint8_t* out, std::string& error)
    {
        // The plan depends only on the tape and the index, so any worker can make any frame and
        // always gets the same result.
        const FramePlan plan = planFrame(tape_, index);
        const Scene& scene = tape_.scenes[static_cast<std::size_t>(plan.scene)];

        // If the encoder still holds a reference to the previous picture, this gives the frame
        // fresh buffers before they are drawn over.
        if (const int rc = av_frame_make_writable(picture_); rc < 0) {
            error = "cannot allocate a picture: " + avError(rc);
            return false;
        }
        Planes planes;
        planes.y = picture_->data[0];
        planes.cb = picture_->data[1];
        planes.cr = picture_->data[2];
        planes.yStride = picture_->linesize[0];
        planes.cStride = picture_->linesize[1];
        planes.width = picture_->width;
        planes.height = picture_->height;
        const bool pal = tape_.system == System::Pal625_50;
        planes.chromaShiftX = pal ? 1 : 2;
        planes.chromaShiftY = pal ? 1 : 0;
        // These lines use only characters the font has: the capitals of SCENE and TC, digits, ':',
        // ';', '-' and the space.
        const std::vector<std::string> lines{"SCENE " + std::to_string(plan.scene + 1),
                                             "TC " + timecodeText(plan.timecode), dateTimeText(plan.recorded)};
        if (tape_.picture == PictureStyle::Camcorder)
            drawCamcorderPicture(planes, scene.colour, lines, index);
        else
            drawPicture(planes, scene.colour, lines);
        picture_->pts = index;

        // DV frames are coded alone and the encoder runs on one thread, so each frame sent is
        // expected back as a packet at once. Any negative result, including a request to send more
        // input, is reported as a failure.
        int rc = avcodec_send_frame(codec_, picture_);
        if (rc >= 0)
            rc = avcodec_receive_packet(codec_, packet_);
        if (rc < 0) {
            error = "the DV video encoder failed: " + avError(rc);
            return false;
        }
        const std::size_t size = th::dif::frameSize(tape_.system);
        // The output file is frames laid end to end, so each encoded frame must be exactly the
        // system's frame size.
        if (static_cast<std::size_t>(packet_->size) != size) {
            error = "the DV video encoder made a frame of " + std::to_string(packet_->size) + " bytes";
            av_packet_unref(packet_);
            return false;
        }
        std::memcpy(out, packet_->data, size);
        av_packet_unref(packet_);

        // The frame information is written into the already encoded frame; recordingStart is set
        // on the first frame of each scene.
        th::dif::FrameInfo info;
        info.system = tape_.system;
        info.timecode = plan.timecode;
        info.recorded = plan.recorded;
        info.audio.frequencyHz = scene.audioHz;
        info.audio.quantization = scene.quantization;
        info.audio.locked = false;
        info.audio.samples = plan.samples;
        info.recordingStart = plan.frameInScene == 0;
        if (!th::dif::writeFrameInfo(out, size, info)) {
            error = "frame " + std::to_string(index) + " cannot carry its audio";
            return false;
        }

        audio_.resize(static_cast<std::size_t>(plan.samples) * 2);
        // Radians per sample; e.g. 440 Hz at 48000 Hz gives about 0.0576.
        const double step = 2.0 * std::numbers::pi * scene.toneHz / scene.audioHz;
        for (int i = 0; i < plan.samples; ++i) {
            // The phase counts samples from the scene's first sample, so the tone starts at zero
            // in each scene and runs on without a jump across frames. The right channel's cosine
            // is a quarter period ahead of the left channel's sine.
            const double phase = step * static_cast<double>(plan.firstSample - plan.sceneFirstSample + i);
            audio_[2 * i] = static_cast<std::int16_t>(std::lround(kToneAmplitude * std::sin(phase)));
            audio_[2 * i + 1] = static_cast<std::int16_t>(std::lround(kToneAmplitude * std::cos(phase)));
        }
        if (!th::dif::writeAudioSamples(out, size, tape_.system, scene.quantization, audio_.data(), plan.samples)) {
            error = "frame " + std::to_string(index) + " cannot carry its audio";
            return false;
        }
        return true;
    }

private:
    const Tape& tape_;
    AVCodecContext* codec_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<std::int16_t> audio_;
};

// Loops because write may write only part of the data, and retries after EINTR. Any other error
// returns false with errno left for the caller's message.
bool writeAll(int fd, const std::uint8_t* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

// The number of samples in frames 0..frame-1, rounded down. Each frame's count is the difference
// of two of these, so rounding never accumulates. For example, at 30000/1001 frames a second and
// 48000 Hz, frame 1 gives 1601 and frame 2 gives 3203, so the frames hold 1601 and then 1602
// samples.
long long samplesBeforeFrame(const Tape& tape, long long frame, int hz)
{
    const auto rate = th::dif::frameRate(tape.system);
    return frame * hz * rate.den / rate.num;
}

// Finds the scene by walking the scene lengths. The walk stops at the last scene, so an index past
// the end counts as part of the last scene. At least one scene is needed, which parseArguments
// ensures.
FramePlan planFrame(const Tape& tape, long long frame)
{
    FramePlan plan;
    long long sceneStart = 0;
    std::size_t s = 0;
    while (s + 1 < tape.scenes.size() && frame >= sceneStart + tape.scenes[s].frames) {
        sceneStart += tape.scenes[s].frames;
        ++s;
    }
    const Scene& scene = tape.scenes[s];
    plan.scene = static_cast<int>(s);
    plan.frameInScene = frame - sceneStart;
    // Going through frame counts lets the dif helpers handle drop-frame numbering as the time code
    // runs on from the scene's first frame.
    plan.timecode = th::dif::timecodeFromFrameCount(
        tape.system, th::dif::frameCountFromTimecode(tape.system, scene.timecode) + plan.frameInScene);
    // The camcorder's clock: one second per second of video.
    const auto rate = th::dif::frameRate(tape.system);
    // Whole seconds since the scene began; e.g. frame 30 of an NTSC scene gives 30*1001/30000 = 1
    // second.
    plan.recorded = th::dif::addSeconds(scene.recorded, plan.frameInScene * rate.den / rate.num);
    plan.firstSample = samplesBeforeFrame(tape, frame, scene.audioHz);
    plan.samples = static_cast<int>(samplesBeforeFrame(tape, frame + 1, scene.audioHz) - plan.firstSample);
    // The scene's start, counted in samples at the scene's own rate, used to restart the tone's
    // phase.
    plan.sceneFirstSample = samplesBeforeFrame(tape, sceneStart, scene.audioHz);
    return plan;
}

// A thread count of zero or less means one per hardware thread. The count is then capped at the
// number of frames, but is always at least one.
bool writeTape(const Tape& tape, int threads, std::string& error)
{
    av_log_set_level(AV_LOG_ERROR);
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const long long total = tape.totalFrames();
    threads = static_cast<int>(std::min<long long>(threads, std::max(1LL, total)));
    const std::size_t size = th::dif::frameSize(tape.system);

    // All encoders are opened before the file is created, so an encoder error leaves nothing on
    // disk.
    std::vector<std::unique_ptr<FrameMaker>> makers;
    for (int i = 0; i < threads; ++i) {
        makers.push_back(std::make_unique<FrameMaker>(tape));
        if (!makers.back()->open(error))
            return false;
    }

    // The frames go to a unique temporary name beside the output, and the output name appears only
    // after every frame has been written.
    std::string temp = tape.output + ".partXXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot create " + tape.output + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the mode a new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);

    // A ring of frame slots: a worker may run ahead of the writer by the
    // ring's length, no further.
    const std::size_t ring = static_cast<std::size_t>(threads) * 3;
    std::vector<std::vector<std::uint8_t>> slots(ring, std::vector<std::uint8_t>(size));
    // ready[slot] holds the index of the frame whose data is in that slot, or -1 when the slot is
    // free. The writer waits for the exact index it needs, so frames finished out of order wait in
    // their slots.
    std::vector<long long> ready(ring, -1);
    std::mutex mutex;
    std::condition_variable changed;
    long long nextFrame = 0;
    long long written = 0;
    bool failed = false;
    std::string failure;

    // Workers claim the next frame under the lock, but only while it is fewer than ring frames
    // past the last one written, so its slot has already been freed. Drawing and encoding run
    // outside the lock.
    auto work = [&](FrameMaker& maker) {
        for (;;) {
            long long index;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    return failed || nextFrame >= total || nextFrame < written + static_cast<long long>(ring);
                });
                if (failed || nextFrame >= total)
                    return;
                index = nextFrame++;
            }
            const std::size_t slot = static_cast<std::size_t>(index % static_cast<long long>(ring));
            std::string why;
            const bool ok = maker.make(index, slots[slot].data(), why);
            std::lock_guard lock(mutex);
            if (!ok) {
                // Only the first failure's message is kept.
                if (!failed)
                    failure = why;
                failed = true;
            } else {
                ready[slot] = index;
            }
            // Wakes the writer waiting for this slot as well as workers waiting for room.
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (auto& m : makers)
        workers.emplace_back(work, std::ref(*m));

    std::string writeError;
    {
        // The leader is plain blank bytes, written while the workers are already filling the ring.
        const std::vector<std::uint8_t> blank(size, kBlankByte);
        for (long long k = 0; k < tape.leaderFrames && writeError.empty(); ++k)
            if (!writeAll(fd, blank.data(), size))
                writeError = "cannot write " + tape.output + ": " + std::strerror(errno);
        // A failed leader write stops the workers and skips the frame loop.
        if (!writeError.empty()) {
            std::lock_guard lock(mutex);
            failed = true;
            changed.notify_all();
        }
    }
    for (long long k = 0; k < total && writeError.empty(); ++k) {
        const std::size_t slot = static_cast<std::size_t>(k % static_cast<long long>(ring));
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return failed || ready[slot] == k; });
            if (failed)
                break;
        }
        // The slot is written outside the lock; no worker can claim it again until written is
        // raised below.
        if (!writeAll(fd, slots[slot].data(), size)) {
            writeError = "cannot write " + tape.output + ": " + std::strerror(errno);
            std::lock_guard lock(mutex);
            failed = true;
            changed.notify_all();
            break;
        }
        // Freeing the slot and raising written lets one more frame be claimed.
        std::lock_guard lock(mutex);
        ready[slot] = -1;
        ++written;
        changed.notify_all();
    }
    // Workers return on a failure or once all frames are claimed. Joining them first ensures no
    // thread still uses the slots or the makers.
    for (auto& t : workers)
        t.join();

    // close is checked on success because a delayed write error may show up only there.
    if (!failed && ::close(fd) != 0) {
        writeError = "cannot write " + tape.output + ": " + std::strerror(errno);
        failed = true;
    } else if (failed) {
        ::close(fd);
    }
    // The rename happens only after a successful close, so the output name never refers to a
    // partial file.
    if (!failed && ::rename(temp.c_str(), tape.output.c_str()) != 0) {
        writeError = "cannot write " + tape.output + ": " + std::strerror(errno);
        failed = true;
    }
    // Removes the partial file. A write error's message is preferred over a worker's.
    if (failed) {
        ::unlink(temp.c_str());
        error = !writeError.empty() ? writeError : failure;
        return false;
    }
    return true;
}

} // namespace thtape
