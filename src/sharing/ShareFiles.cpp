#include "ShareFiles.h"

#include "library/JsonFile.h"
#include "library/JsonParser.h"
#include "library/JsonText.h"
#include "library/TextOrder.h"
#include "library/VolumeMap.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <signal.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <system_error>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace brc {

namespace {

// How much older than its tags file a stamps file may be and still be the same write's.
constexpr double staleStampsSeconds = 60;

QString joined(const QString& root, const QString& relative)
{
    return root + QLatin1Char('/') + relative;
}

QStringList sortedEntries(const QString& folder, QDir::Filters filters, bool* listed = nullptr)
{
    const QDir dir(folder);
    const bool ok = dir.exists();
    if (listed)
        *listed = ok;
    if (!ok)
        return {};
    QStringList names =
        dir.entryList(filters | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(names.begin(), names.end(), codePointLess);
    return names;
}

QStringList tagsFilesIn(const QString& folder, bool* listed = nullptr)
{
    QStringList files;
    for (const QString& name : sortedEntries(folder, QDir::Files, listed))
        if (share::isTagsFileName(name))
            files.append(name);
    return files;
}

double modifiedSeconds(const QFileInfo& info)
{
    const QDateTime time = info.lastModified();
    return time.isValid() ? double(time.toMSecsSinceEpoch()) / 1000.0 : 0;
}

// What an entry of a folder on a share is, itself: a symbolic link is not followed.
struct ShareEntry {
    enum class Kind { missing, regular, symlink, other } kind = Kind::missing;
    double modified = 0; // seconds since 1970
    qint64 size = 0;
    ShareMarks::FileMark mark() const { return {modified, size}; }
};

ShareEntry shareEntry(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    const ShareEntry::Kind kind = S_ISREG(info.st_mode)   ? ShareEntry::Kind::regular
                                  : S_ISLNK(info.st_mode) ? ShareEntry::Kind::symlink
                                                          : ShareEntry::Kind::other;
    // In milliseconds, as the marks taken through QFileInfo were.
    const qint64 msecs = qint64(info.st_mtim.tv_sec) * 1000 + qint64(info.st_mtim.tv_nsec / 1'000'000);
    return {kind, double(msecs) / 1000.0, qint64(info.st_size)};
}

// Why a file on a share that is not a regular file is passed over.
QString notRegularText(ShareEntry::Kind kind)
{
    return kind == ShareEntry::Kind::symlink
               ? QStringLiteral("it is a symbolic link")
               : QStringLiteral("it is not a regular file (a FIFO, socket or device)");
}

// The bytes of a regular file on a share, at most `cap`, or why not (empty when it is missing).
// Anyone can put anything on a share: a symbolic link is not followed, and a FIFO, socket or
// device is never waited on nor opened.
std::expected<QByteArray, QString> readShareFile(const QString& path, qint64 cap)
{
    const QByteArray name = QFile::encodeName(path);
    const ShareEntry entry = shareEntry(path);
    if (entry.kind == ShareEntry::Kind::missing)
        return std::unexpected(QString());
    if (entry.kind != ShareEntry::Kind::regular)
        return std::unexpected(notRegularText(entry.kind));
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno == ENOENT   ? QString()
                               : errno == ELOOP ? notRegularText(ShareEntry::Kind::symlink)
                                                : QStringLiteral("it could not be read"));
    struct stat info {};
    QByteArray bytes;
    QString problem;
    if (::fstat(fd, &info) != 0) {
        problem = QStringLiteral("it could not be read");
    } else if (!S_ISREG(info.st_mode)) {
        problem = notRegularText(ShareEntry::Kind::other); // replaced since it was looked at
    } else if (qint64(info.st_size) > cap) {
        problem = QStringLiteral("it is larger than %1 MB").arg(cap >> 20);
    } else {
        bytes.resize(qsizetype(info.st_size));
        qsizetype got = 0;
        for (;;) {
            if (got == bytes.size())
                bytes.resize(std::min<qsizetype>(qsizetype(cap) + 1, got + 65536));
            if (got == bytes.size())
                break; // past the cap: it grew while it was read
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                problem = QStringLiteral("it could not be read");
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        bytes.truncate(got);
        if (problem.isEmpty() && qint64(got) > cap)
            problem = QStringLiteral("it is larger than %1 MB").arg(cap >> 20);
    }
    ::close(fd);
    if (!problem.isEmpty())
        return std::unexpected(problem);
    return bytes;
}

// One file of another device: its members that are safe paths inside the share and keep within
// the bounds, or why it was skipped whole.
struct TagsFileRead {
    bool decoded = false;
    TagStore members;
    StampedStore stamped;           // the members of a stamps file
    std::optional<StampsPair> pair; // of a stamps file: the tags file it was written with
    int refused = 0;                // members that are not safe paths
    int unbounded = 0;              // members whose list breaks a bound
    int cleaned = 0;                // tags that had control characters taken out
    int untimely = 0;               // members of a stamps file stamped past latestStampAt
    QString problem;
};

// A file passed over unopened.
TagsFileRead notRegular(ShareEntry::Kind kind)
{
    TagsFileRead read;
    read.problem = notRegularText(kind);
    return read;
}

// The lists of a file, bounded while they are parsed: a list with more tags than a person sets,
// or with a tag longer than a person types, is left out before any of its text is made.
class BoundedParse {
public:
    explicit BoundedParse(TagsFileRead& read) : m_read(read) {}

    // False when the value is not a list of texts; `list` is none when a bound broke.
    bool tags(simdjson::dom::element value, const JsonText& text, std::optional<QStringList>& list)
    {
        simdjson::dom::array array;
        if (value.get(array) != simdjson::SUCCESS)
            return false;
        bool within = array.size() <= size_t(share::maxTagsPerVideo);
        QStringList tags;
        if (within)
            tags.reserve(qsizetype(array.size()));
        for (simdjson::dom::element element : array) {
            std::string_view utf8;
            if (element.get(utf8) != simdjson::SUCCESS)
                return false;
            // A UTF-8 character takes at most four bytes, and a UTF-16 unit at least one.
            within = within && utf8.size() <= size_t(4 * share::maxTagLength);
            if (!within)
                continue;
            QString tag = text.string(utf8);
            if (share::dropControlCharacters(tag))
                ++m_read.cleaned;
            within = tag.size() <= share::maxTagLength;
            tags.append(std::move(tag));
        }
        // Cleaning splits a tag at "," and ";": the count must hold for what a collect makes of it.
        const auto splits = [](const QString& tag) { return tag.contains(u',') || tag.contains(u';'); };
        within = within && (std::none_of(tags.cbegin(), tags.cend(), splits) ||
                            share::cleanTagList(tags).size() <= share::maxTagsPerVideo);
        if (within)
            list = std::move(tags);
        else
            ++m_read.unbounded;
        return true;
    }

    // A member left out for a bound its list does not show (a stamp's device name).
    void leftOut() { ++m_read.unbounded; }

private:
    TagsFileRead& m_read;
};

// The bytes of one file, or why not; none with `read.problem` set.
std::optional<QByteArray> fileBytes(const QString& path, qint64 size, TagsFileRead& read)
{
    if (size > share::maxTagsFileBytes) {
        read.problem = QStringLiteral("it is larger than %1 MB").arg(share::maxTagsFileBytes >> 20);
        return std::nullopt;
    }
    auto bytes = readShareFile(path, share::maxTagsFileBytes);
    if (!bytes) {
        read.problem = bytes.error();
        return std::nullopt;
    }
    return std::move(*bytes);
}

// The object of a file, or none with the problem noted.
std::optional<simdjson::dom::object> fileObject(simdjson::dom::parser& parser, const JsonText& text,
                                                const QString& kind, TagsFileRead& read, qsizetype maxEntries)
{
    simdjson::dom::object object;
    if (parser.parse(text.view().data(), text.view().size()).get(object) != simdjson::SUCCESS) {
        read.problem = QStringLiteral("it is not a %1 file (it does not decode)").arg(kind);
        return std::nullopt;
    }
    if (object.size() > size_t(maxEntries)) {
        read.problem = QStringLiteral("it names more than %1 videos")
                           .arg(QLocale(QLocale::English).toString(maxEntries));
        return std::nullopt;
    }
    return object;
}

// The tags file a stamps file names as its pair; none when it names none it can be held to.
std::optional<StampsPair> pairIn(simdjson::dom::element value)
{
    simdjson::dom::object pair;
    double bytes = 0;
    std::string_view sha256;
    if (value["pair"].get(pair) != simdjson::SUCCESS || pair["bytes"].get(bytes) != simdjson::SUCCESS ||
        !std::isfinite(bytes) || bytes < 0 || bytes > double(share::maxTagsFileBytes) ||
        pair["sha256"].get(sha256) != simdjson::SUCCESS || sha256.size() != 64)
        return std::nullopt;
    return StampsPair{qint64(bytes), QString::fromLatin1(sha256.data(), qsizetype(sha256.size()))};
}

// Whether the tags file at `path` is the one the pair names: its size first, then its bytes.
bool isPairOf(const StampsPair& pair, const QString& path, qint64 size)
{
    if (pair.bytes != size)
        return false;
    TagsFileRead ignored;
    const std::optional<QByteArray> bytes = fileBytes(path, size, ignored);
    return bytes && stampsPairOf(*bytes) == pair;
}

// What reading a tags file and a stamps file share: the bytes within the size cap, one object
// naming no more videos than `maxEntries`, then each member's value read by `entry`, which sets
// `kept` to what the member holds, or leaves it none when the value breaks a bound. A value
// `entry` cannot read skips the whole file; a member that is not a safe path is counted and left
// out. The members end up in `read.*into`.
template <class Store, class Entry>
TagsFileRead readMembers(const QString& path, qint64 size, const QString& kind, qsizetype maxEntries,
                         Store TagsFileRead::*into, Entry entry)
{
    TagsFileRead read;
    const std::optional<QByteArray> bytes = fileBytes(path, size, read);
    if (!bytes)
        return read;
    const JsonText text(*bytes);
    simdjson::dom::parser own;
    simdjson::dom::parser& parser = parserFor(text.view().size(), own);
    const std::optional<simdjson::dom::object> object = fileObject(parser, text, kind, read, maxEntries);
    if (!object)
        return read;
    BoundedParse bounded(read);
    Store members;
    members.reserve(qsizetype(object->size()));
    for (auto [key, value] : *object) {
        if constexpr (std::is_same_v<Store, StampedStore>)
            if (key == std::string_view(stampsPairMember)) {
                read.pair = pairIn(value);
                continue;
            }
        std::optional<typename Store::mapped_type> kept;
        if (!entry(value, text, bounded, kept)) {
            read = TagsFileRead{};
            read.problem = QStringLiteral("it is not a %1 file (it does not decode)").arg(kind);
            return read;
        }
        QString member = text.string(key);
        if (!share::isSafeMemberPath(member))
            ++read.refused;
        else if (kept)
            members.insert(std::move(member), std::move(*kept));
    }
    read.decoded = true;
    read.*into = std::move(members);
    return read;
}

TagsFileRead readTagsFile(const QString& path, qint64 size, qsizetype maxEntries = share::maxEntriesPerFile)
{
    return readMembers(path, size, QStringLiteral("tags"), maxEntries, &TagsFileRead::members,
                       [](simdjson::dom::element value, const JsonText& text, BoundedParse& bounded,
                          std::optional<QStringList>& kept) { return bounded.tags(value, text, kept); });
}

TagsFileRead readStampsFile(const QString& path, qint64 size, qsizetype maxEntries)
{
    int untimely = 0;
    // One member more than the lists: the pair.
    TagsFileRead read = readMembers(
        path, size, QStringLiteral("stamps"), maxEntries + 1, &TagsFileRead::stamped,
        [&](simdjson::dom::element value, const JsonText& text, BoundedParse& bounded,
            std::optional<StampedList>& kept) {
            simdjson::dom::object entry;
            double at = 0;
            std::string_view by;
            simdjson::dom::element list;
            std::optional<QStringList> tags;
            if (value.get(entry) != simdjson::SUCCESS || entry["at"].get(at) != simdjson::SUCCESS ||
                !std::isfinite(at) || entry["by"].get(by) != simdjson::SUCCESS ||
                entry["tags"].get(list) != simdjson::SUCCESS || !bounded.tags(list, text, tags))
                return false;
            if (tags && at > latestStampAt) {
                ++untimely;
                return true;
            }
            if (tags && by.size() > size_t(4 * share::maxTagLength))
                bounded.leftOut();
            else if (tags)
                kept = StampedList{std::move(*tags), {at, text.string(by)}};
            return true;
        });
    if (read.decoded)
        read.untimely = untimely;
    return read;
}

// A folder is a profile's when its file names it, in any letter case: a person who typed the name
// otherwise on another device still shares it.
bool sameProfileName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The notes of one file read, naming it by share, path inside the share and the device it is of;
// one line per file.
void noteRead(QStringList& notes, const QString& share, const QString& relativeFile, const TagsFileRead& read)
{
    const QString fileName = relativeFile.section(QLatin1Char('/'), -1);
    const QString device =
        fileName.section(QLatin1Char('-'), 1).chopped(qsizetype(strlen(share::tagsFileSuffix)));
    const QString where = share + QStringLiteral(": ") + relativeFile + QStringLiteral(" (device ") + device +
                          QStringLiteral(")");
    if (!read.problem.isEmpty()) {
        notes.append(where + QStringLiteral(" was skipped — ") + read.problem);
        return;
    }
    QStringList parts;
    if (read.refused > 0)
        parts.append(read.refused == 1
                         ? QStringLiteral("1 entry names no video inside the share and was left out")
                         : QStringLiteral("%1 entries name no video inside the share and were left out")
                               .arg(read.refused));
    if (read.unbounded > 0)
        parts.append((read.unbounded == 1 ? QStringLiteral("1 video has")
                                          : QStringLiteral("%1 videos have").arg(read.unbounded)) +
                     QStringLiteral(" a tag longer than %1 characters or more than %2 tags and %3 left out")
                         .arg(share::maxTagLength)
                         .arg(QLocale(QLocale::English).toString(share::maxTagsPerVideo))
                         .arg(read.unbounded == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    if (read.untimely > 0)
        parts.append((read.untimely == 1 ? QStringLiteral("1 video is stamped")
                                         : QStringLiteral("%1 videos are stamped").arg(read.untimely)) +
                     QStringLiteral(" after the year 3000 and %1 left out")
                         .arg(read.untimely == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    if (!parts.isEmpty())
        notes.append(where + QStringLiteral(": ") + parts.join(QStringLiteral("; ")));
    if (read.cleaned > 0)
        notes.append(where + QStringLiteral(": control characters were taken out of %1 %2")
                                 .arg(read.cleaned)
                                 .arg(read.cleaned == 1 ? QStringLiteral("tag") : QStringLiteral("tags")));
}

// What this device's previous file on a share named: its members that are safe paths, those that
// had tags and those that had none. Only the names are made into strings; the tags are only looked
// at. A file that is too large or does not decode names nothing.
struct PreviousFile {
    QList<QString> members;
    QList<QString> removals;
    bool holds() const { return !members.isEmpty(); }
};

PreviousFile readPreviousFile(const QString& path, qint64 size)
{
    if (size > share::maxTagsFileBytes)
        return {};
    auto bytes = readShareFile(path, share::maxTagsFileBytes);
    if (!bytes)
        return {};
    simdjson::dom::parser own;
    simdjson::dom::parser& parser = parserFor(size_t(bytes->size()), own);
    simdjson::dom::object object;
    if (parser.parse(bytes->constData(), size_t(bytes->size())).get(object) != simdjson::SUCCESS)
        return {};
    PreviousFile previous;
    previous.members.reserve(qsizetype(object.size()));
    for (auto [key, value] : object) {
        simdjson::dom::array array;
        if (value.get(array) != simdjson::SUCCESS)
            return {};
        for (simdjson::dom::element element : array)
            if (!element.is_string())
                return {};
        QString member = textFromUtf8(key);
        if (share::isSafeMemberPath(member))
            (array.size() > 0 ? previous.members : previous.removals).append(std::move(member));
    }
    return previous;
}

bool holdsTags(const TagStore& store)
{
    return std::any_of(store.cbegin(), store.cend(), [](const QStringList& tags) { return !tags.isEmpty(); });
}

int taggedCount(const TagStore& store)
{
    return int(
        std::count_if(store.cbegin(), store.cend(), [](const QStringList& tags) { return !tags.isEmpty(); }));
}

// Keeps the `count` lists of the file whose stamps are newest (a list without a stamp is the
// oldest); equal stamps are told apart by the key, so that every publish keeps the same ones.
void keepNewestLists(TagStore& file, const StampedStore& stamps, qsizetype count)
{
    std::vector<std::pair<double, QString>> order;
    order.reserve(size_t(file.size()));
    for (auto it = file.cbegin(); it != file.cend(); ++it) {
        const auto record = stamps.constFind(it.key());
        order.emplace_back(record == stamps.cend() ? 0.0 : record->stamp.at, it.key());
    }
    const auto newerFirst = [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : codePointLess(a.second, b.second);
    };
    std::nth_element(order.begin(), order.begin() + count, order.end(), newerFirst);
    for (auto it = order.begin() + count; it != order.end(); ++it)
        file.remove(it->second);
}

// The entries of a share's file in the order its two files list them (code point order of the
// path inside the share), each with its stamp: its record's, or the unknown one. A video whose list
// changed since it was stamped gets the stamp's list, and its key goes to `changedSince`. The
// entries point into `file` and `stamps`, which must stay as they are while the entries are used.
std::vector<StampedFileEntry> shareFileEntries(const TagStore& file, const StampedStore& stamps,
                                               qsizetype prefix, QStringList& changedSince)
{
    static const ListStamp unknown;
    std::vector<StampedFileEntry> entries;
    entries.reserve(size_t(file.size()));
    for (auto it = file.cbegin(); it != file.cend(); ++it) {
        const std::u16string_view path(reinterpret_cast<const char16_t*>(it.key().constData()) + prefix,
                                       size_t(it.key().size() - prefix));
        const auto record = stamps.constFind(it.key());
        if (record == stamps.cend()) {
            entries.push_back({path, &*it, &unknown});
            continue;
        }
        if (record->tags != *it)
            changedSince.append(it.key());
        entries.push_back({path, &record->tags, &record->stamp});
    }
    const auto less = [](const StampedFileEntry& a, const StampedFileEntry& b) {
        return codePointLessView(a.key, b.key);
    };
    // A large file is sorted in two halves at once, then merged.
    if (entries.size() < 20000) {
        std::sort(entries.begin(), entries.end(), less);
        return entries;
    }
    const auto middle = entries.begin() + std::ptrdiff_t(entries.size() / 2);
    std::future<void> firstHalf =
        std::async(std::launch::async, [&] { std::sort(entries.begin(), middle, less); });
    std::sort(middle, entries.end(), less);
    firstHalf.get();
    std::inplace_merge(entries.begin(), middle, entries.end(), less);
    return entries;
}

} // namespace

ShareVolumes presentVolumes(const MountTable& table)
{
    ShareVolumes volumes;
    QSet<QString> seen;
    for (const MountedVolume& volume : table.volumes()) {
        if (seen.contains(volume.name))
            continue;
        seen.insert(volume.name);
        if (QFileInfo(volume.mountPoint).isDir())
            volumes.append({volume.name, volume.mountPoint, volume.network});
    }
    std::sort(volumes.begin(), volumes.end(),
              [](const ShareVolume& a, const ShareVolume& b) { return codePointLess(a.name, b.name); });
    return volumes;
}

ShareVolumes networkVolumes(const ShareVolumes& volumes)
{
    ShareVolumes network;
    for (const ShareVolume& volume : volumes)
        if (volume.network)
            network.append(volume);
    return network;
}

QStringList volumeNames(const ShareVolumes& volumes)
{
    QStringList names;
    for (const ShareVolume& volume : volumes)
        names.append(volume.name);
    return names;
}

QString shareRoot(const ShareVolumes& volumes, const QString& share)
{
    for (const ShareVolume& volume : volumes)
        if (volume.name == share)
            return volume.root;
    return QStringLiteral("/Volumes/") + share;
}

// ---- publishing

std::optional<TagStore> WrittenShareFiles::unchanged(const QString& path,
                                                     const ShareMarks::FileMark& now) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_files.constFind(path);
    if (found == m_files.cend() || found->first != now)
        return std::nullopt;
    return found->second;
}

void WrittenShareFiles::remember(const QString& path, const ShareMarks::FileMark& mark, const TagStore& file)
{
    QMutexLocker lock(&m_mutex);
    m_files.insert(path, {mark, file});
}

ShareWrite writeShareTagsNow(const QHash<QString, TagStore>& byShare, const QString& relativePath,
                             const QSet<QString>& revisit, const ShareVolumes& volumes,
                             WrittenShareFiles* written, const StampedStore& stamps, const QString& profile,
                             qsizetype maxEntries)
{
    // The videos of each share whose path inside it is safe; the stores are taken as they are
    // unless a key must be left out.
    QHash<QString, TagStore> grouping;
    for (auto group = byShare.cbegin(); group != byShare.cend(); ++group) {
        const qsizetype prefix = group.key().size() + 1;
        auto fits = [&](const QString& key) {
            return key.size() > prefix && key.startsWith(group.key()) && key[prefix - 1] == u'/' &&
                   share::isSafeMemberPath(QStringView(key).sliced(prefix));
        };
        // Read through first: writing to the shared store would copy all of it, which only a
        // key to leave out needs.
        const TagStore& given = group.value();
        const bool allFit = std::all_of(given.keyBegin(), given.keyEnd(), fits);
        TagStore store = given;
        if (!allFit)
            store.removeIf([&](const TagStore::iterator& it) { return !fits(it.key()); });
        if (!store.isEmpty())
            grouping.insert(group.key(), store);
    }

    // Shares that no tagged video names any more, where this device's file may still name some.
    QSet<QString> candidates = revisit;
    for (const ShareVolume& volume : volumes)
        if (!grouping.contains(volume.name) && QFileInfo::exists(joined(volume.root, relativePath)))
            candidates.insert(volume.name);
    // Shares where videos had their tags taken off here, which the other devices must learn of;
    // only those that are there, so that a share gone for good is not noted at every publish.
    QSet<QString> present;
    for (const ShareVolume& volume : volumes)
        present.insert(volume.name);
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it)
        if (it->tags.isEmpty())
            if (const qsizetype slash = it.key().indexOf(u'/'); slash > 0) {
                const QString share = it.key().first(slash);
                if (present.contains(share))
                    candidates.insert(share);
            }
    const QString stampsRelative =
        relativePath.first(relativePath.lastIndexOf(u'/') + 1) +
        share::stampsFileFor(relativePath.sliced(relativePath.lastIndexOf(u'/') + 1));
    QStringList shares = grouping.keys();
    for (const QString& share : std::as_const(candidates))
        if (!grouping.contains(share))
            shares.append(share);
    std::sort(shares.begin(), shares.end(), codePointLess);

    ShareWrite out;
    for (const QString& share : std::as_const(shares)) {
        const QString root = shareRoot(volumes, share);
        if (!QFileInfo(root).isDir()) {
            out.result.notes.append({share, QStringLiteral("not mounted")});
            continue;
        }
        const QString target = joined(root, relativePath);
        const QString prefix = share + QLatin1Char('/');
        TagStore file = grouping.value(share); // by whole video key
        const QFileInfo previousInfo(target);
        bool previousHolds = false;
        // The removals the previous file told: a video it gave an empty list (by whole key).
        std::optional<TagStore> before;
        QSet<QString> previousRemovals;
        if (previousInfo.exists()) {
            const ShareMarks::FileMark mark{modifiedSeconds(previousInfo), previousInfo.size()};
            // A video the previous file gave a list and that has none now is written with an empty
            // one. An empty list of the previous file is not written again for its own sake: only
            // a removal kept here is, one that took off a list this device held.
            before = written ? written->unchanged(target, mark) : std::nullopt;
            if (before) {
                previousHolds = holdsTags(*before);
                // The very store written last time (nothing changed since) names no video this one lacks.
                if (!before->isSharedWith(file))
                    for (auto it = before->cbegin(); it != before->cend(); ++it)
                        if (!it->isEmpty() && !file.contains(it.key()))
                            file.insert(it.key(), QStringList());
            } else {
                const PreviousFile previous = readPreviousFile(target, previousInfo.size());
                previousHolds = previous.holds();
                for (const QString& member : previous.members) {
                    const QString key = prefix + member;
                    if (!file.contains(key))
                        file.insert(key, QStringList());
                }
                for (const QString& member : previous.removals)
                    previousRemovals.insert(prefix + member);
            }
        }
        const auto toldBefore = [&](const QString& key) {
            if (!before)
                return previousRemovals.contains(key);
            const auto found = before->constFind(key);
            return found != before->cend() && found->isEmpty();
        };
        // The removals kept here are written; a share is written for them when the previous file
        // does not tell them yet.
        bool removalsUntold = false;
        for (auto it = stamps.cbegin(); it != stamps.cend(); ++it)
            if (it->tags.isEmpty() && it.key().startsWith(prefix) && !file.contains(it.key()) &&
                share::isSafeMemberPath(QStringView(it.key()).sliced(prefix.size()))) {
                file.insert(it.key(), QStringList());
                removalsUntold = removalsUntold || !toldBefore(it.key());
            }
        if (!grouping.contains(share) && !previousHolds && !removalsUntold) {
            out.holding.insert(share, false); // nothing to take back there
            continue;
        }
        if (!profile.isEmpty()) {
            const QString folder = relativePath.first(relativePath.lastIndexOf(u'/'));
            if (const std::optional<QString> passedOver =
                    passedOverText(claimProfileFolder(joined(root, folder), profile), folder, profile)) {
                out.result.notes.append({share, QStringLiteral("not written — ") + *passedOver});
                continue;
            }
        }
        // A file naming more videos than any device reads would be skipped whole everywhere, this
        // device's newest edits with it: the lists changed last go out, the rest wait until the
        // file has room, and this device is told.
        if (file.size() > maxEntries) {
            out.leftOut.append({share, file.size() - maxEntries});
            keepNewestLists(file, stamps, maxEntries);
        }
        // Each list with its stamp. A list changed again since the grouping was taken is written as
        // the stamp knows it, so that a list never travels with the stamp of another.
        QStringList changedSince;
        const std::vector<StampedFileEntry> entries =
            shareFileEntries(file, stamps, prefix.size(), changedSince);
        std::vector<TagFileEntry> tagEntries;
        tagEntries.reserve(entries.size());
        for (const StampedFileEntry& entry : entries)
            tagEntries.push_back({entry.key, entry.tags});
        // The tags file is made first and named by the stamps file, so that a reader pairs the two
        // files of this write exactly, whatever the files' times say; it lands after the stamps.
        // The stamps file's entries do not depend on the tags file, only the pair in front of them
        // does: they are encoded on a second thread while the tags file is made.
        std::future<std::optional<QByteArray>> stampsMembers =
            std::async(std::launch::async, [&entries] { return encodeStampedEntryMembers(entries); });
        StampsPairDigest digest;
        std::expected<StagedFileWrite, QString> tagsWrite =
            StagedFileWrite::stage(target, [&](const ByteSink& sink) {
                return encodeTagFileTo(tagEntries, [&](const char* data, size_t size) {
                    digest.add(data, size);
                    return sink(data, size);
                });
            });
        if (!tagsWrite) {
            out.result.notes.append({share, tagsWrite.error() + QStringLiteral(" — ") + target});
            continue;
        }
        // The tags file goes to the disk while the stamps file is written and flushed.
        std::future<std::optional<QString>> tagsFlushed =
            std::async(std::launch::async, [&tagsWrite] { return tagsWrite->flush(); });
        const QString stampsTarget = joined(root, stampsRelative);
        if (const std::optional<QString> failure =
                writeStampedFile(stampsTarget, stampsMembers.get(), digest.pair())) {
            out.result.notes.append({share, *failure + QStringLiteral(" — ") + stampsTarget});
            continue;
        }
        std::optional<QString> failure = tagsFlushed.get();
        if (!failure)
            failure = tagsWrite->commit();
        if (failure) {
            out.result.notes.append({share, *failure + QStringLiteral(" — ") + target});
            continue;
        }
        // What the files now hold, for the counts and the next publish.
        for (const QString& key : std::as_const(changedSince))
            file.insert(key, stamps.value(key).tags);
        removeOwnLeftovers(QFileInfo(target).path(),
                           {QFileInfo(target).fileName(), QFileInfo(stampsTarget).fileName()});
        if (written) {
            const QFileInfo now(target);
            written->remember(target, {modifiedSeconds(now), now.size()}, file);
        }
        out.result.written.append({share, taggedCount(file)});
        out.holding.insert(share, holdsTags(file));
        removeLegacyShareTags(root, relativePath);
    }
    return out;
}

QString leftOutOfShareText(const QString& share, qsizetype leftOut, qsizetype maxEntries)
{
    const QLocale english(QLocale::English);
    const QString which = leftOut == 1 ? QStringLiteral("the one changed longest ago was")
                                       : QStringLiteral("the ") + english.toString(leftOut) +
                                             QStringLiteral(" changed longest ago were");
    return QStringLiteral("%1: a share file may name at most %2 videos and this device's would name %3 "
                          "there; %4 left out of it.")
        .arg(share, english.toString(maxEntries), english.toString(maxEntries + leftOut), which);
}

void removeOwnLeftovers(const QString& folder, const QStringList& ownNames, bool onlyOfEndedProcesses)
{
    // The temporary siblings that writes of this device's files leave when the program is killed:
    // "<name>.<pid>.<8 hex>.tmp", or ".keep" for the old content of an overwrite in place, which the
    // write that has just landed makes needless. Another device's are never touched.
    static const QRegularExpression form(QStringLiteral("^(.+)\\.(\\d+)\\.[0-9A-F]{8}\\.(tmp|keep)$"));
    const QString ownPid = QString::number(::getpid());
    for (const QString& name : sortedEntries(folder, QDir::Files)) {
        const QRegularExpressionMatch match = form.match(name);
        if (!match.hasMatch() || !ownNames.contains(match.captured(1)) || match.captured(2) == ownPid)
            continue;
        if (onlyOfEndedProcesses && (::kill(pid_t(match.captured(2).toLongLong()), 0) == 0 || errno != ESRCH))
            continue;
        QFile::remove(joined(folder, name));
    }
}

void removeLegacyShareTags(const QString& root, const QString& relativePath)
{
    const QString legacy = joined(root, QLatin1String(share::hiddenFolderName) + QLatin1Char('/') +
                                            QLatin1String(share::legacyTagsFileName));
    if (QFileInfo::exists(legacy) && QFileInfo::exists(joined(root, relativePath)))
        QFile::remove(legacy);
}

// ---- collecting

CollectRead collectChangedShareTags(const QStringList& shares, const QString& profileFolder,
                                    const QSet<QString>& ownFiles, const ShareMarks::MergeMarks& marks,
                                    const ShareVolumes& volumes, const QString& profile, qsizetype maxEntries)
{
    CollectRead read;
    for (const QString& share : shares) {
        const QString folder = joined(shareRoot(volumes, share), profileFolder);
        bool listed = false;
        const QStringList files = tagsFilesIn(folder, &listed);
        if (!listed)
            continue; // not mounted, or never published to: nothing is known of it
        if (!profile.isEmpty())
            if (const std::optional<QString> passedOver =
                    passedOverText(profileNamedIn(folder), profileFolder, profile)) {
                read.notes.append(share + QStringLiteral(": ") + *passedOver);
                continue;
            }
        const bool mergedBefore = marks.contains(share);
        const ShareMarks::FileMarks known = marks.value(share);
        double newestKnown = 0;
        for (const ShareMarks::FileMark& mark : known)
            newestKnown = std::max(newestKnown, mark.modified);

        ShareMarks::FileMarks now;
        for (const QString& name : files) {
            if (ownFiles.contains(name))
                continue;
            const QString path = joined(folder, name);
            const ShareEntry entry = shareEntry(path);
            if (entry.kind == ShareEntry::Kind::missing)
                continue;
            if (entry.kind != ShareEntry::Kind::regular) {
                // Passed over without being opened, and told once: until it changes it is known.
                now.insert(name, entry.mark());
                const auto before = known.constFind(name);
                if (before == known.cend() || *before != entry.mark())
                    noteRead(read.notes, share, profileFolder + QLatin1Char('/') + name,
                             notRegular(entry.kind));
                continue;
            }
            const double modified = entry.modified;
            if (modified <= 0)
                continue;
            // The stamps file beside it tells the lists' stamps when it belongs to the same write as
            // the tags file. One that names the tags file it was written with is held to that; an
            // older one is taken unless it is older than the tags file by more than a write of
            // both takes: then a program that knows nothing of stamps wrote the tags file since.
            const QString stampsName = share::stampsFileFor(name);
            const QString stampsPath = joined(folder, stampsName);
            const ShareEntry stampsEntry = shareEntry(stampsPath);
            const bool stampsRegular = stampsEntry.kind == ShareEntry::Kind::regular;
            const double stampsModified = stampsRegular ? stampsEntry.modified : 0;
            const bool freshStamps = stampsModified > 0 && stampsModified + staleStampsSeconds >= modified;
            // Either file changing is news. A mark recorded before stamps files named their pair
            // (the stamps file's alone, or the tags file's) still counts as taken in.
            const ShareMarks::FileMark tagsMark = entry.mark();
            const ShareMarks::FileMark mark = stampsModified > 0
                                                  ? ShareMarks::FileMark{std::max(modified, stampsModified),
                                                                         entry.size + stampsEntry.size}
                                                  : tagsMark;
            const ShareMarks::FileMark earlierMark =
                freshStamps ? ShareMarks::FileMark{stampsModified, stampsEntry.size} : tagsMark;
            now.insert(name, mark);
            const auto before = known.constFind(name);
            if (before != known.cend() && (*before == mark || *before == earlierMark))
                continue; // taken in already, unchanged since
            if (stampsEntry.kind != ShareEntry::Kind::missing && !stampsRegular)
                noteRead(read.notes, share, profileFolder + QLatin1Char('/') + stampsName,
                         notRegular(stampsEntry.kind));
            if (stampsModified > 0) {
                const TagsFileRead file = readStampsFile(stampsPath, stampsEntry.size, maxEntries);
                const bool paired = file.decoded && file.pair;
                // Paired, a stamps file newer than the tags file beside it is from a write whose
                // tags file has not landed (or did not): its lists are that write's, whole.
                const bool viaStamps =
                    paired ? stampsModified >= modified || isPairOf(*file.pair, path, entry.size) : freshStamps;
                if (viaStamps) {
                    noteRead(read.notes, share, profileFolder + QLatin1Char('/') + stampsName, file);
                    if (!file.decoded)
                        continue;
                    read.newest = std::max(read.newest, stampsModified);
                    const QString device = share::deviceOfTagsFile(name);
                    const QString from = share + QStringLiteral(": ") + profileFolder + QLatin1Char('/') +
                                         stampsName + QStringLiteral(" (device ") + device + QLatin1Char(')');
                    for (auto it = file.stamped.cbegin(); it != file.stamped.cend(); ++it)
                        read.entries.append({share::videoKeyOnShare(share, it.key()),
                                             share::cleanTagList(it->tags), it->stamp, true, false, from,
                                             it->stamp.by == device});
                    continue;
                }
            }
            // A file met for the first time that is older than what was merged from this share
            // is not news: a device renamed its file, or the share showed it late.
            const bool fillOnly = !mergedBefore || (before == known.cend() && modified <= newestKnown);
            const ListStamp fileStamp{modified, share::deviceOfTagsFile(name)};
            const TagsFileRead file = readTagsFile(path, entry.size, maxEntries);
            noteRead(read.notes, share, profileFolder + QLatin1Char('/') + name, file);
            if (!file.decoded)
                continue;
            read.newest = std::max(read.newest, modified);
            for (auto it = file.members.cbegin(); it != file.members.cend(); ++it)
                read.entries.append({share::videoKeyOnShare(share, it.key()), share::cleanTagList(it.value()),
                                     fileStamp, false, fillOnly, QString(), false});
        }
        read.marks.insert(share, now);
    }
    return read;
}

StampReview reviewStamps(const QList<CollectedEntry>& entries,
                         const std::function<std::optional<double>(const QString& key)>& heldAt, double clock)
{
    StampReview review;
    // Only the videos with a stamp that asks for a look; they are few, and the others are not
    // gathered.
    QSet<QString> looked;
    for (const CollectedEntry& entry : entries)
        if (entry.stamped && (entry.stamp.at > latestLeadingStampAt ||
                              (entry.ownEdit && entry.stamp.at > clock + farAheadSeconds)))
            looked.insert(entry.key);
    if (looked.isEmpty())
        return review;
    QHash<QString, std::vector<qsizetype>> byVideo;
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entries[i].stamped && looked.contains(entries[i].key))
            byVideo[entries[i].key].push_back(i);
    QSet<qsizetype> toldAhead;
    for (auto video = byVideo.begin(); video != byVideo.end(); ++video) {
        std::vector<qsizetype>& order = *video;
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return entries[a].stamp.at < entries[b].stamp.at; });
        const std::optional<double> held = heldAt(video.key());
        // From the earliest stamp up, those of one time together: a stamp read in several files is
        // one edit carried on, not one following the other.
        std::optional<double> taken; // the latest stamp taken so far
        for (size_t first = 0, last = 0; first < order.size(); first = last) {
            const double at = entries[order[first]].stamp.at;
            while (last < order.size() && entries[order[last]].stamp.at == at)
                ++last;
            std::optional<double> before = held;
            if (taken && (!before || *taken > *before))
                before = taken;
            const bool follows = before && at - *before <= followUpSeconds;
            for (size_t k = first; k < last; ++k) {
                const qsizetype i = order[k];
                if (at > latestLeadingStampAt && !follows)
                    review.refused.insert(i);
                else if (entries[i].ownEdit && at > std::max(clock, before.value_or(clock)) + farAheadSeconds)
                    toldAhead.insert(i);
            }
            if (at <= latestLeadingStampAt || follows)
                taken = at;
        }
    }
    // One line per file and kind, in the order the files were read.
    QHash<QString, int> refusedIn;
    for (const qsizetype i : review.refused)
        ++refusedIn[entries[i].from];
    QSet<QString> toldRefused, toldFarAhead;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString& from = entries[i].from;
        if (refusedIn.contains(from) && !toldRefused.contains(from)) {
            toldRefused.insert(from);
            const int count = refusedIn.value(from);
            review.notes.append(from + QStringLiteral(": ") +
                                (count == 1 ? QStringLiteral("1 video is stamped")
                                            : QStringLiteral("%1 videos are stamped").arg(count)) +
                                QStringLiteral(" after the year 2900 without following an edit known here "
                                               "and %1 left out")
                                    .arg(count == 1 ? QStringLiteral("was") : QStringLiteral("were")));
        }
        if (toldAhead.contains(i) && !toldFarAhead.contains(from)) {
            toldFarAhead.insert(from);
            review.notes.append(from +
                                QStringLiteral(": it stamps edits more than a day ahead of this device's "
                                               "clock; an edit made here still replaces them"));
        }
    }
    return review;
}

