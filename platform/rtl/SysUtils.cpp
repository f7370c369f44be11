/*
 * Provides small runtime helpers: an exception that keeps its message both as a QString and as
 * UTF-8 for what(), integer parsing that accepts decimal and hexadecimal ($ or 0x), a number
 * formatter driven by a picture such as "#,##0.00", path helpers that treat '/' as the only
 * delimiter, and file-error texts keyed by Win32 codes. SaveFileSafely ties the file parts
 * together. It writes the data to a randomly named sibling, syncs and closes it, and only then
 * renames it over the target, turning any failure into an Exception whose text comes from
 * FileErrorText.
 */
#include "platform/rtl/SysUtils.h"

#include "platform/base/WinErrno.h"
#include "platform/base/WriteHold.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// --- Exceptions -------------------------------------------------------------------

Exception::Exception(const QString& message) : message_(message), utf8_(message.toStdString()) {}

Exception::~Exception() = default;

// Both copies are replaced together, so what() always returns the new text.
void Exception::SetMessage(const QString& message)
{
    message_ = message;
    utf8_ = message.toStdString();
}

// The pointer points into utf8_ and stays valid only until the next SetMessage or the exception's
// destruction.
const char* Exception::what() const noexcept
{
    return utf8_.c_str();
}

// The code is shown as uppercase hexadecimal of its unsigned 32-bit value; 0x80004005 gives
// "External exception 80004005".
EExternalException::EExternalException(HRESULT code)
    : Exception(QStringLiteral("External exception ") + QString::number(static_cast<quint32>(code), 16).toUpper()),
      code_(code)
{
}

// --- Numbers ------------------------------------------------------------------------

