#include "ShareFiles.h"

#include "library/JsonFile.h"
#include "library/JsonText.h"
#include "library/TextOrder.h"
#include "library/VolumeMap.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <simdjson.h>
#include <system_error>

namespace brc {

namespace {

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

// One tags file: its members that are safe paths inside the share, or why it was skipped.
struct TagsFileRead {
    bool decoded = false;
    TagStore members;
    int refused = 0;
    QString problem;
};

TagsFileRead readTagsFile(const QString& path, qint64 size)
{
    TagsFileRead read;
    if (size > share::maxTagsFileBytes) {
        read.problem = QStringLiteral("it is larger than %1 MB").arg(share::maxTagsFileBytes >> 20);
        return read;
    }
    auto bytes = readFileBytes(path);
    if (!bytes) {
        if (bytes.error() != ReadProblem::missing)
            read.problem = QStringLiteral("it could not be read");
        return read;
    }
    std::optional<TagStore> store = decodeTagStore(*bytes);
    if (!store) {
        read.problem = QStringLiteral("it is not a tags file (it does not decode)");
        return read;
    }
    read.decoded = true;
    for (auto it = store->begin(); it != store->end();) {
        if (share::isSafeMemberPath(it.key())) {
            ++it;
        } else {
            ++read.refused;
            it = store->erase(it);
        }
    }
    read.members = std::move(*store);
    return read;
}

// The notes of one file read, naming it by share and path inside the share.
void noteRead(QStringList& notes, const QString& share, const QString& relativeFile, const TagsFileRead& read)
{
    const QString where = share + QStringLiteral(": ") + relativeFile;
    if (!read.problem.isEmpty())
        notes.append(where + QStringLiteral(" was skipped — ") + read.problem);
    if (read.refused == 1)
        notes.append(where + QStringLiteral(": 1 entry names no video inside the share and was left out"));
    else if (read.refused > 1)
        notes.append(where + QStringLiteral(": %1 entries name no video inside the share and were left out")
                                 .arg(read.refused));
}

// What this device's previous file on a share named: its members that are safe paths, and
// whether any of them had tags. Only the names are made into strings; the tags are only looked
// at. A file that is too large or does not decode names nothing.
struct PreviousFile {
    QList<QString> members;
    bool holds = false;
};

PreviousFile readPreviousFile(const QString& path, qint64 size)
{
    if (size > share::maxTagsFileBytes)
        return {};
    auto bytes = readFileBytes(path);
    if (!bytes)
        return {};
    thread_local simdjson::dom::parser parser;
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
        if (!share::isSafeMemberPath(member))
            continue;
        previous.holds = previous.holds || array.size() > 0;
        previous.members.append(std::move(member));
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
                             WrittenShareFiles* written)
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
        if (previousInfo.exists()) {
            const ShareMarks::FileMark mark{modifiedSeconds(previousInfo), previousInfo.size()};
            if (const std::optional<TagStore> before =
                    written ? written->unchanged(target, mark) : std::nullopt) {
                previousHolds = holdsTags(*before);
                for (auto it = before->cbegin(); it != before->cend(); ++it)
                    if (!file.contains(it.key()))
                        file.insert(it.key(), QStringList());
            } else {
                const PreviousFile previous = readPreviousFile(target, previousInfo.size());
                previousHolds = previous.holds;
                for (const QString& member : previous.members) {
                    const QString key = prefix + member;
                    if (!file.contains(key))
                        file.insert(key, QStringList());
                }
            }
        }
        if (!grouping.contains(share) && !previousHolds) {
            out.holding.insert(share, false); // nothing to take back there
            continue;
        }
        if (const std::optional<QString> failure = writeTagStore(target, file, prefix.size())) {
            out.result.notes.append({share, *failure + QStringLiteral(" — ") + target});
            continue;
        }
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
                                    const ShareVolumes& volumes)
{
    CollectRead read;
    for (const QString& share : shares) {
        const QString folder = joined(shareRoot(volumes, share), profileFolder);
        bool listed = false;
        const QStringList files = tagsFilesIn(folder, &listed);
        if (!listed)
            continue; // not mounted, or never published to: nothing is known of it
        const bool mergedBefore = marks.contains(share);
        const ShareMarks::FileMarks known = marks.value(share);
        double newestKnown = 0;
        for (const ShareMarks::FileMark& mark : known)
            newestKnown = std::max(newestKnown, mark.modified);

        ShareMarks::FileMarks now;
        for (const QString& name : files) {
            if (ownFiles.contains(name))
                continue;
            const QFileInfo info(joined(folder, name));
            const double modified = modifiedSeconds(info);
            if (modified <= 0)
                continue;
            const ShareMarks::FileMark mark{modified, info.size()};
            now.insert(name, mark);
            const auto before = known.constFind(name);
            if (before != known.cend() && *before == mark)
                continue; // taken in already, unchanged since
            // A file met for the first time that is older than what was merged from this share
            // is not news: a device renamed its file, or the share showed it late.
            const bool fillOnly = !mergedBefore || (before == known.cend() && modified <= newestKnown);
            const TagsFileRead file = readTagsFile(info.filePath(), info.size());
            noteRead(read.notes, share, profileFolder + QLatin1Char('/') + name, file);
            if (!file.decoded)
                continue;
            read.newest = std::max(read.newest, modified);
            for (auto it = file.members.cbegin(); it != file.members.cend(); ++it)
                read.entries.append(
                    {share::videoKeyOnShare(share, it.key()), share::cleanTagList(it.value()), fillOnly});
        }
        read.marks.insert(share, now);
    }
    return read;
}

SharedTags readTagsOnShares(const QString& profileFolder, const ShareVolumes& volumes)
{
    SharedTags shared;
    for (const ShareVolume& volume : volumes) {
        const QString folder = joined(volume.root, profileFolder);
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

QStringList moveFolderOnShares(const QString& from, const QString& to, const ShareVolumes& volumes)
{
    QStringList moved;
    for (const ShareVolume& volume : volumes) {
        const QString source = joined(volume.root, from);
        const QString target = joined(volume.root, to);
        if (!QFileInfo(source).isDir() || QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        if (QDir().rename(source, target))
            moved.append(volume.name);
    }
    return moved;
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
            if (QFile::rename(source, target))
                moved.append(volume.name + QLatin1Char('/') + profile);
        }
    }
    return moved;
}

} // namespace brc