std::optional<StampedStore> readOwnStamps(const ShareVolume& volume, const QString& relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(u'/');
    const QString folder = joined(volume.root, relativePath.first(std::max<qsizetype>(slash, 0)));
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    const QString path = joined(folder, share::stampsFileFor(relativePath.sliced(slash + 1)));
    const ShareEntry entry = shareEntry(path);
    StampedStore published;
    if (entry.kind != ShareEntry::Kind::regular)
        return published;
    const TagsFileRead file = readStampsFile(path, entry.size, share::maxEntriesPerFile);
    published.reserve(file.stamped.size());
    for (auto it = file.stamped.cbegin(); it != file.stamped.cend(); ++it)
        published.insert(share::videoKeyOnShare(volume.name, it.key()), *it);
    return published;
}

SharedTags readTagsOnShares(const QString& profileFolder, const ShareVolumes& volumes, const QString& profile)
{
    SharedTags shared;
    for (const ShareVolume& volume : volumes) {
        const QString folder = joined(volume.root, profileFolder);
        if (!profile.isEmpty())
            if (const std::optional<QString> passedOver =
                    passedOverText(profileNamedIn(folder), profileFolder, profile)) {
                shared.notes.append(volume.name + QStringLiteral(": ") + *passedOver);
                continue;
            }
        for (const QString& name : tagsFilesIn(folder)) {
            const QFileInfo info(joined(folder, name));
            const TagsFileRead file = readTagsFile(info.filePath(), info.size());
            noteRead(shared.notes, volume.name, profileFolder + QLatin1Char('/') + name, file);
            for (auto it = file.members.cbegin(); it != file.members.cend(); ++it)
                shared.tags.insert(share::videoKeyOnShare(volume.name, it.key()), it.value());
        }
    }
    return shared;
}

