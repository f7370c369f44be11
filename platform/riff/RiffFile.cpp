/*
 * Implements the buffered file behind the AVI writers: appends and patches are copied into a ring
 * buffer and written in order by one background thread with pwrite while the caller goes on. The
 * caller's side (queue, Flush, CutAt, Close) and the thread (run) share the op list, ring head and
 * use, the busy flag and the queued failure under one mutex, and wake each other through one
 * condition variable. An optional QueueBudget limits the bytes a caller may have queued. When a
 * queued write fails, everything behind it is dropped, the position falls back to where good data
 * ends, later writes go straight to disk, and Close cuts the file there.
 */
#include "platform/riff/RiffFile.h"

#include "platform/riff/CaptureMark.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace th::riff {

namespace {
constexpr std::uint8_t kZeros[65536] = {};
}

void QueueBudget::Take(std::size_t n)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A request larger than the whole limit still passes once nothing is in use, so it waits for
    // the queue to empty instead of forever.
    freed_.wait(lock, [&] { return used_ == 0 || used_ + n <= limit_; });
    used_ += n;
}

void QueueBudget::Give(std::size_t n)
{
    if (n == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Giving back more than is in use clamps to zero instead of wrapping.
        used_ -= std::min(n, used_);
    }
    freed_.notify_all();
}

File::~File()
{
    // Close comes before stopping the thread, because its drain waits for the thread to write what
    // is queued.
    Close();
    stopThread();
}

namespace {


} // namespace

DWORD File::Create(const std::string& path, const CreateOptions& options)
{
    // Any previous file is drained and closed first; the thread is kept and reused.
    Close();
    path_ = path;
    pos_ = 0;
    tailDirty_ = false;
    direct_ = false;
    firstError_ = 0;
    firstErrorText_.clear();
    written_ = 0;
    peak_ = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queueFailure_ = {};
        ops_.clear();
        ringHead_ = ringUsed_ = 0;
    }
    const auto fail = [&](int err, const std::string& why) {
        firstError_ = Win32ErrorFromErrno(err);
        firstErrorText_ = "creating " + path + ": " + why;
        return firstError_;
    };
    // Not truncated before the lock is ours: the file may be another writer's.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (options.replace ? 0 : O_EXCL), 0666);
    if (fd < 0)
        return fail(errno, std::strerror(errno));
    // A non-blocking exclusive lock: when another holder has it, creation fails at once without
    // having emptied or marked the file.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err, err == EWOULDBLOCK ? "another program is writing it" : std::strerror(err));
    }
    // Only now, with the lock held, is a replaced file emptied.
    if (options.replace && ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err, std::strerror(err));
    }
    // The mark is made after the lock and before the first byte; a failed mark is ignored and the
    // capture goes on.
    if (!options.markFolder.empty())
        MarkCaptureFile(options.markFolder, path, fd);
    fd_ = fd;
    // The thread is started once per File and is joined only by the destructor.
    if (!thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = false;
        }
        thread_ = std::thread([this] { run(); });
    }
    return 0;
}

DWORD File::writeAt(std::int64_t pos, const void* data, std::size_t n, const char* what, Failure* failure)
{
    if (fd_ < 0)
        return static_cast<DWORD>(ERROR_INVALID_HANDLE);
    HoldWritesWhileAsked(path_.c_str());
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < n) {
        // No bytes: zeros, in pieces.
        const std::uint8_t* from = p ? p + done : kZeros;
        // With data, one pwrite is asked for the whole rest; for zeros, at most 64 KiB per call
        // from the zero block.
        const std::size_t step = p ? n - done : std::min(n - done, sizeof kZeros);
        const ssize_t w = ::pwrite(fd_, from, step, static_cast<off_t>(pos + done));
        // An interrupted call is retried at the same offset.
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A write that makes no progress without an error cannot go on either.
            const int err = w < 0 ? errno : EIO;
            failure->code = Win32ErrorFromErrno(err);
            char where[64];
            std::snprintf(where, sizeof where, " at offset %lld: ", static_cast<long long>(pos + done));
            failure->text = std::string(what) + " " + path_ + where + std::strerror(err);
            return failure->code;
        }
        done += static_cast<std::size_t>(w);
    }
    return 0;
}

DWORD File::note(const Failure& failure)
{
    if (failure.code != 0 && firstError_ == 0) {
        firstError_ = failure.code;
        firstErrorText_ = failure.text;
    }
    return failure.code;
}

