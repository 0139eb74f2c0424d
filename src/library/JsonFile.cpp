#include "JsonFile.h"

#include "JsonParser.h"
#include "JsonText.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <simdjson.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace brc {

namespace detail {
// Tests replace the rename call to act out a target that another device holds open, the wait
// between two tries to keep such tests short, and the flush to see what reaches the disk.
int (*renameCall)(const char*, const char*) = ::rename;
void (*retryWait)(std::chrono::microseconds) = [](std::chrono::microseconds delay) {
    std::this_thread::sleep_for(delay);
};
int (*syncCall)(int fd) = ::fsync;
} // namespace detail

namespace {

constexpr std::array<std::chrono::microseconds, 3> retryDelays{
    std::chrono::microseconds(50000), std::chrono::microseconds(200000), std::chrono::microseconds(500000)};

// The siblings a write leaves only when it is killed: the new content on its way
// (<name>.<pid>.<8 hex>.tmp), and the old content while the file is overwritten in place
// (<name>.<pid>.<8 hex>.keep).
constexpr auto tempSuffix = ".tmp";
constexpr auto keepSuffix = ".keep";

const QString& encodingFailure()
{
    static const QString text =
        QStringLiteral("The data couldn’t be written because it holds a number that JSON cannot hold.");
    return text;
}

QString errorText(int error)
{
    if (error == EBUSY)
        return QStringLiteral("Resource busy — another device has the file open");
    return QString::fromLocal8Bit(std::strerror(error));
}

QString siblingName(const QString& path, const char* suffix)
{
    return path + QLatin1Char('.') + QString::number(::getpid()) + QLatin1Char('.') +
           QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper() + QLatin1String(suffix);
}

bool writeAll(int fd, const char* data, size_t size)
{
    qsizetype left = qsizetype(size);
    while (left > 0) {
        ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

void syncFolder(const QByteArray& folder)
{
    int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        detail::syncCall(fd);
        ::close(fd);
    }
}

QByteArray folderOf(const QByteArray& path)
{
    return QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
}

// The process's file-creation mask, read without changing it.
mode_t creationMask()
{
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("Umask:"))
                    return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
        return mode_t(022);
    }();
    return mask;
}

// The mode the new content gets: an existing file keeps its own (a user's chmod 600 stays), a new
// one gets what `access` asks for.
mode_t modeFor(const QByteArray& target, NewFileAccess access)
{
    struct stat info;
    if (::stat(target.constData(), &info) == 0)
        return info.st_mode & 07777;
    return access == NewFileAccess::ownerOnly ? mode_t(0600) : mode_t(0644 & ~creationMask());
}

// Runs the producer into the file; on failure the reason is the sink's error, or, when the
// producer gave up by itself (a number JSON cannot hold), that.
bool produceInto(int fd, const ByteProducer& produce, off_t* length, QString* reason)
{
    off_t written = 0;
    int sinkError = 0;
    const ByteSink sink = [&](const char* data, size_t size) {
        written += off_t(size);
        if (writeAll(fd, data, size))
            return true;
        sinkError = errno;
        return false;
    };
    if (produce(sink)) {
        if (length)
            *length = written;
        return true;
    }
    *reason = sinkError != 0 ? errorText(sinkError) : encodingFailure();
    return false;
}

// Writes the content into a new file (never wider open than its final mode) and flushes it. With
// `open`, the file is left open there instead, its flush to the disk begun but not waited for.
bool writeNewFile(const QByteArray& path, const ByteProducer& produce, mode_t mode, QString* reason,
                  int* open = nullptr)
{
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *reason = errorText(errno);
        return false;
    }
    bool ok = produceInto(fd, produce, nullptr, reason);
    if (ok && ::fchmod(fd, mode) != 0) {
        ok = false;
        *reason = errorText(errno);
    }
    if (ok && open) {
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        *open = fd;
        return true;
    }
    if (ok && detail::syncCall(fd) != 0) {
        ok = false;
        *reason = errorText(errno);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        *reason = errorText(errno);
    }
    return ok;
}