// ---- people, folders

QList<SharePerson> scanSharePeople(const QStringList& shares, const ShareVolumes& volumes)
{
    QStringList order = shares;
    std::sort(order.begin(), order.end(), codePointLess);
    order.erase(std::unique(order.begin(), order.end()), order.end());
    QHash<QString, SharePerson> people;
    for (const QString& share : std::as_const(order)) {
        const QString hidden = joined(shareRoot(volumes, share), QLatin1String(share::hiddenFolderName));
        for (const QString& name : sortedEntries(hidden, QDir::Dirs)) {
            if (name.startsWith(QLatin1Char('.')))
                continue;
            const QString folder = joined(hidden, name);
            const QStringList files = tagsFilesIn(folder);
            if (files.isEmpty())
                continue;
            SharePerson person = people.value(name, SharePerson{name, {}, 0, {}, 0});
            person.shares.append(share);
            for (const QString& file : files) {
                const QFileInfo info(joined(folder, file));
                ++person.devices;
                person.changed = std::max(person.changed, modifiedSeconds(info));
                const TagsFileRead read = readTagsFile(info.filePath(), info.size());
                for (auto it = read.members.cbegin(); it != read.members.cend(); ++it)
                    person.videos.insert(share::videoKeyOnShare(share, it.key()));
            }
            people.insert(name, person);
        }
    }
    QStringList names = people.keys();
    std::sort(names.begin(), names.end(), codePointLess);
    QList<SharePerson> sorted;
    for (const QString& name : std::as_const(names))
        sorted.append(people.value(name));
    return sorted;
}

