#include "VideoFolderListing.h"

#include "library/FileNameBytes.h"
#include "library/Support.h"
#include "library/TextFormat.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brc {

namespace detail {
// Opens a folder for the walk; tests put one in its place that stalls like a hung share.
DIR* (*openFolderCall)(const char*) = ::opendir;
} // namespace detail

namespace {

// Video extensions packed into one integer each (up to 8 ASCII bytes, zero-padded), so that the
// test for every one of a folder's files is a few integer compares instead of a QString and a
// hash lookup. Extensions that do not fit are left to isVideoPath.
struct PackedExtensions {
    std::vector<std::uint64_t> packed;
    bool allPacked = true;

    PackedExtensions()
    {
        for (const QString& extension : videoExtensions()) {
            const QByteArray bytes = extension.toUtf8();
            std::uint64_t value = 0;
            if (bytes.size() <= 8 && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c > 0; })) {
                std::memcpy(&value, bytes.constData(), size_t(bytes.size()));
                packed.push_back(value);
            } else {
                allPacked = false;
            }
        }
    }
};

bool isVideoName(const char* name, size_t length)
{
    static const PackedExtensions table;
    const void* dot = memrchr(name, '.', length);
    if (!dot)
        return false;
    const char* extension = static_cast<const char*>(dot) + 1;
    const size_t extensionLength = size_t(name + length - extension);
    if (extensionLength == 0)
        return false;
    const bool ascii = std::all_of(extension, extension + extensionLength,
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii || (extensionLength > 8 && !table.allPacked)) {
        // Rare: let the one shared rule decide how such an extension lower-cases.
        return isVideoPath(QFile::decodeName(QByteArray(name, qsizetype(length))));
    }
    if (extensionLength > 8)
        return false;
    char lowered[8] = {};
    for (size_t i = 0; i < extensionLength; ++i) {
        const char c = extension[i];
        lowered[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    std::uint64_t value;
    std::memcpy(&value, lowered, 8);
    return std::find(table.packed.begin(), table.packed.end(), value) != table.packed.end();
}

// Walks the tree below `root` with readdir: the file type comes
// with each entry, so only file systems that leave it out cost a stat. Names beginning with "."
// are hidden: such files are skipped and such folders not entered. Symbolic links are never
// followed; a link is judged by its own name, like any file. Unreadable folders are passed over.
//
// `onVideo` gets the relative folder (empty or ending in "/") and the name of every video. With
// `ordered`, the walk is depth-first in code-point order of the names (a folder's videos, then
// its subfolders), so listings that compare equal come out in the same order on every run.
template <class OnVideo>
void walkVideos(const QString& root, const std::atomic<bool>* cancel, bool ordered, OnVideo onVideo)
{
    std::string prefix = encodeFileName(root).toStdString();
    if (prefix.empty())
        return;
    if (prefix.back() != '/')
        prefix.push_back('/');

    std::vector<std::string> pending{std::string()};
    std::vector<std::string> subfolders;
    std::vector<std::string> videos;
    std::string folderPath;
    while (!pending.empty()) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return;
        const std::string relative = std::move(pending.back());
        pending.pop_back();
        folderPath.assign(prefix).append(relative);
        DIR* dir = detail::openFolderCall(folderPath.c_str());
        if (!dir)
            continue;
        const int fd = dirfd(dir);
        subfolders.clear();
        videos.clear();
        while (const dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.')
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat info;
                // An entry whose type cannot be read counts as a file.
                type = fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) ? DT_DIR
                                                                                                   : DT_REG;
            }
            const size_t length = std::strlen(name);
            if (type == DT_DIR)
                subfolders.emplace_back(name, length);
            else if (isVideoName(name, length)) {
                if (ordered)
                    videos.emplace_back(name, length);
                else
                    onVideo(relative, std::string_view(name, length));
            }
        }
        closedir(dir);

        if (ordered) {
            std::sort(videos.begin(), videos.end());
            for (const std::string& name : videos)
                onVideo(relative, std::string_view(name));
            // Pushed last-first so that the first subfolder is walked next.
            std::sort(subfolders.begin(), subfolders.end(), std::greater<>());
        }
        for (std::string& name : subfolders)
            pending.push_back(relative + name + '/');
    }
}

