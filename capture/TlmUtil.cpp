/*
 * Holds the capture code's shared helpers: timecode arithmetic, byte and duration text, Windows
 * privilege and shutdown calls, free file names, and GUID and media-type handling. Two
 * sample-grabber callback classes sit on top of these. TSampleGrabberCB passes each streamed
 * sample to a handler under a lock the owner shares, and drops samples from an older run.
 * TPictureGrabberCB is armed with a target time and a date stamp, and turns the first sample at or
 * after that time into a QImage. It then disarms itself.
 */
#include "capture/TlmUtil.h"

#include "platform/win/Shutdown.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <vector>

TTimecode MakeTimecode(BYTE Hours, BYTE Minutes, BYTE Seconds, BYTE Frames)
{
    return TTimecode{Hours, Minutes, Seconds, Frames};
}

// Counts frames from 00:00:00:00 with no drop-frame correction. For example, 01:00:00:10 at rate
// 25 gives 3600 × 25 + 10 = 90010.
std::int64_t TimecodeToFrames(TTimecode Timecode, BYTE FrameRate)
{
    // At most 238,056,780 with byte fields: the 32-bit sum cannot overflow.
    const std::uint32_t seconds = Timecode.Hours * 3600u + Timecode.Minutes * 60u + Timecode.Seconds;
    return static_cast<std::int64_t>(seconds * FrameRate + Timecode.Frames);
}

// The result is negative when A lies before B, and zero for equal timecodes.
std::int64_t TimecodeDiff(TTimecode A, TTimecode B, BYTE FrameRate)
{
    return TimecodeToFrames(A, FrameRate) - TimecodeToFrames(B, FrameRate);
}

QString FormatBytes(const QString& Prefix, bool ShowZero, std::int64_t Size)
{
    // A zero size becomes "0 bytes" after the prefix, or an empty string when ShowZero is false,
    // so callers can hide empty sizes.
    if (Size == 0)
        return ShowZero ? Prefix + "0 bytes" : QString();
    // Each unit is 1024 times the one before, and the value is divided by the largest unit not
    // above Size. For example, 1536 bytes gives 1.5 in KB.
    constexpr std::int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    double value;
    const char* unit;
    if (Size < KB) {
        value = static_cast<double>(Size);
        unit = "bytes";
    } else if (Size < MB) {
        value = static_cast<double>(Size) / KB;
        unit = "KB";
    } else if (Size < GB) {
        value = static_cast<double>(Size) / MB;
        unit = "MB";
    } else if (Size < TB) {
        value = static_cast<double>(Size) / GB;
        unit = "GB";
    } else {
        value = static_cast<double>(Size) / TB;
        unit = "TB";
    }
    return Prefix + FormatFloat("#,##0.00", value) + " " + QString::fromLatin1(unit);
}

// Detail thins the text. At 0 every nonzero part is shown, at 1 the seconds are dropped, and at 2
// only hours remain once Seconds reaches an hour. For 3725 this gives "1 h. 2 min. 5 sec.", "1 h.
// 2 min." and "1 h.".
QString FormatDuration(BYTE Detail, std::int64_t Seconds)
{
    if (Seconds < 60)
        return QString::number(Seconds) + " sec.";
    if (Seconds < 3600) {
        const std::int64_t m = Seconds / 60, s = Seconds % 60;
        QString text = QString::number(m) + " min.";
        if (s > 0 && Detail == 0)
            text += " " + QString::number(s) + " sec.";
        return text;
    }
    const std::int64_t h = Seconds / 3600, m = (Seconds % 3600) / 60, s = Seconds % 60;
    QString text = QString::number(h) + " h.";
    if (m > 0 && Detail < 2)
        text += " " + QString::number(m) + " min.";
    if (s > 0 && Detail == 0)
        text += " " + QString::number(s) + " sec.";
    return text;
}

bool EnablePrivilege(const QString& Name, bool Enable)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    bool result = false;
    TOKEN_PRIVILEGES tp{};
    // The privilege name goes to the ANSI lookup as UTF-8 bytes. The token handle is closed on
    // both paths below.
    if (LookupPrivilegeValueA(nullptr, Name.toUtf8().constData(), &tp.Privileges[0].Luid)) {
        tp.PrivilegeCount = 1;
        tp.Privileges[0].Attributes = Enable ? SE_PRIVILEGE_ENABLED : 0;
        TOKEN_PRIVILEGES previous{}; // 16 bytes: room for the one entry that may change
        DWORD returned = 0;
        result = AdjustTokenPrivileges(token, FALSE, &tp, sizeof previous, &previous, &returned) != FALSE;
    }
    CloseHandle(token);
    return result;
}

