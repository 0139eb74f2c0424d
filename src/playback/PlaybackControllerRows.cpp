// The rows of the playlist sidebar and the filters that choose them: the name filter and the tag
// filter with its wanted and excluded tags.

#include "PlaybackController.h"
#include "library/Library.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"
#include "playback/PlaylistNames.h"
#include "playback/PlaylistPaths.h"

#include <QDir>
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace brc {

namespace {

bool containsIgnoringCase(const QStringList& list, const QString& text)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const QString& entry) { return entry.compare(text, Qt::CaseInsensitive) == 0; });
}

// The tag filter: whether a video with these tags is kept. Which of the filter's tags a spelling
// matches (compared ignoring case, as everywhere) is worked out once for each spelling met, since
// the same few spellings recur on every video.
class TagQuery {
public:
    TagQuery(const QStringList& wanted, const QStringList& excluded, bool all)
        : m_wanted(wanted), m_excluded(excluded), m_all(all), m_words((wanted.size() + 63) / 64),
          m_met(size_t(m_words))
    {
    }

    bool keeps(const QStringList& tags)
    {
        std::fill(m_met.begin(), m_met.end(), 0);
        for (const QString& tag : tags) {
            const Spelling spelling = spellingOf(tag);
            if (spelling.excluded)
                return false;
            for (qsizetype word = 0; word < m_words; ++word)
                m_met[size_t(word)] |= m_bits[size_t(spelling.bits + word)];
        }
        if (m_wanted.isEmpty())
            return true;
        if (!m_all)
            return std::any_of(m_met.begin(), m_met.end(), [](quint64 word) { return word != 0; });
        for (qsizetype word = 0; word < m_words; ++word) {
            const qsizetype inWord = std::min<qsizetype>(64, m_wanted.size() - word * 64);
            const quint64 full = inWord == 64 ? ~quint64(0) : (quint64(1) << inWord) - 1;
            if (m_met[size_t(word)] != full)
                return false;
        }
        return true;
    }

private:
    struct Spelling {
        bool excluded = false;
        qsizetype bits = 0; // where its words of wanted tags begin in m_bits
    };

    Spelling spellingOf(const QString& tag)
    {
        // The store shares one text among the lists that hold a spelling: a text met before is
        // known by its address, without reading it.
        const std::pair<const QChar*, qsizetype> text{tag.constData(), tag.size()};
        if (const auto seen = m_texts.constFind(text); seen != m_texts.cend())
            return *seen;
        const Spelling spelling = compareSpelling(tag);
        m_texts.insert(text, spelling);
        return spelling;
    }

    Spelling compareSpelling(const QString& tag)
    {
        if (const auto found = m_spellings.constFind(tag); found != m_spellings.cend())
            return *found;
        Spelling spelling{containsIgnoringCase(m_excluded, tag), qsizetype(m_bits.size())};
        m_bits.resize(m_bits.size() + size_t(m_words));
        for (qsizetype i = 0; i < m_wanted.size(); ++i)
            if (m_wanted[i].compare(tag, Qt::CaseInsensitive) == 0)
                m_bits[size_t(spelling.bits + i / 64)] |= quint64(1) << (i % 64);
        m_spellings.insert(tag, spelling);
        return spelling;
    }

    const QStringList& m_wanted;
    const QStringList& m_excluded;
    bool m_all = true;
    qsizetype m_words = 0;
    QHash<QString, Spelling> m_spellings;
    QHash<std::pair<const QChar*, qsizetype>, Spelling> m_texts;
    std::vector<quint64> m_bits;
    std::vector<quint64> m_met; // the wanted tags met on the video at hand
};

// Videos of the filter pass taken together (see buildRows).
constexpr qsizetype batchSize = 16;

// Asks memory for the start of a text (its first four lines) ahead of use: the paths' texts lie
// scattered over the heap, and their misses then overlap instead of following one another.
void prefetchText(const QString& text)
{
    const char* bytes = reinterpret_cast<const char*>(text.constData());
    const qsizetype size = text.size() * qsizetype(sizeof(QChar));
    for (qsizetype at = 0; at < size && at < 256; at += 64)
        __builtin_prefetch(bytes + at);
}

} // namespace