// Reads the open file to its end into `out`; false when a read or `out` failed (errno tells a
// read's failure).
bool readAllInto(int in, const ByteSink& out)
{
    std::vector<char> buffer(size_t(1) << 16);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!out(buffer.data(), size_t(n)))
            return false;
    }
}

// Copies a file to a new one that holds the same bytes and mode, flushed with its folder; a
// failed copy leaves nothing behind. errno tells why it failed.
bool copyDurably(const QByteArray& from, const QByteArray& to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info;
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(in);
        errno = error;
        return false;
    }
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    bool ok = readAllInto(in, [out](const char* data, size_t size) { return writeAll(out, data, size); });
    ok = ok && ::fchmod(out, info.st_mode & 07777) == 0 && detail::syncCall(out) == 0;
    int error = errno;
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    ::close(in);
    if (!ok) {
        ::unlink(to.constData());
        errno = error;
        return false;
    }
    syncFolder(folderOf(to));
    return true;
}

// Puts the bytes of `keep` back into `target` in place (for a target that cannot be renamed
// over); true when the target holds them, flushed.
bool putBackInPlace(const QByteArray& keep, const QByteArray& target)
{
    auto bytes = readFileBytes(QFile::decodeName(keep));
    if (!bytes)
        return false;
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes->constData(), size_t(bytes->size())) &&
              ::ftruncate(fd, bytes->size()) == 0 && detail::syncCall(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

// Overwrites an existing file in place, for a target that cannot be renamed over (a share
// client holding it open). A complete copy of the old content stands beside it first, so that an
// overwrite cut short (a kill, a full disk) is undone: at once when it failed, or by
// recoverInterruptedWrites when the program was killed. The new content is written first and
// the file cut to its length afterwards, so the file never stands empty.
bool overwriteInPlace(const QString& path, const QByteArray& target, const ByteProducer& produce)
{
    const QString keepName = siblingName(path, keepSuffix);
    const QByteArray keep = QFile::encodeName(keepName);
    // Copied under a temporary name first: a kill during the copy leaves no half copy that
    // would be taken for the old content.
    const QByteArray keepTemp = QFile::encodeName(keepName.chopped(int(qstrlen(keepSuffix))) + tempSuffix);
    if (!copyDurably(target, keepTemp))
        return false;
    if (::rename(keepTemp.constData(), keep.constData()) != 0) {
        ::unlink(keepTemp.constData());
        return false;
    }
    syncFolder(folderOf(keep));

    int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) {
        off_t length = 0;
        QString ignored;
        ok = produceInto(fd, produce, &length, &ignored) && ::ftruncate(fd, length) == 0 &&
             detail::syncCall(fd) == 0;
        if (::close(fd) != 0)
            ok = false;
    }
    // The old content stays whenever the new one did not fully land.
    if (ok || putBackInPlace(keep, target)) {
        ::unlink(keep.constData());
        syncFolder(folderOf(keep));
    }
    return ok;
}

bool holdsNonFinite(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return !std::isfinite(value.toDouble());
    case QJsonValue::Array:
        for (const auto& item : value.toArray())
            if (holdsNonFinite(item))
                return true;
        return false;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (holdsNonFinite(it.value()))
                return true;
        return false;
    }
    default:
        return false;
    }
}

} // namespace

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes, NewFileAccess access)
{
    return writeFileAtomically(
        path, [&bytes](const ByteSink& sink) { return sink(bytes.constData(), size_t(bytes.size())); },
        access);
}

namespace {

// Puts the new content, written and flushed at `temp`, in place of the file at `path`: by a
// rename, retried while the target is busy, else by an overwrite in place with `produce`.
std::optional<QString> placeNewFile(const QString& path, const QByteArray& temp, const ByteProducer& produce)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = folderOf(target);
    if (detail::renameCall(temp.constData(), target.constData()) == 0) {
        syncFolder(folder);
        return std::nullopt;
    }
    const int firstError = errno;
    for (auto delay : retryDelays) {
        detail::retryWait(delay);
        if (detail::renameCall(temp.constData(), target.constData()) == 0) {
            syncFolder(folder);
            return std::nullopt;
        }
    }

