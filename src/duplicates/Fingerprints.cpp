#include "Fingerprints.h"

#include "library/TextOrder.h"

#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brc {

namespace {

constexpr size_t fullHashPiece = size_t(1) << 18;

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

// SHA-256 as fetched once from OpenSSL's providers. Named by EVP_sha256() at each start, it is
// looked up anew under a lock of OpenSSL's that the scan's threads then wait on each other for.
const EVP_MD* sha256()
{
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
}

Digest startSha256()
{
    Digest digest(EVP_MD_CTX_new());
    if (digest && EVP_DigestInit_ex(digest.get(), sha256(), nullptr) != 1)
        digest.reset();
    return digest;
}

QString finish(EVP_MD_CTX* digest)
{
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest, bytes, &length) != 1)
        return {};
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), int(length)).toHex());
}

int openForReading(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

// Reads up to `length` bytes at `offset` into the buffer, retrying short reads; the count read,
// or -1 on a read error. A short read that ends at `size`, the size the file was listed with, is
// taken as its end without another read to hear so: in a scan of many small files, four reads in
// ten were that one.
ssize_t readAt(int fd, char* buffer, size_t length, off_t offset, std::int64_t size = -1)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, buffer + done, length - done, offset + off_t(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += size_t(got);
        if (done < length && offset + off_t(done) == size)
            break;
    }
    return ssize_t(done);
}

// The memory of a thread that calls without its own.
ReadSpace& threadSpace(ReadSpace* given)
{
    if (given)
        return *given;
    thread_local ReadSpace space;
    return space;
}

} // namespace

char* ReadSpace::take(size_t bytes)
{
    if (m_size < bytes) {
        m_bytes.reset(new char[bytes]);
        m_size = bytes;
    }
    return m_bytes.get();
}

void closeQuietly(int fd)
{
    if (fd >= 0)
        (void)::close(fd);
}

std::optional<QString> quickFingerprint(const QString& path, std::int64_t size)
{
    return quickFingerprints({path}, size).front();
}

std::vector<std::optional<QString>> quickFingerprints(const QStringList& paths, std::int64_t size,
                                                      ReadSpace* given)
{
    const size_t count = size_t(paths.size());
    std::vector<std::optional<QString>> prints(count);
    const bool withTail = size > 2 * quickFingerprintSpan;
    const size_t slot = size_t(2 * quickFingerprintSpan);
    char* const space = threadSpace(given).take(count * slot);
    const QByteArray sizeText = QByteArray::number(qlonglong(std::max<std::int64_t>(size, 0)));
    struct Ends {
        ssize_t head = 0;
        ssize_t tail = 0;
    };
    std::vector<Ends> ends(count);
    auto sameEnds = [&](size_t a, size_t b) {
        const char* x = space + a * slot;
        const char* y = space + b * slot;
        return ends[a].head == ends[b].head && ends[a].tail == ends[b].tail &&
               std::memcmp(x, y, size_t(ends[a].head)) == 0 &&
               std::memcmp(x + quickFingerprintSpan, y + quickFingerprintSpan, size_t(ends[a].tail)) == 0;
    };
    for (size_t i = 0; i < count; ++i) {
        const int fd = openForReading(paths[qsizetype(i)]);
        if (fd < 0)
            continue;
        char* head = space + i * slot;
        ends[i].head = readAt(fd, head, size_t(quickFingerprintSpan), 0, size);
        if (ends[i].head >= 0 && withTail)
            ends[i].tail = readAt(fd, head + quickFingerprintSpan, size_t(quickFingerprintSpan),
                                  off_t(size - quickFingerprintSpan));
        closeQuietly(fd);
        if (ends[i].head < 0 || ends[i].tail < 0)
            continue;
        // Files of one size whose ends agree have one fingerprint: it is taken once.
        for (size_t j = 0; j < i && !prints[i]; ++j)
            if (prints[j] && sameEnds(i, j))
                prints[i] = prints[j];
        if (prints[i])
            continue;
        Digest digest = startSha256();
        if (!digest)
            continue;
        EVP_DigestUpdate(digest.get(), sizeText.constData(), size_t(sizeText.size()));
        EVP_DigestUpdate(digest.get(), head, size_t(ends[i].head));
        EVP_DigestUpdate(digest.get(), head + quickFingerprintSpan, size_t(ends[i].tail));
        const QString text = finish(digest.get());
        if (!text.isEmpty())
            prints[i] = text;
    }
    return prints;
}

std::optional<QString> fullFileHash(const QString& path, const std::atomic<bool>* stop)
{
    return fullFileHashes({path}, stop, nullptr).front().hash;
}