bool TryStrToInt(const QString& s, int& value)
{
    // Accepts leading spaces (not other blanks), an optional sign, an optional $ or 0x/0X prefix,
    // then one or more digits. Any other character fails, including trailing blanks, and on
    // failure value is left untouched.
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n && s[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (s[i] == u'-' || s[i] == u'+')) {
        negative = s[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && s[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // An empty string, or a sign or prefix with no digits after it, fails here.
    if (i == n)
        return false;
    qint64 acc = 0;
    for (; i < n; ++i) {
        const char16_t c = s[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        // Stopping as soon as acc passes 0xFFFFFFFF keeps the 64-bit accumulator from overflowing,
        // however many digits follow.
        acc = acc * base + digit;
        if (acc > 0xFFFFFFFFLL)
            return false;
    }
    if (base == 10) {
        // Decimal allows -2147483648 through 2147483647, so "2147483648" fails while "-2147483648"
        // gives the smallest int.
        if (acc > (negative ? 2147483648LL : 2147483647LL))
            return false;
        value = static_cast<int>(negative ? -acc : acc);
    } else {
        // Hexadecimal spans the full 32 bits: $FFFFFFFF is -1.
        const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc));
        // The sign applies after the 32-bit reinterpretation: "$FFFFFFFF" is -1 and "-$FFFFFFFF"
        // is 1.
        value = negative ? static_cast<int>(-static_cast<qint64>(bits)) : bits;
    }
    return true;
}

int StrToInt(const QString& s)
{
    int v = 0;
    // The message quotes the input exactly as given, blanks included.
    if (!TryStrToInt(s, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(s));
    return v;
}

int StrToIntDef(const QString& s, int def)
{
    int v = 0;
    return TryStrToInt(s, v) ? v : def;
}

namespace {

// These characters make up the picture; any run of other characters before the first one or after
// the last one is copied as literal text.
bool isPlaceholder(QChar c)
{
    return c == u'#' || c == u'0' || c == u',' || c == u'.';
}

} // namespace

// '0' marks a digit that is always shown and '#' one that is shown only when it is nonzero. A ','
// anywhere in the integer part groups digits by three, and the first '.' starts the fraction. NaN
// and the infinities ignore the format.
QString FormatFloat(const QString& format, double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");

    // Split off literal text before and after the picture.
    qsizetype first = 0;
    // For example, "Total: 0.00 s" splits into the prefix "Total: ", the picture "0.00" and the
    // suffix " s".
    while (first < format.size() && !isPlaceholder(format[first]))
        ++first;
    qsizetype last = format.size();
    while (last > first && !isPlaceholder(format[last - 1]))
        --last;
    const QString prefix = format.left(first);
    const QString suffix = format.mid(last);
    const QString picture = format.mid(first, last - first);

    const qsizetype point = picture.indexOf(u'.');
    const QString intPart = point < 0 ? picture : picture.left(point);
    const QString fracPart = point < 0 ? QString() : picture.mid(point + 1);
    const bool grouping = intPart.contains(u',');
    const int minInt = static_cast<int>(intPart.count(u'0'));
    const int minFrac = static_cast<int>(fracPart.count(u'0'));
    const int decimals = minFrac + static_cast<int>(fracPart.count(u'#'));

    // Fifteen significant digits, then rounding half away from zero in decimal,
    // so that 1.125 gives 1.13 as a person expects.
    char buf[64];
    // "%.14e" prints one digit, a point, 14 more digits and the exponent. For 1234.5 it prints
    // "1.23450000000000e+03", so digits becomes "123450000000000" and intDigits becomes 3 + 1 = 4.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, 14);
    int intDigits = std::atoi(std::strchr(buf, 'e') + 1) + 1;
    if (value == 0)
        intDigits = 1, digits.assign(15, '0');
    // keep is the count of digits that survive. For 1234.5 with "0.00" it is 4 + 2 = 6.
    const int keep = intDigits + decimals;
    // A negative keep means the value lies below the last shown decimal by more than one place.
    // For example, 0.0006 with "0.00" has intDigits -3 and keep -1, so it becomes zero.
    if (keep < 0) {
        digits.clear();
    } else if (keep < static_cast<int>(digits.size())) {
        // The first dropped digit decides the rounding. A carry through nines can add a digit:
        // 9.995 with "0.00" keeps "999", rounds to "000", gains a leading '1' and shows 10.00.
        const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
        digits.resize(static_cast<std::size_t>(keep));
        if (up) {
            int i = keep - 1;
            while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9')
                digits[static_cast<std::size_t>(i--)] = '0';
            if (i >= 0) {
                ++digits[static_cast<std::size_t>(i)];
            } else {
                digits.insert(digits.begin(), '1');
                ++intDigits;
            }
        }
    } else {
        // More digits are asked for than the fifteen significant ones, so the rest are zeros.
        digits.append(static_cast<std::size_t>(keep) - digits.size(), '0');
    }
    // Digits now hold intDigits integer digits (none when negative) and then the decimals.
    std::string whole, frac;
    // A value below 1 has no integer digits; its fraction starts with -intDigits zeros. For
    // example, 0.0123 with "0.000" gives frac "0" + "12" = "012".
    if (intDigits > 0) {
        whole = digits.substr(0, static_cast<std::size_t>(intDigits));
        frac = digits.substr(static_cast<std::size_t>(intDigits));
    } else {
        frac = std::string(static_cast<std::size_t>(-intDigits), '0') + digits;
    }
    frac.resize(static_cast<std::size_t>(decimals), '0');
    // Only the '#' positions may drop trailing zeros: 1.5 with "0.0#" shows "1.5", not "1.50".
    while (frac.size() > static_cast<std::size_t>(minFrac) && frac.back() == '0')
        frac.pop_back();
    // Leading zeros are removed and then restored up to the count of '0' in the integer part, so
    // 0.5 with "#.##" shows ".5".
    std::size_t lead = 0;
    while (lead < whole.size() && whole[lead] == '0')
        ++lead;
    whole.erase(0, lead);
    if (whole.size() < static_cast<std::size_t>(minInt))
        whole.insert(0, static_cast<std::size_t>(minInt) - whole.size(), '0');

    // The group separator, decimal point and minus sign come from the default locale, not fixed
    // characters.
    const QLocale locale;
    QString out;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A separator goes wherever a multiple of three digits remains, so "1234567" becomes
        // 1,234,567.
        if (grouping && i > 0 && (whole.size() - i) % 3 == 0)
            out += locale.groupSeparator();
        out += QLatin1Char(whole[i]);
    }
    if (!frac.empty()) {
        out += locale.decimalPoint();
        out += QString::fromLatin1(frac.data(), static_cast<qsizetype>(frac.size()));
    }
    // A value that rounds to all zeros gets no minus sign: -0.001 with "0.00" shows "0.00".
    const bool nonZero = whole.find_first_not_of('0') != std::string::npos ||
                         frac.find_first_not_of('0') != std::string::npos;
    if (value < 0 && nonZero)
        out.prepend(locale.negativeSign());
    return prefix + out + suffix;
}

// --- Paths ------------------------------------------------------------------------------

QString Trim(const QString& s)
{
    // Every character up to U+0020 is stripped from both ends, so control characters go along with
    // spaces.
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && s[first].unicode() <= 0x20)
        ++first;
    while (last > first && s[last - 1].unicode() <= 0x20)
        --last;
    return s.mid(first, last - first);
}

// Only ASCII letters compare without regard to case; all other characters must match exactly, and
// strings of different length never match.
bool SameText(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y - u'A' + u'a');
        if (x != y)
            return false;
    }
    return true;
}

