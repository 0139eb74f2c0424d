#include "JsonFile.h"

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
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brc {

namespace detail {
// Tests replace the rename call to act out a target that another device holds open, and the
// wait between two tries to keep such tests short.
int (*renameCall)(const char*, const char*) = ::rename;
void (*retryWait)(std::chrono::microseconds) = [](std::chrono::microseconds delay) {
    std::this_thread::sleep_for(delay);
};
} // namespace detail

namespace {

constexpr std::array<std::chrono::microseconds, 3> retryDelays{
    std::chrono::microseconds(50000), std::chrono::microseconds(200000), std::chrono::microseconds(500000)};

QString errorText(int error)
{
    if (error == EBUSY)
        return QStringLiteral("Resource busy — another device has the file open");
    return QString::fromLocal8Bit(std::strerror(error));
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

bool produceInto(int fd, const ByteProducer& produce, off_t* length)
{
    off_t written = 0;
    const ByteSink sink = [&](const char* data, size_t size) {
        written += off_t(size);
        return writeAll(fd, data, size);
    };
    const bool ok = produce(sink);
    if (length)
        *length = written;
    return ok;
}

// Writes the content into a new file and flushes it to the disk; errno tells why it failed.
bool writeNewFile(const QByteArray& path, const ByteProducer& produce)
{
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = produceInto(fd, produce, nullptr) && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok;
}

// Overwrites an existing file in place, for a target that cannot be renamed over (a share
// client holding it open). The new content is written first and the file cut to its length
// afterwards, so the file never stands empty.
bool overwriteInPlace(const QByteArray& path, const ByteProducer& produce)
{
    int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    off_t length = 0;
    bool ok = produceInto(fd, produce, &length) && ::ftruncate(fd, length) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

void syncFolder(const QByteArray& folder)
{
    int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    return writeFileAtomically(
        path, [&bytes](const ByteSink& sink) { return sink(bytes.constData(), size_t(bytes.size())); });
}

std::optional<QString> writeFileAtomically(const QString& path, const ByteProducer& produce)
{
    const QString folder = QFileInfo(path).absolutePath();
    std::error_code ec;
    std::filesystem::create_directories(folder.toStdString(), ec);
    if (ec)
        return QString::fromStdString(ec.message());

    const QString tempName = path + QLatin1Char('.') + QString::number(::getpid()) + QLatin1Char('.') +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper() +
                             QStringLiteral(".tmp");
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = QFile::encodeName(tempName);

    if (!writeNewFile(temp, produce)) {
        const int error = errno;
        ::unlink(temp.constData());
        return errorText(error);
    }

    if (detail::renameCall(temp.constData(), target.constData()) == 0) {
        syncFolder(QFile::encodeName(folder));
        return std::nullopt;
    }
    const int firstError = errno;
    for (auto delay : retryDelays) {
        detail::retryWait(delay);
        if (detail::renameCall(temp.constData(), target.constData()) == 0) {
            syncFolder(QFile::encodeName(folder));
            return std::nullopt;
        }
    }

    // The target stays where it is until the new content is in it.
    if (overwriteInPlace(target, produce)) {
        ::unlink(temp.constData());
        return std::nullopt;
    }
    ::unlink(temp.constData());
    return errorText(firstError);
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

std::optional<QString> writeJSONAtomically(const QString& path, const QJsonValue& value, bool pretty)
{
    auto bytes = encodeJSON(value, pretty);
    if (!bytes)
        return bytes.error();
    return writeFileAtomically(path, *bytes);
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

std::optional<QJsonValue> parseJSON(const QByteArray& bytes)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError) {
        if (document.isObject())
            return QJsonValue(document.object());
        if (document.isArray())
            return QJsonValue(document.array());
    }
    // The document form holds only objects and arrays; other top-level values are read inside
    // an array.
    const QByteArray trimmed = bytes.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('{') || trimmed.startsWith('['))
        return std::nullopt;
    document = QJsonDocument::fromJson("[" + trimmed + "]", &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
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

std::optional<QString> keepUnreadableAside(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    auto bytes = readFileBytes(path);
    if (!bytes)
        return std::nullopt;
    // A file that stays damaged over several starts is kept once.
    const QStringList earlier = keptAsideCopies(path);
    if (!earlier.isEmpty()) {
        auto newest = readFileBytes(earlier.first());
        if (newest && *newest == *bytes)
            return earlier.first();
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmm"));
    const QString base = path + QStringLiteral(".unreadable-") + stamp;
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = base + QLatin1Char('-') + QString::number(n);
    if (!QFile::copy(path, candidate))
        return std::nullopt;
    return candidate;
}

} // namespace brc