bool ShutdownWindows(DWORD Flags)
{
    // The shutdown privilege is enabled just for the ExitWindowsEx call and dropped again
    // afterwards.
    if (EnablePrivilege(SE_SHUTDOWN_NAME, true)) {
        ExitWindowsEx(Flags, 0);
        EnablePrivilege(SE_SHUTDOWN_NAME, false);
    }
    return true;
}

void CheckHResult(HRESULT hr)
{
    // Only failure codes throw; S_FALSE and other success codes pass.
    if (FAILED(hr))
        throw EExternalException(hr);
}

QString FreeFileName(const QString& Name, const QStringList& alsoFree)
{
    // A candidate counts as taken if the file exists, or if the same name exists with any
    // extension in alsoFree. For example, "Tape.avi" with {".idx"} is taken when Tape.idx exists.
    const auto taken = [&](const QString& candidate) {
        if (FileExists(candidate))
            return true;
        for (const QString& ext : alsoFree)
            if (FileExists(ChangeFileExt(candidate, ext)))
                return true;
        return false;
    };
    if (!taken(Name))
        return Name;
    const QString ext = ExtractFileExt(Name);
    QString base = Name.left(Name.size() - ext.size());
    // A name that already carries a number counts on from its base name, so
    // that numbers never nest ("Tape (2) (2)").
    static const QRegularExpression numbered(QStringLiteral(" \\(([2-9]|[1-9][0-9]+)\\)$"));
    // The pattern matches " (2)" and higher, but not " (1)", " (0)" or numbers with leading zeros.
    // So "Tape (3).avi" restarts from "Tape" and tries "Tape (2).avi" first.
    if (const QRegularExpressionMatch m = numbered.match(base); m.hasMatch())
        base.chop(m.capturedLength());
    // Counts up until a name is free on disk and for every extension in alsoFree.
    for (int n = 2;; ++n) {
        const QString candidate = base + QStringLiteral(" (%1)").arg(n) + ext;
        if (!taken(candidate))
            return candidate;
    }
}

bool SameGUID(const GUID& A, const GUID& B)
{
    return std::memcmp(A.Data4, B.Data4, sizeof A.Data4) == 0 && A.Data1 == B.Data1 && A.Data2 == B.Data2 &&
           A.Data3 == B.Data3;
}