QString IncludeTrailingPathDelimiter(const QString& path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

QString ExcludeTrailingPathDelimiter(const QString& path)
{
    // Only one delimiter is removed, so "a//" gives "a/".
    return path.endsWith(u'/') ? path.left(path.size() - 1) : path;
}

QString ExtractFileExt(const QString& fileName)
{
    // A dot inside a folder name does not count: "a.b/c" has no extension. "dir/.profile" returns
    // ".profile" whole.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0 || fileName.indexOf(u'/', dot) >= 0)
        return QString();
    return fileName.mid(dot);
}

QString ChangeFileExt(const QString& fileName, const QString& ext)
{
    // With no extension, ext is appended; ext is expected to carry its own dot.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0 || fileName.indexOf(u'/', dot) >= 0)
        return fileName + ext;
    return fileName.left(dot) + ext;
}

QString ExtractFilePath(const QString& fileName)
{
    // The trailing '/' is kept, and a name without any '/' gives an empty string.
    return fileName.left(fileName.lastIndexOf(u'/') + 1);
}

QString ExtractFileDir(const QString& fileName)
{
    // The delimiter is dropped except at the root or after another '/': "/a" gives "/", and "x/a"
    // gives "x".
    qsizetype i = fileName.lastIndexOf(u'/');
    if (i < 0)
        return QString();
    // Keep the delimiter of the root, and of a doubled one.
    if (i > 0 && fileName[i - 1] != u'/')
        return fileName.left(i);
    return fileName.left(i + 1);
}

QString ExtractFileName(const QString& fileName)
{
    return fileName.mid(fileName.lastIndexOf(u'/') + 1);
}

bool FileExists(const QString& fileName)
{
    // A folder or an empty name is never reported as an existing file.
    if (fileName.isEmpty())
        return false;
    const QFileInfo info(fileName);
    return info.exists() && !info.isDir();
}

bool DirectoryExists(const QString& directory)
{
    return !directory.isEmpty() && QFileInfo(directory).isDir();
}

bool ForceDirectories(const QString& directory)
{
    if (directory.isEmpty())
        return false;
    // The result of mkpath is not used; success is judged by checking afterwards, so a folder that
    // already existed also counts.
    QDir().mkpath(directory);
    return DirectoryExists(directory);
}

// --- Files ----------------------------------------------------------------------------

QString FileErrorText(const QString& fileName, DWORD code, const QString& detail)
{
    // Turns the Win32 codes that file operations report into a sentence that names the file. Codes
    // not listed here show their number, and code 0 shows none. The detail, such as the failing
    // step and the system message, is appended in parentheses.
    QString text;
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        text = QStringLiteral("The disk that holds \"%1\" is full.").arg(fileName);
        break;
    case ERROR_WRITE_PROTECT:
        text = QStringLiteral("The disk that holds \"%1\" is read-only.").arg(fileName);
        break;
    case ERROR_ACCESS_DENIED:
        text = QStringLiteral("\"%1\" cannot be created or written: its folder is read-only or access is denied.")
                   .arg(fileName);
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        text = QStringLiteral("\"%1\" cannot be created: its folder does not exist.").arg(fileName);
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        text = QStringLiteral("\"%1\" cannot be created: the name is too long.").arg(fileName);
        break;
    case ERROR_FILE_TOO_LARGE:
        text = QStringLiteral("\"%1\" cannot grow any larger on its disk.").arg(fileName);
        break;
    case ERROR_INVALID_NAME:
        text = QStringLiteral("\"%1\" cannot be created: the name is not valid.").arg(fileName);
        break;
    case ERROR_FILE_EXISTS:
        text = QStringLiteral("\"%1\" already exists, and TapeHarvest does not write over a file unless you choose "
                              "so.").arg(fileName);
        break;
    case ERROR_SHARING_VIOLATION:
        text = QStringLiteral("\"%1\" is being written by another program.").arg(fileName);
        break;
    default:
        text = code ? QStringLiteral("\"%1\" cannot be written (error %2).").arg(fileName).arg(code)
                    : QStringLiteral("\"%1\" cannot be written.").arg(fileName);
        break;
    }
    if (!detail.isEmpty())
        text += QStringLiteral(" (%1)").arg(detail);
    return text;
}