std::vector<FullHash> fullFileHashes(const QStringList& paths, const std::atomic<bool>* stop,
                                     ReadSpace* given)
{
    const size_t count = size_t(paths.size());
    std::vector<FullHash> results(count);
    std::vector<int> fds(count, -1);
    const auto closer = qScopeGuard([&fds] {
        for (const int fd : fds)
            closeQuietly(fd);
    });
    // Files whose bytes have agreed so far share one digest; the first file's bytes are the ones
    // hashed, and a file whose next piece differs leaves with a copy of the digest as it stood.
    struct Copies {
        Digest digest;
        std::vector<size_t> files;
    };
    Copies all{startSha256(), {}};
    for (size_t i = 0; i < count; ++i) {
        fds[i] = openForReading(paths[i]);
        if (fds[i] < 0)
            continue;
        results[i].opened = true;
        (void)::posix_fadvise(fds[i], 0, 0, POSIX_FADV_SEQUENTIAL);
        all.files.push_back(i);
    }
    if (!all.digest || all.files.empty())
        return results;
    char* const space = threadSpace(given).take(count * fullHashPiece);
    auto piece = [&](size_t file) { return space + file * fullHashPiece; };
    std::vector<off_t> offsets(count, 0);
    std::vector<ssize_t> got(count, 0);
    auto same = [&](size_t a, size_t b) {
        return got[a] == got[b] && std::memcmp(piece(a), piece(b), size_t(got[a])) == 0;
    };

    std::vector<Copies> reading;
    reading.push_back(std::move(all));
    while (!reading.empty()) {
        if (stop && stop->load(std::memory_order_relaxed))
            return results;
        std::vector<Copies> next;
        for (Copies& copies : reading) {
            // Split by the piece just read; the first part keeps the digest. A file whose read
            // fails gets no hash.
            std::vector<Copies> parts;
            for (const size_t file : copies.files) {
                got[file] = readAt(fds[file], piece(file), fullHashPiece, offsets[file]);
                if (got[file] < 0)
                    continue;
                const auto part = std::find_if(parts.begin(), parts.end(),
                                               [&](const Copies& p) { return same(p.files.front(), file); });
                if (part != parts.end()) {
                    part->files.push_back(file);
                } else if (parts.empty()) {
                    parts.push_back(Copies{std::move(copies.digest), {file}});
                } else {
                    Digest digest(EVP_MD_CTX_new());
                    if (digest && EVP_MD_CTX_copy_ex(digest.get(), parts.front().digest.get()) == 1)
                        parts.push_back(Copies{std::move(digest), {file}});
                }
            }
            for (Copies& part : parts) {
                const size_t first = part.files.front();
                if (got[first] == 0) {
                    const QString text = finish(part.digest.get());
                    if (!text.isEmpty())
                        for (const size_t file : part.files)
                            results[file].hash = text;
                    continue;
                }
                EVP_DigestUpdate(part.digest.get(), piece(first), size_t(got[first]));
                for (const size_t file : part.files)
                    offsets[file] += off_t(got[file]);
                next.push_back(std::move(part));
            }
        }
        reading = std::move(next);
    }
    return results;
}