    // The target stays where it is until the new content is in it.
    if (overwriteInPlace(path, target, produce)) {
        ::unlink(temp.constData());
        return std::nullopt;
    }
    ::unlink(temp.constData());
    return errorText(firstError);
}

// Writes the new content of the file at `path` to a temporary sibling and flushes it (with `open`,
// as writeNewFile); the sibling's name, or why not (nothing is left behind then).
std::expected<QByteArray, QString> writeSibling(const QString& path, const ByteProducer& produce,
                                                NewFileAccess access, int* open = nullptr)
{
    const QString folder = QFileInfo(path).absolutePath();
    std::error_code ec;
    std::filesystem::create_directories(folder.toStdString(), ec);
    if (ec)
        return std::unexpected(QString::fromStdString(ec.message()));

    const QByteArray temp = QFile::encodeName(siblingName(path, tempSuffix));
    QString reason;
    if (!writeNewFile(temp, produce, modeFor(QFile::encodeName(path), access), &reason, open)) {
        ::unlink(temp.constData());
        return std::unexpected(reason);
    }
    return temp;
}

} // namespace

std::optional<QString> writeFileAtomically(const QString& path, const ByteProducer& produce,
                                           NewFileAccess access)
{
    const std::expected<QByteArray, QString> temp = writeSibling(path, produce, access);
    if (!temp)
        return temp.error();
    return placeNewFile(path, *temp, produce);
}

std::expected<StagedFileWrite, QString>
StagedFileWrite::stage(const QString& path, const ByteProducer& produce, NewFileAccess access)
{
    // The disk takes the content while the caller writes what must land first; commit waits for it.
    int fd = -1;
    std::expected<QByteArray, QString> temp = writeSibling(path, produce, access, &fd);
    if (!temp)
        return std::unexpected(temp.error());
    return StagedFileWrite(path, std::move(*temp), fd);
}

StagedFileWrite::StagedFileWrite(QString path, QByteArray temp, int fd)
    : m_path(std::move(path)), m_temp(std::move(temp)), m_fd(fd)
{
}

StagedFileWrite::StagedFileWrite(StagedFileWrite&& other) noexcept
    : m_path(std::move(other.m_path)), m_temp(std::exchange(other.m_temp, QByteArray())),
      m_fd(std::exchange(other.m_fd, -1)), m_flushed(other.m_flushed)
{
}

StagedFileWrite::~StagedFileWrite()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temp.isEmpty())
        ::unlink(m_temp.constData());
}

std::optional<QString> StagedFileWrite::flush()
{
    if (m_temp.isEmpty())
        return QStringLiteral("nothing was staged");
    if (!m_flushed && detail::syncCall(m_fd) != 0)
        return errorText(errno);
    m_flushed = true;
    return std::nullopt;
}

std::optional<QString> StagedFileWrite::commit()
{
    const QByteArray temp = std::exchange(m_temp, QByteArray());
    const int fd = std::exchange(m_fd, -1);
    if (temp.isEmpty())
        return QStringLiteral("nothing was staged");
    // The content is on the disk before it replaces the file.
    bool flushed = m_flushed || detail::syncCall(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && flushed) {
        flushed = false;
        error = errno;
    }
    if (!flushed) {
        ::unlink(temp.constData());
        return errorText(error);
    }
    // A busy target is overwritten in place with the staged bytes.
    const ByteProducer staged = [&temp](const ByteSink& sink) {
        const int in = ::open(temp.constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return false;
        const bool ok = readAllInto(in, sink);
        ::close(in);
        return ok;
    };
    return placeNewFile(m_path, temp, staged);
}

std::optional<QString> copyFileDurably(const QString& from, const QString& to)
{
    if (copyDurably(QFile::encodeName(from), QFile::encodeName(to)))
        return std::nullopt;
    return errorText(errno);
}

std::optional<FileStamp> fileStampOf(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp{qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                     quint64(info.st_ino), quint64(info.st_dev)};
}

std::optional<QString> copyFileAtomically(const QString& from, const QString& to, NewFileAccess access)
{
    const QByteArray source = QFile::encodeName(from);
    QString openFailure;
    const auto produce = [&](const ByteSink& sink) {
        const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            openFailure = errorText(errno);
            return false;
        }
        bool written = true;
        const bool ok =
            readAllInto(in, [&](const char* data, size_t size) { return written = sink(data, size); });
        if (!ok && written)
            openFailure = errorText(errno); // the read failed, not the write
        ::close(in);
        return ok;
    };
    std::optional<QString> failure = writeFileAtomically(to, ByteProducer(produce), access);
    if (failure && !openFailure.isEmpty())
        return from + QStringLiteral(": ") + openFailure;
    return failure;
}

