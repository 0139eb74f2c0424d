/*
 * Converts file names between raw bytes and text without loss, and asks the file system about
 * files under those exact bytes. Decoding walks the bytes with a strict UTF-8 check, converts
 * valid runs whole and turns each stray byte into one lone low surrogate; encoding undoes this.
 * The functions that take a path encode it again before the system call, so a name that is not
 * UTF-8 still reaches its file.
 */
#include "FileNameBytes.h"

#include <QStringDecoder>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace brc {

namespace {

// Added to a stray byte it gives the code unit, subtracted it gives the byte back: 0xFF becomes
// U+DCFF and then 0xFF again.
constexpr char16_t escapeBase = 0xDC00;

bool isEscapedByte(char16_t c)
{
    // Bytes below 0x80 are valid UTF-8 on their own and are not escaped, so U+DC00 to U+DC7F do
    // not count.
    return c >= escapeBase + 0x80 && c <= escapeBase + 0xFF;
}

// The length of the valid UTF-8 sequence that starts at `at`, or 0 when the byte there does not
// begin one (overlong forms, surrogates and values past U+10FFFF are not valid).
qsizetype validSequenceAt(QByteArrayView bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    char32_t value = 0;
    // 0xC0 and 0xC1 could only begin overlong forms; starting at 0xC2 spares the two-byte case a
    // check below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end is not valid: its lead byte gets escaped alone and the scan
    // goes on with the next byte.
    if (at + length > bytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // The bytes ED A0 80 add up to 0xD800, a surrogate, and are refused; they come out as three
    // escaped bytes.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    return length;
}

// Valid UTF-8 as text, a leading U+FEFF included: QString::fromUtf8 would drop it as a byte-order
// mark.
QString utf8Text(QByteArrayView run)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(run);
}

} // namespace

QString decodeFileName(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    qsizetype runStart = 0;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype length = validSequenceAt(bytes, at);
        if (length > 0) {
            at += length;
            continue;
        }
        // For the bytes "a", 0xFF, "b" this adds "a", then U+DCFF, and the next run starts at "b".
        text += utf8Text(bytes.sliced(runStart, at - runStart));
        text += QChar(char16_t(escapeBase + static_cast<unsigned char>(bytes[at])));
        ++at;
        runStart = at;
    }
    text += utf8Text(bytes.sliced(runStart));
    return text;
}

QByteArray encodeFileName(QStringView name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        // After a high surrogate the same value is the second half of a real character.
        if (!isEscapedByte(c) || (i > 0 && name[i - 1].isHighSurrogate()))
            continue;
        // Escaped units are kept out of toUtf8, which would put a replacement in place of a lone
        // surrogate.
        bytes += name.sliced(runStart, i - runStart).toUtf8();
        bytes += char(c - escapeBase);
        runStart = i + 1;
    }
    bytes += name.sliced(runStart).toUtf8();
    return bytes;
}

bool fileIsGone(const QString& path)
{
    struct stat info;
    if (::stat(encodeFileName(path).constData(), &info) == 0)
        return false;
    // ENOTDIR means that a parent in the path is no longer a folder, so nothing can be at the path
    // either.
    return errno == ENOENT || errno == ENOTDIR;
}

std::optional<qint64> fileSizeAt(const QString& path)
{
    struct stat info;
    if (path.isEmpty() || ::stat(encodeFileName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return qint64(info.st_size);
}

std::optional<FileTimes> fileTimesAt(const QString& path)
{
    const QByteArray name = encodeFileName(path);
    if (name.isEmpty())
        return std::nullopt;
    FileTimes times;
    struct statx info;
    if (::statx(AT_FDCWD, name.constData(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME | STATX_SIZE,
                &info) == 0) {
        const auto seconds = [](const statx_timestamp& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; };
        // The mask tells which fields were filled in; a birth time of zero or less counts as not
        // recorded.
        if ((info.stx_mask & STATX_BTIME) && seconds(info.stx_btime) > 0)
            times.born = seconds(info.stx_btime);
        if (info.stx_mask & STATX_MTIME)
            times.modified = seconds(info.stx_mtime);
        if (info.stx_mask & STATX_SIZE)
            times.size = qint64(info.stx_size);
        return times;
    }
    if (errno != ENOSYS && errno != EPERM)
        return std::nullopt;
    // A kernel or sandbox without statx: no creation time.
    struct stat plain;
    if (::stat(name.constData(), &plain) != 0)
        return std::nullopt;
    times.size = qint64(plain.st_size);
    times.modified = double(plain.st_mtim.tv_sec) + double(plain.st_mtim.tv_nsec) / 1e9;
    return times;
}

} // namespace brc