void FreeMediaType(AM_MEDIA_TYPE& mt)
{
    // The format block is freed only when cbFormat is nonzero. The fields are then reset, so a
    // second call on the same struct does nothing.
    if (mt.cbFormat != 0) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

// --- Sample grabber callbacks ----------------------------------------------------------

TSampleGrabberCB::TSampleGrabberCB(TCriticalSection& Lock) : FLock(Lock) {}

TSampleGrabberCB::~TSampleGrabberCB() = default;

// The run counter goes up only when enabling. A sample that read the counter before a disable and
// enable pair finds a different number once it holds the lock, so it is dropped.
void TSampleGrabberCB::SetEnabled(bool Value)
{
    if (Value == Enabled())
        return;
    if (Value)
        FRun.fetch_add(1, std::memory_order_acq_rel);
    FEnabled.store(Value, std::memory_order_release);
}

HRESULT TSampleGrabberCB::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // Only ISampleGrabberCB and IUnknown are answered. A success adds a reference, as COM requires
    // of QueryInterface.
    if (SameGUID(riid, IID_ISampleGrabberCB) || SameGUID(riid, IID_IUnknown)) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// FRefs counts outstanding references under FRefsMutex, so that WaitUnused can tell when none are
// left.
ULONG TSampleGrabberCB::AddRef()
{
    std::lock_guard<std::mutex> guard(FRefsMutex);
    ++FRefs;
    return 2;
}

ULONG TSampleGrabberCB::Release()
{
    std::lock_guard<std::mutex> guard(FRefsMutex);
    // An extra Release at zero is ignored. Waiters are woken only when the count reaches zero.
    if (FRefs > 0 && --FRefs == 0)
        FRefsChanged.notify_all();
    return 1;
}

// Returns true once no references remain, or false if Timeout passes first.
bool TSampleGrabberCB::WaitUnused(std::chrono::milliseconds Timeout)
{
    std::unique_lock<std::mutex> guard(FRefsMutex);
    return FRefsChanged.wait_for(guard, Timeout, [this] { return FRefs == 0; });
}

HRESULT TSampleGrabberCB::SampleCB(double, IMediaSample* Sample)
{
    if (!Enabled() || !OnSample || !Sample)
        return S_OK;
    // The run number is read before the shared lock is taken, so the check after the lock can spot
    // a restart that happened while waiting.
    const unsigned run = FRun.load(std::memory_order_acquire);
    GatePassed();
    std::lock_guard<TCriticalSection> guard(FLock);
    // The owner may have closed the gate (and opened it for a new run) while
    // this sample waited for the lock.
    if (!Enabled() || FRun.load(std::memory_order_acquire) != run)
        return S_OK;
    const LONG len = Sample->GetActualDataLength();
    BYTE* buffer = nullptr;
    Sample->GetPointer(&buffer);
    REFERENCE_TIME start = 0, stop = 0;
    Sample->GetTime(&start, &stop);
    // A sample without a data pointer reaches no handler.
    if (buffer) {
        try {
            OnSample(buffer, len, start, stop);
        } catch (...) {
            // A handler's failure must not unwind the streaming thread.
        }
    }
    return S_OK;
}

HRESULT TSampleGrabberCB::BufferCB(double SampleTime, BYTE* Buffer, LONG Len)
{
    if (!Enabled() || !OnBuffer)
        return S_OK;
    const unsigned run = FRun.load(std::memory_order_acquire);
    std::lock_guard<TCriticalSection> guard(FLock);
    if (!Enabled() || FRun.load(std::memory_order_acquire) != run)
        return S_OK;
    try {
        // The handler gets a copy that lives for the call only.
        std::vector<BYTE> copy;
        if (Buffer && Len > 0)
            copy.assign(Buffer, Buffer + Len);
        OnBuffer(copy.data(), Len, SampleTime);
    } catch (...) {
    }
    return S_OK;
}

TPictureGrabberCB::TPictureGrabberCB() : TSampleGrabberCB(FPictureLock) {}

TPictureGrabberCB::~TPictureGrabberCB() = default;

std::int64_t TPictureGrabberCB::TargetTime() const
{
    std::lock_guard<TCriticalSection> guard(const_cast<TCriticalSection&>(FPictureLock));
    return FTargetTime;
}

void TPictureGrabberCB::Disarm()
{
    std::lock_guard<TCriticalSection> guard(FPictureLock);
    FTargetTime = -1;
}

void TPictureGrabberCB::Install(const ComPtr<ISampleGrabber>& Grabber, const TOnNewScene& Handler)
{
    std::lock_guard<TCriticalSection> guard(FPictureLock);
    SampleGrabber = Grabber;
    OnPicture = Handler;
}

void TPictureGrabberCB::Arm(BYTE Day, BYTE Month, std::int64_t Time, BYTE Hour, BYTE Min, BYTE Sec, int Year)
{
    std::lock_guard<TCriticalSection> guard(FPictureLock);
    // Re-arming with the same time leaves the stored date stamp unchanged.
    if (Time == FTargetTime)
        return;
    FTargetTime = Time;
    FDay = Day;
    FMonth = Month;
    FHour = Hour;
    FMin = Min;
    FSec = Sec;
    FYear = Year;
}

void TPictureGrabberCB::take(const BYTE* Buffer, LONG Len, std::int64_t Start)
{
    std::lock_guard<TCriticalSection> guard(FPictureLock);
    // A negative target means disarmed. Otherwise the first sample starting at or after the target
    // is taken.
    if (FTargetTime >= 0 && FTargetTime <= Start) {
        try {
            Snapshot(Buffer, Len, FDay, FMonth, FHour, FMin, FSec, FYear);
        } catch (...) {
            // The handler's failure stays here; the picture counts as delivered.
        }
    }
}

// Unlike the base class, there is no enabled gate here. Arming alone decides whether a sample is
// used.
HRESULT TPictureGrabberCB::SampleCB(double, IMediaSample* Sample)
{
    if (!Sample)
        return S_OK;
    BYTE* buffer = nullptr;
    Sample->GetPointer(&buffer);
    const LONG len = Sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    Sample->GetTime(&start, &stop);
    take(buffer, len, start);
    return S_OK;
}

HRESULT TPictureGrabberCB::BufferCB(double SampleTime, BYTE* Buffer, LONG Len)
{
    // The sample time in seconds becomes 100-ns units, the same as REFERENCE_TIME. For example,
    // 2.5 s gives 25,000,000.
    take(Buffer, Len, static_cast<std::int64_t>(SampleTime * 10000000.0));
    return S_OK;
}

QImage PictureFromSample(const BITMAPINFOHEADER& Header, const BYTE* Buffer, LONG Len)
{
    // Far beyond any DV picture; keeps a damaged header from asking for gigabytes.
    constexpr LONG kMaxSide = 8192;
    const LONG width = Header.biWidth;
    // A negative biHeight marks a top-down bitmap. Only the absolute value is used as the row
    // count.
    const LONG height = Header.biHeight < 0 ? -Header.biHeight : Header.biHeight;
    if (!Buffer || Len <= 0 || Header.biCompression != BI_RGB || width <= 0 || width > kMaxSide || height <= 0 ||
        height > kMaxSide)
        return {};
    QImage::Format format;
    if (Header.biBitCount == 24)
        format = QImage::Format_BGR888; // the bytes of a row are blue, green, red
    else if (Header.biBitCount == 32)
        format = QImage::Format_RGB32; // blue, green, red, unused
    else
        return {};
    QImage image(int(width), int(height), format);
    if (image.isNull())
        return {};
    // A row of the bitmap's pixel memory: width x bits / 8, rounded up to 4 bytes.
    const std::size_t stride = ((std::size_t(width) * Header.biBitCount + 31) / 32) * 4;
    const std::size_t pixelBytes = stride * std::size_t(height);
    const std::size_t copy = std::min(pixelBytes, std::size_t(Len));
    // With a short buffer, the rows that get no data stay black instead of holding uninitialised
    // memory.
    if (copy < pixelBytes)
        image.fill(Qt::black);
    const bool bottomUp = Header.biHeight > 0;
    // Copying at most bytesPerLine per row keeps a row from running into the next scanline of the
    // image.
    const std::size_t rowBytes = std::min<std::size_t>(stride, std::size_t(image.bytesPerLine()));
    for (LONG row = 0; row < height; ++row) {
        const std::size_t offset = std::size_t(row) * stride;
        if (offset >= copy)
            break;
        // A bottom-up bitmap stores the lowest row first, so buffer row 0 goes to the image's last
        // line.
        const int line = bottomUp ? int(height - 1 - row) : int(row);
        std::memcpy(image.scanLine(line), Buffer + offset, std::min(rowBytes, copy - offset));
    }
    return image;
}

void TPictureGrabberCB::Snapshot(const BYTE* Buffer, LONG Len, BYTE Day, BYTE Month, BYTE Hour, BYTE Min,
                                 BYTE Sec, int Year)
{
    if (!SampleGrabber)
        return;
    AM_MEDIA_TYPE mt{};
    if (SampleGrabber->GetConnectedMediaType(&mt) != S_OK)
        return;
    struct TypeGuard {
        AM_MEDIA_TYPE& mt;
        ~TypeGuard() { FreeMediaType(mt); }
    } typeGuard{mt};
    if (!Buffer || Len <= 0 || !SameGUID(mt.majortype, MEDIATYPE_Video))
        return;
    // The two video formats are told apart by the first field of the GUID.
    std::size_t headerOffset;
    if (mt.formattype.Data1 == 0xF72A76A0u)
        headerOffset = 72; // VIDEOINFOHEADER2.bmiHeader
    else if (mt.formattype.Data1 == 0x05589F80u)
        headerOffset = 48; // VIDEOINFOHEADER.bmiHeader
    else
        return;
    // The header must lie wholly inside the format block. It is copied out with memcpy, so its
    // alignment in pbFormat does not matter.
    if (!mt.pbFormat || mt.cbFormat < headerOffset + sizeof(BITMAPINFOHEADER))
        return;
    BITMAPINFOHEADER header;
    std::memcpy(&header, mt.pbFormat + headerOffset, sizeof header);
    const QImage bitmap = PictureFromSample(header, Buffer, Len);
    if (bitmap.isNull())
        return;
    // Disarms only once a picture has been made, under the lock that take holds. A sample that
    // cannot be converted leaves the grabber armed for the next one.
    FTargetTime = -1;
    if (OnPicture)
        OnPicture(bitmap, Day, Month, Hour, Min, Sec, Year);
}