DWORD File::takeQueueFailure(std::unique_lock<std::mutex>&)
{
    if (queueFailure_.code == 0)
        return 0;
    // The queued failure becomes the first error only when none was kept before; its code is
    // returned either way.
    const DWORD code = note(queueFailure_);
    queueFailure_ = {};
    // What was queued after the failed write is gone: the file's good data
    // ends where that write began.
    pos_ = failedAt_;
    tailDirty_ = true;
    direct_ = true;
    return code;
}

void File::drain(std::unique_lock<std::mutex>& lock)
{
    // Returns once nothing is queued or being written, or as soon as the thread has failed, since
    // it then writes nothing more.
    changed_.wait(lock, [this] { return (ops_.empty() && !busy_) || queueFailure_.code != 0; });
}

DWORD File::queue(std::int64_t pos, const void* data, std::size_t n, bool append)
{
    if (fd_ < 0)
        return static_cast<DWORD>(ERROR_INVALID_HANDLE);
    if (n == 0)
        return 0;
    const char* what = append ? "writing" : "rewriting";
    // After a taken failure, or for a block over a quarter of the ring, the write bypasses the
    // ring.
    const bool direct = direct_ || n > kQueueBytes / 4;
    // The shared budget is waited for holding nothing that the queue needs.
    const std::size_t budgeted = budget_ && !direct && data ? n : 0;
    // Only bytes copied into the ring are budgeted; zeros and direct writes take none, and each
    // early return below gives the budget back.
    if (budgeted)
        budget_->Take(budgeted);
    std::unique_lock<std::mutex> lock(mutex_);
    if (const DWORD r = takeQueueFailure(lock)) {
        if (budgeted)
            budget_->Give(budgeted);
        return r;
    }
    if (direct) {
        // A block too big to queue goes out at once behind what is queued.
        drain(lock);
        if (const DWORD r = takeQueueFailure(lock))
            return r;
        // The queue is empty here; the lock is released so the thread is not held during a long
        // write.
        lock.unlock();
        Failure failure;
        const DWORD r = writeAt(pos, data, n, what, &failure);
        if (r != 0) {
            note(failure);
            // A failed append may leave stray bytes past pos_, so Close cuts the file back to
            // pos_.
            if (append)
                tailDirty_ = true;
            return r;
        }
        if (append) {
            pos_ = pos + static_cast<std::int64_t>(n);
            written_ = pos_;
        }
        return 0;
    }
    if (!ring_)
        ring_.reset(new std::uint8_t[kQueueBytes]); // untouched until used
    // Its bytes in one piece of the ring: at the tail, or at the start when
    // the tail has not room (the bytes skipped count as used until then).
    Op op;
    op.pos = pos;
    op.n = n;
    op.append = append;
    op.zeros = data == nullptr;
    const std::size_t need = op.zeros ? 0 : n;
    std::size_t span = 0;
    for (;;) {
        if (ringUsed_ == 0)
            ringHead_ = 0;
        // wrapped means the used region runs past the end back to the start, so the free space
        // lies only between tail and head.
        const std::size_t tail = (ringHead_ + ringUsed_) % kQueueBytes;
        const bool wrapped = ringUsed_ > 0 && tail <= ringHead_;
        // Zeros store nothing and take span 0; placing them at the tail keeps the head the thread
        // sets after them where the data before them ended.
        if (need == 0) {
            op.at = tail;
            break;
        }
        if (!wrapped && kQueueBytes - tail >= need) {
            op.at = tail;
            span = need;
            break;
        }
        // Example with a 100-byte ring, head 90 and 5 used: the tail is 95, 8 bytes do not fit
        // after it, head 90 leaves room at the start, so they go at 0 and span is 100 - 95 + 8 =
        // 13, counting the 5 skipped bytes.
        if (!wrapped && ringHead_ >= need) {
            op.at = 0;
            span = kQueueBytes - tail + need;
            break;
        }
        if (wrapped && ringHead_ - tail >= need) {
            op.at = tail;
            span = need;
            break;
        }
        // Full: the disk sets the pace until there is room.
        changed_.wait(lock);
        // A failure while waiting ends the wait; this op was never queued, so its budget goes
        // back.
        if (const DWORD r = takeQueueFailure(lock)) {
            if (budgeted)
                budget_->Give(budgeted);
            return r;
        }
    }
    if (need)
        std::memcpy(ring_.get() + op.at, data, need);
    ringUsed_ += span;
    op.span = span;
    ops_.push_back(op);
    if (ringUsed_ > peak_.load())
        peak_ = ringUsed_;
    // pos_ moves when bytes are queued; written_ moves only when the thread has written them.
    if (append)
        pos_ = pos + static_cast<std::int64_t>(n);
    lock.unlock();
    changed_.notify_all();
    return 0;
}