QStringList recoverInterruptedWrites(const QString& folder)
{
    static const QRegularExpression form(QStringLiteral("^(.+)\\.(\\d+)\\.[0-9A-F]{8}\\.(tmp|keep)$"));
    QStringList putBack;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = form.match(name);
        if (!match.hasMatch())
            continue;
        // A write of a process that still runs is that process's business.
        const pid_t pid = pid_t(match.captured(2).toLongLong());
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        const QByteArray leftover = QFile::encodeName(dir.filePath(name));
        if (match.captured(3) == QLatin1String("tmp")) {
            ::unlink(leftover.constData());
            continue;
        }
        // An overwrite in place was cut short: the old content comes back whole.
        const QByteArray target = QFile::encodeName(dir.filePath(match.captured(1)));
        if (::rename(leftover.constData(), target.constData()) == 0 || putBackInPlace(leftover, target)) {
            ::unlink(leftover.constData());
            syncFolder(QFile::encodeName(folder));
            putBack.append(QFile::decodeName(target));
        }
    }
    return putBack;
}

std::expected<QByteArray, QString> encodeJSON(const QJsonValue& value, bool pretty)
{
    if (holdsNonFinite(value))
        return std::unexpected(QStringLiteral("The data couldn’t be written because it holds a number "
                                              "that JSON cannot hold."));
    const auto format = pretty ? QJsonDocument::Indented : QJsonDocument::Compact;
    switch (value.type()) {
    case QJsonValue::Object:
        return QJsonDocument(value.toObject()).toJson(format);
    case QJsonValue::Array:
        return QJsonDocument(value.toArray()).toJson(format);
    default: {
        // A bare value: wrap it in an array and take the element's text back out.
        QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return text.mid(1, text.size() - 2);
    }
    }
}

std::optional<QString> writeJSONAtomically(const QString& path, const QJsonValue& value, bool pretty,
                                           NewFileAccess access)
{
    auto bytes = encodeJSON(value, pretty);
    if (!bytes)
        return bytes.error();
    return writeFileAtomically(path, *bytes, access);
}

std::expected<QByteArray, ReadProblem> readFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return std::unexpected(ReadProblem::missing);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        return std::unexpected(ReadProblem::unreadable);
    return file.readAll();
}