QList<PlaylistRow> folderRows(const QStringList& paths, const QString& root)
{
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    // The root written without its closing slash, as a folder is.
    const QStringView rootFolder = QStringView(prefix).chopped(1);
    const QString rootHeading = fileName(QDir::cleanPath(root));
    const auto headingOf = [&](QStringView folder) {
        if (folder == root || folder == rootFolder)
            return rootHeading;
        if (folder.startsWith(prefix))
            return folder.sliced(prefix.size()).toString();
        return folder.sliced(fileNameStart(folder)).toString();
    };

    // A folder's videos mostly follow one another: the heading is looked up when the folder
    // changes, and each video keeps the number of its heading.
    QStringList headings;
    QHash<QString, qsizetype> headingNumber;
    std::vector<qsizetype> numberOf(size_t(paths.size()));
    QStringView lastFolder;
    qsizetype last = -1;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QStringView path = paths[i];
        const qsizetype slash = fileNameStart(path) - 1;
        const QStringView folder = slash <= 0 ? QStringView(u"/") : path.first(slash);
        if (last < 0 || folder != lastFolder) {
            const QString heading = headingOf(folder);
            auto found = headingNumber.find(heading);
            if (found == headingNumber.end()) {
                found = headingNumber.insert(heading, headings.size());
                headings.append(heading);
            }
            last = *found;
            lastFolder = folder;
        }
        numberOf[size_t(i)] = last;
    }

    // Each heading followed by its videos, in the order they came.
    std::vector<qsizetype> start(size_t(headings.size()) + 1);
    for (const qsizetype number : numberOf)
        ++start[size_t(number) + 1];
    for (size_t h = 1; h < start.size(); ++h)
        start[h] += start[h - 1] + 1;
    QList<PlaylistRow> rows(paths.size() + headings.size());
    std::vector<qsizetype> next(start.begin(), start.end() - 1);
    for (qsizetype h = 0; h < headings.size(); ++h)
        rows[next[size_t(h)]++] = PlaylistRow::heading(headings[h]);
    for (qsizetype i = 0; i < paths.size(); ++i)
        rows[next[size_t(numberOf[size_t(i)])]++] = PlaylistRow::video(paths[i]);
    return rows;
}

QList<PlaylistRow> PlaybackController::buildRows() const
{
    const QString query = foldedName(m_nameFilter.trimmed());
    const QSet<QString>& hidden = m_library.hidden();
    const bool onlyHidden = m_mode == PlayMode::hidden;
    const bool tagFiltered = !m_tagFilter.isEmpty() || !m_tagExcluded.isEmpty();
    TagQuery tagQuery(m_tagFilter, m_tagExcluded, m_tagFilterMode == TagFilterMode::all);
    const TagTable& tags = m_library.shownTags();
    const QStringList none;

    // The name filter first: it needs no key, and its sweep leaves only the paths it kept to visit.
    std::vector<qsizetype> named;
    if (!query.isEmpty()) {
        if (!m_names)
            m_names.emplace(m_playlist);
        named = m_names->matching(query);
    }
    const qsizetype count = query.isEmpty() ? m_playlist.size() : qsizetype(named.size());
    const auto pathAt = [&](qsizetype i) -> const QString& {
        return m_playlist[query.isEmpty() ? i : named[size_t(i)]];
    };

    QStringList kept;
    if (!(hidden.isEmpty() && onlyHidden)) {
        // One reading of the mount table for every key of the pass.
        std::optional<VideoKeys> keyOf;
        if (!hidden.isEmpty() || tagFiltered)
            keyOf.emplace();
        // The videos go in batches, each step over the whole batch: the tag store's lookups of a
        // batch then wait on memory together instead of one after the other, and the next
        // batch's paths are asked for meanwhile.
        std::array<qsizetype, batchSize> batch;
        std::array<QString, batchSize> keys;
        std::array<TagTable::const_iterator, batchSize> found;
        for (qsizetype first = 0; first < count; first += batchSize) {
            const qsizetype end = std::min(count, first + batchSize);
            for (qsizetype i = first; i < end && i + batchSize < count; ++i)
                prefetchText(pathAt(i + batchSize));
            qsizetype size = 0;
            for (qsizetype i = first; i < end; ++i) {
                const QString& path = pathAt(i);
                if (keyOf)
                    keys[size_t(size)] = (*keyOf)(path);
                if (!hidden.isEmpty() && hidden.contains(keys[size_t(size)]) != onlyHidden)
                    continue;
                batch[size_t(size++)] = i;
            }
            if (tagFiltered)
                for (qsizetype b = 0; b < size; ++b)
                    found[size_t(b)] = tags.constFind(keys[size_t(b)]);
            for (qsizetype b = 0; b < size; ++b) {
                if (tagFiltered &&
                    !tagQuery.keeps(found[size_t(b)] == tags.cend() ? none : *found[size_t(b)]))
                    continue;
                kept.append(pathAt(batch[size_t(b)]));
            }
        }
    }

    QList<PlaylistRow> rows;
    const bool headings =
        m_library.playlistSort() == PlaylistSort::folder && m_root && m_mode == PlayMode::folder;
    if (!headings) {
        rows.reserve(kept.size());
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
    const TagTable& tags = m_library.shownTags();
    const VideoKeys keyOf;
    for (const QString& path : m_playlist) {
        const auto found = tags.constFind(keyOf(path));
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
    const TagTable& tags = m_library.tags();
    const VideoKeys keyOf;
    QSet<QString> seen; // spellings already compared with what is missing
    for (const QString& path : std::as_const(m_playlist)) {
        const auto found = tags.constFind(keyOf(path));
        if (found == tags.cend())
            continue;
        for (const QString& tag : *found) {
            if (seen.contains(tag))
                continue;
            seen.insert(tag);
            missing.removeIf(
                [&](const QString& wanted) { return wanted.compare(tag, Qt::CaseInsensitive) == 0; });
        }
        if (missing.isEmpty())
            break;
    }
    auto absent = [&](const QString& tag) { return containsIgnoringCase(missing, tag); };
    const qsizetype removed = m_tagFilter.removeIf(absent) + m_tagExcluded.removeIf(absent);
    if (removed > 0)
        emit tagFilterChanged();
}

} // namespace brc