QStringList createFoldersOnShares(const QString& folder, const ShareVolumes& volumes)
{
    QStringList made;
    for (const ShareVolume& volume : volumes) {
        const QString path = joined(volume.root, folder);
        if (QDir().mkpath(path) && QFileInfo(path).isDir())
            made.append(volume.name);
    }
    return made;
}

QStringList moveFolderOnShares(const QString& from, const QString& to, const ShareVolumes& volumes,
                               const QString& newName)
{
    QStringList moved;
    for (const ShareVolume& volume : volumes) {
        const QString source = joined(volume.root, from);
        const QString target = joined(volume.root, to);
        if (!QFileInfo(source).isDir() || QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        if (QDir().rename(source, target)) {
            moved.append(volume.name);
            // The folder keeps being the renamed profile's, not the old name's.
            const QString named = joined(target, QLatin1String(share::profileFileName));
            if (!newName.isEmpty() && QFileInfo(named).isFile())
                writeJSONAtomically(named, QJsonObject{{QStringLiteral("name"), newName}}, true);
        }
    }
    return moved;
}

// ---- whose a profile folder is

FolderClaim profileNamedIn(const QString& folder)
{
    const QString path = joined(folder, QLatin1String(share::profileFileName));
    // No name a person gives comes near this; anything larger is not a profile file.
    const auto bytes = readShareFile(path, 64 * 1024);
    if (!bytes) {
        if (bytes.error().isEmpty())
            return std::nullopt;
        return std::unexpected(bytes.error());
    }
    // Another device wrote it: read as strictly as every other file of the program. Whatever it
    // was meant to say, it is a claim: a folder whose claim is unreadable is not taken for free.
    const std::optional<QJsonValue> json = parseJSON(*bytes);
    if (!json)
        return std::unexpected(QStringLiteral("it does not decode"));
    const QJsonValue name = json->toObject().value(QStringLiteral("name"));
    if (!name.isString())
        return std::unexpected(QStringLiteral("it names no profile"));
    return name.toString();
}

FolderClaim claimProfileFolder(const QString& folder, const QString& profile)
{
    const FolderClaim claim = profileNamedIn(folder);
    if (!claim || *claim)
        return claim;
    QDir().mkpath(folder);
    // Made only when absent: of two devices claiming at once, the first keeps the folder.
    const QString path = joined(folder, QLatin1String(share::profileFileName));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return profileNamedIn(folder);
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("name"), profile}}).toJson();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // Left half written, it would keep every profile out of the folder, this one too.
        file.remove();
        return std::nullopt;
    }
    return profile;
}