namespace {

QJsonValue toQt(simdjson::dom::element element, const JsonText& text)
{
    switch (element.type()) {
    case simdjson::dom::element_type::ARRAY: {
        QJsonArray array;
        for (simdjson::dom::element item : simdjson::dom::array(element))
            array.append(toQt(item, text));
        return array;
    }
    case simdjson::dom::element_type::OBJECT: {
        // Inserted in key order, each member lands at the end instead of shifting the others;
        // of members with the same key the last one stands.
        std::vector<std::pair<QString, QJsonValue>> members;
        for (auto [key, value] : simdjson::dom::object(element))
            members.emplace_back(text.string(key), toQt(value, text));
        const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (!std::is_sorted(members.begin(), members.end(), byKey))
            std::stable_sort(members.begin(), members.end(), byKey);
        QJsonObject object;
        for (auto& [key, value] : members)
            object.insert(key, value);
        return object;
    }
    case simdjson::dom::element_type::INT64:
        return QJsonValue(qint64(int64_t(element)));
    case simdjson::dom::element_type::UINT64:
        return QJsonValue(double(uint64_t(element)));
    case simdjson::dom::element_type::DOUBLE:
        return QJsonValue(double(element));
    case simdjson::dom::element_type::STRING:
        return text.string(std::string_view(element));
    case simdjson::dom::element_type::BOOL:
        return QJsonValue(bool(element));
    case simdjson::dom::element_type::NULL_VALUE:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

} // namespace

std::expected<QJsonValue, QString> parseJSONExplained(const QByteArray& bytes)
{
    const JsonText text(bytes);
    // Small texts (engine lines, records) reuse the thread's parser.
    simdjson::dom::parser own;
    simdjson::dom::parser& parser = parserFor(text.view().size(), own);
    simdjson::dom::element root;
    const auto error = parser.parse(text.view().data(), text.view().size()).get(root);
    if (error != simdjson::SUCCESS)
        return std::unexpected(QString::fromUtf8(simdjson::error_message(error)));
    return toQt(root, text);
}

std::optional<QJsonValue> parseJSON(const QByteArray& bytes)
{
    auto json = parseJSONExplained(bytes);
    if (!json)
        return std::nullopt;
    return std::move(*json);
}

QStringList keptAsideCopies(const QString& path)
{
    const QFileInfo info(path);
    static const QRegularExpression form(QStringLiteral("\\.unreadable-(\\d{12})(?:-(\\d+))?$"));
    struct Copy {
        QString stamp;
        int n;
        QString name;
    };
    std::vector<Copy> copies;
    const QString prefix = info.fileName() + QStringLiteral(".unreadable-");
    for (const QString& name :
         QDir(info.absolutePath()).entryList({prefix + QLatin1Char('*')}, QDir::Files)) {
        const QRegularExpressionMatch match = form.match(name);
        if (!match.hasMatch() || match.capturedStart() != info.fileName().size())
            continue;
        copies.push_back(
            {match.captured(1), match.captured(2).isEmpty() ? 1 : match.captured(2).toInt(), name});
    }
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.n > b.n;
    });
    QStringList paths;
    for (const Copy& copy : copies)
        paths.append(info.absolutePath() + QLatin1Char('/') + copy.name);
    return paths;
}

namespace {

std::mutex keepAsideCopyLock;
KeepAsideCopyStep keepAsideCopyStep;

std::optional<QString> copyAside(const QString& from, const QString& to)
{
    KeepAsideCopyStep step;
    {
        const std::lock_guard lock(keepAsideCopyLock);
        step = keepAsideCopyStep;
    }
    return step ? step(from, to) : copyFileDurably(from, to);
}

} // namespace

void setKeepAsideCopyStep(KeepAsideCopyStep step)
{
    const std::lock_guard lock(keepAsideCopyLock);
    keepAsideCopyStep = std::move(step);
}

std::optional<QString> keepUnreadableAside(const QString& path, bool* keptBefore)
{
    if (keptBefore)
        *keptBefore = false;
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    auto bytes = readFileBytes(path);
    if (!bytes)
        return std::nullopt;
    // A file that stays damaged over several starts is kept, and told, once.
    const QStringList earlier = keptAsideCopies(path);
    if (!earlier.isEmpty()) {
        auto newest = readFileBytes(earlier.first());
        if (newest && *newest == *bytes) {
            if (keptBefore)
                *keptBefore = true;
            return earlier.first();
        }
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmm"));
    const QString base = path + QStringLiteral(".unreadable-") + stamp;
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
        if (n > 1000)
            return std::nullopt;
        candidate = base + QLatin1Char('-') + QString::number(n);
    }
    if (copyAside(path, candidate))
        return std::nullopt;
    return candidate;
}

} // namespace brc
