// The rows of the playlist sidebar and the filters that choose them: the name filter and the tag
// filter with its wanted and excluded tags.

#include "PlaybackController.h"
#include "library/Library.h"
#include "library/VolumeMap.h"
#include "playback/PlaylistPaths.h"

#include <QDir>
#include <algorithm>

namespace brc {

namespace {

bool containsIgnoringCase(const QStringList& list, const QString& text)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const QString& entry) { return entry.compare(text, Qt::CaseInsensitive) == 0; });
}

} // namespace

QList<PlaylistRow> folderRows(const QStringList& paths, const QString& root)
{
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    const auto headingOf = [&](const QString& path) {
        const QString folder = parentFolder(path);
        if (folder == root || folder + QLatin1Char('/') == prefix)
            return fileName(QDir::cleanPath(root));
        if (folder.startsWith(prefix))
            return folder.mid(prefix.size());
        return fileName(folder);
    };
    QStringList headings;
    QHash<QString, QStringList> videosUnder;
    for (const QString& path : paths) {
        const QString heading = headingOf(path);
        auto found = videosUnder.find(heading);
        if (found == videosUnder.end()) {
            headings.append(heading);
            found = videosUnder.insert(heading, {});
        }
        found->append(path);
    }
    QList<PlaylistRow> rows;
    rows.reserve(paths.size() + headings.size());
    for (const QString& heading : std::as_const(headings)) {
        rows.append(PlaylistRow::heading(heading));
        for (const QString& path : std::as_const(videosUnder[heading]))
            rows.append(PlaylistRow::video(path));
    }
    return rows;
}

QList<PlaylistRow> PlaybackController::buildRows() const
{
    const QString query = m_nameFilter.trimmed().toLower();
    const QStringList paths = filterHiddenPaths(m_playlist, m_library.hidden(), m_mode == PlayMode::hidden);
    const bool tagFiltered = !m_tagFilter.isEmpty() || !m_tagExcluded.isEmpty();

    QStringList kept;
    for (const QString& path : paths) {
        if (!query.isEmpty() && !fileName(path).toLower().contains(query))
            continue;
        if (tagFiltered) {
            const QStringList tags = m_library.getTags(path);
            if (std::any_of(m_tagExcluded.begin(), m_tagExcluded.end(),
                            [&](const QString& tag) { return containsIgnoringCase(tags, tag); }))
                continue;
            if (!m_tagFilter.isEmpty()) {
                auto has = [&](const QString& tag) { return containsIgnoringCase(tags, tag); };
                const bool wanted = m_tagFilterMode == TagFilterMode::all
                                        ? std::all_of(m_tagFilter.begin(), m_tagFilter.end(), has)
                                        : std::any_of(m_tagFilter.begin(), m_tagFilter.end(), has);
                if (!wanted)
                    continue;
            }
        }
        kept.append(path);
    }

    QList<PlaylistRow> rows;
    const bool headings =
        m_library.playlistSort() == PlaylistSort::folder && m_root && m_mode == PlayMode::folder;
    if (!headings) {
        for (const QString& path : std::as_const(kept))
            rows.append(PlaylistRow::video(path));
        return rows;
    }
    return folderRows(kept, *m_root);
}

void PlaybackController::rebuildRows()
{
    pruneTagFilter();
    m_rows = buildRows();
    emit rowsChanged();
    if (m_library.order() == PlayOrder::shuffle)
        reshuffle(m_index);
}

QStringList PlaybackController::visibleVideos() const
{
    QStringList videos;
    for (const PlaylistRow& row : m_rows)
        if (row.kind == PlaylistRow::Kind::video)
            videos.append(row.text);
    return videos;
}

void PlaybackController::setNameFilter(const QString& text)
{
    if (m_nameFilter != text) {
        m_nameFilter = text;
        emit nameFilterChanged();
    }
    m_filterWork.start(); // restarting cancels the pending rebuild
}