std::optional<QString> passedOverText(const FolderClaim& claim, const QString& profileFolder,
                                      const QString& profile)
{
    if (!claim)
        return QStringLiteral("the folder %1 is claimed by a profile file that cannot be read (%2); nothing "
                              "is taken in from it or published into it until that file can be read")
            .arg(profileFolder, claim.error());
    if (*claim && !sameProfileName(**claim, profile))
        return foreignFolderText(profileFolder, **claim, profile);
    return std::nullopt;
}

QString foreignFolderText(const QString& profileFolder, const QString& owner, const QString& profile)
{
    return QStringLiteral("the folder %1 belongs to the profile “%2”, not to “%3”; rename one of the two "
                          "profiles to share both")
        .arg(profileFolder, owner, profile);
}

FolderRemoval removeFolderOnShares(const QString& folder, const ShareVolumes& volumes)
{
    FolderRemoval outcome;
    for (const ShareVolume& volume : volumes) {
        const std::filesystem::path path(QFile::encodeName(joined(volume.root, folder)).toStdString());
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            continue;
        std::filesystem::remove_all(path, error);
        if (error)
            outcome.refusals.append({volume.name, QString::fromStdString(error.message())});
        else
            outcome.removed.append(volume.name);
    }
    return outcome;
}

void clearOwnLeftoversOnShares(const QStringList& ownNames, const ShareVolumes& volumes)
{
    for (const ShareVolume& volume : volumes) {
        const QString hidden = joined(volume.root, QLatin1String(share::hiddenFolderName));
        // Links are not followed: a folder another device made may point anywhere.
        for (const QString& profile : sortedEntries(hidden, QDir::Dirs | QDir::NoSymLinks))
            if (!profile.startsWith(QLatin1Char('.')))
                removeOwnLeftovers(joined(hidden, profile), ownNames, true);
    }
}

QStringList renameDeviceFiles(const QString& from, const QString& to, const ShareVolumes& volumes)
{
    QStringList moved;
    if (from == to)
        return moved;
    for (const ShareVolume& volume : volumes) {
        const QString hidden = joined(volume.root, QLatin1String(share::hiddenFolderName));
        for (const QString& profile : sortedEntries(hidden, QDir::Dirs)) {
            if (profile.startsWith(QLatin1Char('.')))
                continue;
            const QString folder = joined(hidden, profile);
            const QString source = joined(folder, from);
            const QString target = joined(folder, to);
            if (!QFileInfo(source).isFile() || QFileInfo::exists(target))
                continue;
            // The stamps go first: a tags file under the new name is never read without them.
            const QString stampsSource = joined(folder, share::stampsFileFor(from));
            const QString stampsTarget = joined(folder, share::stampsFileFor(to));
            if (QFileInfo(stampsSource).isFile() && !QFileInfo::exists(stampsTarget))
                QFile::rename(stampsSource, stampsTarget);
            if (QFile::rename(source, target))
                moved.append(volume.name + QLatin1Char('/') + profile);
        }
    }
    return moved;
}

} // namespace brc