// The indexes of the paths in the natural order of their text after `skip` characters, equal
// keys in their given order. Each key is computed once, as a sort compares each path about
// log2(n) times. Keys and comparisons are most of a listing's work, so a large listing is cut
// into runs that get their keys and are sorted on threads of their own, then merged.
std::vector<std::uint32_t> naturalOrderOf(const std::vector<QString>& paths, qsizetype skip)
{
    const size_t count = paths.size();
    std::vector<NaturalKey> keys(count);
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    const auto less = [&](std::uint32_t a, std::uint32_t b) { return naturalOrder(keys[a], keys[b]); };
    const auto sortRun = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            keys[i] =
                naturalSortKey(QString::fromRawData(paths[i].constData() + skip, paths[i].size() - skip));
        std::stable_sort(order.begin() + qsizetype(begin), order.begin() + qsizetype(end), less);
    };

    constexpr size_t pathsPerThread = 2048;
    const size_t threads = std::clamp<size_t>(count / pathsPerThread, 1,
                                              std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8));
    std::vector<size_t> bounds;
    for (size_t t = 0; t < threads; ++t)
        bounds.push_back(count * t / threads);
    bounds.push_back(count);
    {
        std::vector<std::jthread> workers;
        for (size_t run = 1; run < threads; ++run)
            workers.emplace_back(sortRun, bounds[run], bounds[run + 1]);
        sortRun(bounds[0], bounds[1]);
    }
    // Neighbouring runs are merged until one is left; a stable merge keeps the earlier run's
    // paths first among equals.
    while (bounds.size() > 2) {
        std::vector<size_t> merged{0};
        size_t i = 0;
        for (; i + 2 < bounds.size(); i += 2) {
            std::inplace_merge(order.begin() + qsizetype(bounds[i]), order.begin() + qsizetype(bounds[i + 1]),
                               order.begin() + qsizetype(bounds[i + 2]), less);
            merged.push_back(bounds[i + 2]);
        }
        if (i + 1 < bounds.size())
            merged.push_back(bounds.back());
        bounds = std::move(merged);
    }
    return order;
}

} // namespace

QStringList listVideos(const QString& folder, const std::atomic<bool>* cancel)
{
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    const QByteArray encodedPrefix = encodeFileName(prefix);
    std::vector<QString> paths;
    QByteArray buffer = encodedPrefix;
    walkVideos(folder, cancel, true, [&](const std::string& relative, std::string_view name) {
        buffer.truncate(encodedPrefix.size());
        buffer.append(relative.data(), qsizetype(relative.size()))
            .append(name.data(), qsizetype(name.size()));
        // Names that are not UTF-8 keep their bytes, so the file can still be opened.
        QString path = decodeFileName(buffer);
        // Every path must begin with the folder exactly as given; decoding the whole path at once
        // is cheaper and gives that for every folder name that survives encoding.
        if (!path.startsWith(prefix))
            path = prefix + decodeFileName(QByteArrayView(buffer).sliced(encodedPrefix.size()));
        paths.push_back(std::move(path));
    });

    QStringList listing;
    listing.reserve(qsizetype(paths.size()));
    if (cancel && cancel->load(std::memory_order_relaxed)) {
        // The caller drops a cancelled listing: not worth ordering.
        for (QString& path : paths)
            listing.append(std::move(path));
        return listing;
    }

    for (std::uint32_t index : naturalOrderOf(paths, prefix.size()))
        listing.append(std::move(paths[index]));
    return listing;
}

int countVideos(const QString& folder)
{
    int count = 0;
    walkVideos(folder, nullptr, false, [&](const std::string&, std::string_view) { ++count; });
    return count;
}

std::optional<QString> whyNotOpenable(const QString& path)
{
    const QByteArray encoded = encodeFileName(path);
    const QString named = QStringLiteral("“") + path + QStringLiteral("”");
    const auto because = [&](int error) { return QString::fromLocal8Bit(std::strerror(error)).toLower(); };
    struct stat info;
    if (::stat(encoded.constData(), &info) != 0) {
        const int error = errno;
        struct stat link;
        if (error == ELOOP)
            return named + QStringLiteral(" is a symbolic link that leads round in a loop.");
        if ((error == ENOENT || error == ENOTDIR) && ::lstat(encoded.constData(), &link) == 0)
            return named + QStringLiteral(" is a symbolic link to something that does not exist.");
        if (error == ENOENT || error == ENOTDIR)
            return named + QStringLiteral(" does not exist.");
        return named + QStringLiteral(" cannot be opened: ") + because(error) + QLatin1Char('.');
    }
    if (S_ISDIR(info.st_mode)) {
        if (::access(encoded.constData(), R_OK | X_OK) != 0)
            return named + QStringLiteral(" is a folder that cannot be read: ") + because(errno) +
                   QLatin1Char('.');
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode))
        return named + (S_ISFIFO(info.st_mode) ? QStringLiteral(" is a named pipe, not a video file.")
                                               : QStringLiteral(" is neither a file nor a folder."));
    if (::access(encoded.constData(), R_OK) != 0)
        return named + QStringLiteral(" cannot be read: ") + because(errno) + QLatin1Char('.');
    return std::nullopt;
}

} // namespace brc