void PlaybackController::setTagFilterMode(TagFilterMode mode)
{
    m_tagFilterMode = mode;
    emit tagFilterChanged();
    rebuildRows();
}

QList<std::pair<QString, int>> PlaybackController::countPlaylistTags() const
{
    // Counted by exact spelling first (the same few spellings recur on every video), then folded
    // by case: the chip shows the spelling met first in playlist order.
    struct Seen {
        int count = 0;
        qsizetype first = 0;
    };
    QHash<QString, Seen> exact;
    qsizetype met = 0;
    const TagStore& tags = m_library.shownTags();
    for (const QString& path : m_playlist) {
        const auto found = tags.constFind(videoKey(path));
        if (found == tags.cend())
            continue;
        for (const QString& tag : *found) {
            auto at = exact.find(tag);
            if (at == exact.end())
                at = exact.insert(tag, {0, met});
            ++at->count;
            ++met;
        }
    }
    QHash<QString, int> counts;
    QHash<QString, std::pair<qsizetype, QString>> spelling; // lower case -> (first met, spelling)
    for (auto it = exact.cbegin(); it != exact.cend(); ++it) {
        const QString low = it.key().toLower();
        counts[low] += it->count;
        const auto at = spelling.constFind(low);
        if (at == spelling.cend() || it->first < at->first)
            spelling.insert(low, {it->first, it.key()});
    }
    QList<TagCount> pairs;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        pairs.append({it.key(), it.value()});
    sortByCountThenName(pairs);
    QList<std::pair<QString, int>> result;
    for (const auto& [low, count] : std::as_const(pairs))
        result.append({spelling.value(low).second, count});
    return result;
}

bool PlaybackController::isTagWanted(const QString& tag) const
{
    return containsIgnoringCase(m_tagFilter, tag);
}

bool PlaybackController::isTagExcluded(const QString& tag) const
{
    return containsIgnoringCase(m_tagExcluded, tag);
}

void PlaybackController::cycleTagFilter(const QString& tag)
{
    auto find = [&](const QStringList& list) {
        return std::find_if(list.begin(), list.end(), [&](const QString& entry) {
            return entry.compare(tag, Qt::CaseInsensitive) == 0;
        });
    };
    if (auto wanted = find(m_tagFilter); wanted != m_tagFilter.end()) {
        const QString stored = *wanted;
        m_tagFilter.removeAll(stored);
        m_tagExcluded.append(stored);
    } else if (auto excluded = find(m_tagExcluded); excluded != m_tagExcluded.end()) {
        m_tagExcluded.removeAll(QString(*excluded));
    } else {
        m_tagFilter.append(tag);
    }
    emit tagFilterChanged();
    rebuildRows();
}

void PlaybackController::clearTagFilter()
{
    if (m_tagFilter.isEmpty() && m_tagExcluded.isEmpty())
        return;
    m_tagFilter.clear();
    m_tagExcluded.clear();
    emit tagFilterChanged();
    rebuildRows();
}

void PlaybackController::pruneTagFilter()
{
    // While the library is read at start-up every tag would look absent: the filter stays.
    if ((m_tagFilter.isEmpty() && m_tagExcluded.isEmpty()) || m_library.loading())
        return;
    // Only the filter's own tags are looked for, and the walk ends once every one was met.
    QStringList missing = m_tagFilter + m_tagExcluded;
    const TagStore& tags = m_library.tags();
    for (const QString& path : std::as_const(m_playlist)) {
        const auto found = tags.constFind(videoKey(path));
        if (found == tags.cend())
            continue;
        for (const QString& tag : *found)
            missing.removeIf(
                [&](const QString& wanted) { return wanted.compare(tag, Qt::CaseInsensitive) == 0; });
        if (missing.isEmpty())
            break;
    }
    auto absent = [&](const QString& tag) { return containsIgnoringCase(missing, tag); };
    const qsizetype removed = m_tagFilter.removeIf(absent) + m_tagExcluded.removeIf(absent);
    if (removed > 0)
        emit tagFilterChanged();
}

} // namespace brc