void File::run()
{
    pthread_setname_np(pthread_self(), "th-file-write");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // While a failure waits to be taken, the thread writes nothing.
        changed_.wait(lock, [this] { return quit_ || (!ops_.empty() && queueFailure_.code == 0); });
        // On quit it leaves only with nothing queued or after a failure, so queued ops are still
        // written first.
        if (quit_ && (ops_.empty() || queueFailure_.code != 0))
            return;
        // The op is copied and left at the front, so its ring bytes stay reserved while the lock
        // is released for the write.
        const Op op = ops_.front();
        busy_ = true;
        lock.unlock();
        Failure failure;
        const DWORD r = writeAt(op.pos, op.zeros ? nullptr : ring_.get() + op.at, op.n,
                                op.append ? "writing" : "rewriting", &failure);
        lock.lock();
        busy_ = false;
        // done counts the budgeted bytes freed by this pass; zeros count none.
        std::size_t done = op.zeros ? 0 : op.n;
        if (r != 0) {
            // Nothing behind the failed write goes out: it would leave a hole.
            queueFailure_ = std::move(failure);
            // Good data ends where a failed append began, or for a failed patch at the end of the
            // last append written.
            failedAt_ = op.append ? op.pos : written_.load();
            for (const Op& o : ops_)
                if (&o != &ops_.front())
                    done += o.zeros ? 0 : o.n;
            ops_.clear();
            ringHead_ = ringUsed_ = 0;
        } else {
            ops_.pop_front();
            ringUsed_ -= op.span;
            // The head moves past this op's bytes; span already included any skipped tail, which
            // is freed here too.
            ringHead_ = (op.at + (op.zeros ? 0 : op.n)) % kQueueBytes;
            // An empty ring restarts at 0, so the next op finds the largest piece free.
            if (ops_.empty())
                ringHead_ = ringUsed_ = 0;
            if (op.append)
                written_ = op.pos + static_cast<std::int64_t>(op.n);
        }
        lock.unlock();
        changed_.notify_all();
        if (budget_)
            budget_->Give(done);
        lock.lock();
    }
}

void File::stopThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // run sees quit_ after finishing what is queued and returns.
        quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

DWORD File::Append(const void* data, std::size_t n)
{
    // Null data is allowed only for zero bytes; AppendZeros passes null itself to ask for zeros.
    if (n > 0 && !data)
        return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    return queue(pos_, data, n, true);
}

DWORD File::AppendZeros(std::size_t n)
{
    return queue(pos_, nullptr, n, true);
}

DWORD File::Patch(std::int64_t pos, const void* data, std::size_t n)
{
    if (n > 0 && !data)
        return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    // A patch writes at pos and leaves pos_ where it is.
    return queue(pos, data, n, false);
}

DWORD File::Flush()
{
    if (fd_ < 0)
        return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits until the thread has written everything queued, then reports a pending failure.
    drain(lock);
    return takeQueueFailure(lock);
}

DWORD File::CutAt(std::int64_t pos)
{
    if (fd_ < 0)
        return static_cast<DWORD>(ERROR_INVALID_HANDLE);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        drain(lock);
        // A pending failure is taken here, moving pos_ back, before the range check; its code is
        // not returned.
        takeQueueFailure(lock);
    }
    // Only what was appended can be cut: a position beyond pos_ is refused.
    if (pos < 0 || pos > pos_)
        return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    if (::ftruncate(fd_, static_cast<off_t>(pos)) != 0)
        return Win32ErrorFromErrno(errno);
    pos_ = pos;
    if (written_.load() > pos)
        written_ = pos;
    // After the cut the tail is good, so Close does not cut again.
    tailDirty_ = false;
    return 0;
}

DWORD File::Close()
{
    if (fd_ < 0)
        return 0;
    DWORD r = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        drain(lock);
        r = takeQueueFailure(lock);
    }
    // A tail left by a failed write is cut back to pos_; a later error is kept only when nothing
    // failed before.
    if (tailDirty_ && ::ftruncate(fd_, static_cast<off_t>(pos_)) != 0 && r == 0)
        r = Win32ErrorFromErrno(errno);
    if (::close(fd_) != 0 && r == 0)
        r = Win32ErrorFromErrno(errno);
    // fd_ becomes -1, so a second Close returns 0 at once.
    fd_ = -1;
    tailDirty_ = false;
    return r;
}

} // namespace th::riff