std::vector<PrintAndHash> printsAndHashes(const QStringList& paths, std::int64_t size,
                                          const std::atomic<bool>* stop, ReadSpace* given)
{
    const size_t count = size_t(paths.size());
    std::vector<PrintAndHash> results(count);
    std::vector<int> fds(count, -1);
    const auto closer = qScopeGuard([&fds] {
        for (const int fd : fds)
            closeQuietly(fd);
    });
    // The fingerprint covers the size as text, bytes [0, span) and, past twice the span, bytes
    // [size - span, size) of the file as it is read now.
    const off_t span = off_t(quickFingerprintSpan);
    const bool withTail = size > 2 * quickFingerprintSpan;
    const off_t tailFrom = withTail ? off_t(size) - span : 0;
    auto printed = [&](EVP_MD_CTX* print, const char* bytes, off_t from, off_t length) {
        const off_t to = from + length;
        if (from < span)
            EVP_DigestUpdate(print, bytes, size_t(std::min(to, span) - from));
        if (withTail && to > tailFrom && from < off_t(size)) {
            const off_t start = std::max(from, tailFrom);
            EVP_DigestUpdate(print, bytes + (start - from), size_t(std::min(to, off_t(size)) - start));
        }
    };
    // Files whose bytes have agreed so far share both digests, fed with the first file's bytes; a
    // file whose next piece differs leaves with copies of them as they stood.
    struct Copies {
        Digest whole;
        Digest print;
        std::vector<size_t> files;
    };
    Copies all{startSha256(), startSha256(), {}};
    for (size_t i = 0; i < count; ++i) {
        fds[i] = openForReading(paths[i]);
        if (fds[i] < 0)
            continue;
        // A larger read-ahead pays only for a file read in many pieces; for the many small ones
        // the advice would be one more system call each.
        if (size > 4 * std::int64_t(fullHashPiece))
            (void)::posix_fadvise(fds[i], 0, 0, POSIX_FADV_SEQUENTIAL);
        all.files.push_back(i);
    }
    if (!all.whole || !all.print || all.files.empty())
        return results;
    const QByteArray sizeText = QByteArray::number(qlonglong(std::max<std::int64_t>(size, 0)));
    EVP_DigestUpdate(all.print.get(), sizeText.constData(), size_t(sizeText.size()));
    char* const space = threadSpace(given).take(count * fullHashPiece);
    auto piece = [&](size_t file) { return space + file * fullHashPiece; };
    std::vector<off_t> offsets(count, 0);
    std::vector<ssize_t> got(count, 0);
    // Files whose last read ended short at the listed size: at their end, with nothing more to read.
    std::vector<bool> ended(count, false);
    auto same = [&](size_t a, size_t b) {
        return got[a] == got[b] && std::memcmp(piece(a), piece(b), size_t(got[a])) == 0;
    };
    auto copied = [](EVP_MD_CTX* from) {
        Digest digest(EVP_MD_CTX_new());
        if (digest && EVP_MD_CTX_copy_ex(digest.get(), from) != 1)
            digest.reset();
        return digest;
    };
    // A file alone: only the rest of its fingerprint is read, from where its reading stands.
    auto finishAlone = [&](Copies& alone) {
        const size_t file = alone.files.front();
        off_t at = offsets[file];
        const off_t ends[] = {span, withTail ? off_t(size) : 0};
        for (const off_t end : ends) {
            if (end == span && at >= span)
                continue;
            if (end != span)
                at = std::max(at, tailFrom);
            while (at < end && !ended[file]) {
                const size_t length = size_t(std::min<off_t>(end - at, off_t(fullHashPiece)));
                const ssize_t read = readAt(fds[file], piece(file), length, at, size);
                if (read < 0)
                    return;
                if (read == 0)
                    break;
                printed(alone.print.get(), piece(file), at, read);
                at += read;
                ended[file] = size_t(read) < length && at == off_t(size);
            }
        }
        const QString text = finish(alone.print.get());
        if (!text.isEmpty())
            results[file].print = text;
    };

    std::vector<Copies> reading;
    reading.push_back(std::move(all));
    while (!reading.empty()) {
        if (stop && stop->load(std::memory_order_relaxed))
            return std::vector<PrintAndHash>(count);
        std::vector<Copies> next;
        for (Copies& copies : reading) {
            if (copies.files.size() == 1) {
                finishAlone(copies);
                continue;
            }
            // Split by the piece just read; the first part keeps the digests. A file whose read
            // fails gets neither. The first piece is the fingerprint's head, so that files of one
            // size that differ from the start are read no more than for their fingerprints.
            std::vector<Copies> parts;
            for (const size_t file : copies.files) {
                const size_t length = offsets[file] == 0 ? size_t(span) : fullHashPiece;
                got[file] = ended[file] ? 0 : readAt(fds[file], piece(file), length, offsets[file], size);
                if (got[file] < 0)
                    continue;
                ended[file] = size_t(got[file]) < length && offsets[file] + off_t(got[file]) == off_t(size);
                const auto part = std::find_if(parts.begin(), parts.end(),
                                               [&](const Copies& p) { return same(p.files.front(), file); });
                if (part != parts.end()) {
                    part->files.push_back(file);
                } else if (parts.empty()) {
                    parts.push_back(Copies{std::move(copies.whole), std::move(copies.print), {file}});
                } else {
                    Digest whole = copied(parts.front().whole.get());
                    Digest print = copied(parts.front().print.get());
                    if (whole && print)
                        parts.push_back(Copies{std::move(whole), std::move(print), {file}});
                }
            }
            for (Copies& part : parts) {
                const size_t first = part.files.front();
                if (got[first] == 0) {
                    const QString print = finish(part.print.get());
                    const QString whole = finish(part.whole.get());
                    for (const size_t file : part.files) {
                        if (!print.isEmpty())
                            results[file].print = print;
                        if (!whole.isEmpty() && part.files.size() > 1)
                            results[file].full = whole;
                    }
                    continue;
                }
                EVP_DigestUpdate(part.whole.get(), piece(first), size_t(got[first]));
                printed(part.print.get(), piece(first), offsets[first], off_t(got[first]));
                for (const size_t file : part.files)
                    offsets[file] += off_t(got[file]);
                next.push_back(std::move(part));
            }
        }
        reading = std::move(next);
    }
    return results;
}

std::optional<FileFacts> fileFacts(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    FileFacts facts;
    facts.size = std::int64_t(info.st_size);
    facts.mtime = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
    facts.device = std::uint64_t(info.st_dev);
    facts.inode = std::uint64_t(info.st_ino);
    return facts;
}

bool isCurrent(const PrintEntry& entry, const QString& path)
{
    if (entry.fp.isEmpty())
        return false;
    const std::optional<FileFacts> facts = fileFacts(path);
    return facts && facts->size == entry.size && std::abs(facts->mtime - entry.mtime) < 1.0;
}

QStringList pathsSharingSize(const QHash<QString, std::int64_t>& sizes)
{
    QHash<std::int64_t, int> counts;
    counts.reserve(sizes.size());
    for (const std::int64_t size : sizes)
        ++counts[size];
    QStringList keys;
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        if (counts.value(it.value()) > 1)
            keys.append(it.key());
    std::sort(keys.begin(), keys.end(), codePointLess);
    return keys;
}

} // namespace brc