void SaveFileSafely(const QString& fileName, const QByteArray& data)
{
    // The old file stays whole until the rename, so a reader sees either it or the complete new
    // file. On any failure the temporary file is removed and an Exception is thrown.
    const QByteArray target = QFile::encodeName(fileName);
    const auto fail = [&](int err, const char* what) {
        throw Exception(FileErrorText(fileName, th::Win32ErrorFromErrno(err),
                                      QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(err)))));
    };
    // The new file gets the permissions of the old one, or those the process
    // gives new files: created with 0666, the kernel applies the umask, which
    // reading it (umask(0), then back) would change for every other thread.
    struct stat st {};
    // Only an existing target passes on its permission bits; otherwise the mode comes from the
    // umask.
    const bool replacing = ::stat(target.constData(), &st) == 0;
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        // The temporary name sits beside the target, so the rename stays on one file system.
        // O_EXCL turns a name already taken into EEXIST, which tries another random suffix, up to
        // 101 names in all; any other error throws at once.
        temp = target + "." + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            fail(errno, "creating the new file");
    }
    int err = 0;
    const char* what = nullptr;
    if (replacing)
        ::fchmod(fd, st.st_mode & 07777);
    // An interrupted write is retried, a short write continues from where it stopped, and a write
    // of zero bytes counts as EIO.
    for (qsizetype done = 0; done < data.size() && !err;) {
        const ssize_t w = ::write(fd, data.constData() + done, static_cast<std::size_t>(data.size() - done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            err = w < 0 ? errno : EIO;
            what = "writing";
        } else {
            done += w;
        }
    }
    // Delayed allocation reports a full disk only here.
    th::HoldWritesWhileAsked(target.constData());
    // Only the first failure is kept; each later step runs only while err is still 0.
    if (!err && ::fsync(fd) != 0) {
        err = errno;
        what = "flushing to the disk";
    }
    // The descriptor is closed even after a failure, but the close error is kept only when nothing
    // failed before.
    if (::close(fd) != 0 && !err) {
        err = errno;
        what = "closing";
    }
    // POSIX rename replaces the target in one step, so no moment exists with no file under that
    // name.
    if (!err && ::rename(temp.constData(), target.constData()) != 0) {
        err = errno;
        what = "replacing the old file";
    }
    if (err) {
        ::unlink(temp.constData());
        fail(err, what);
    }
}
