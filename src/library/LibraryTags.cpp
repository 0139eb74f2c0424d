// The open profile's tags, ratings and headings (readings: LibraryReadings.cpp; undo:
// LibraryUndo.cpp).

#include "DiskWork.h"
#include "JsonFile.h"
#include "JsonSalvage.h"
#include "Library.h"
#include "ProfileBundle.h"
#include "Support.h"
#include "TagCounts.h"
#include "TagLimits.h"
#include "TextFormat.h"
#include "TextOrder.h"
#include "VolumeMap.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <utility>
#include <vector>

namespace brc {

namespace {

// A linear scan that compares with sameIgnoringCase, so "Beach" finds "beach" whatever spelling
// the list holds. The template lets any container of QString that a range-for can walk be passed.
// An empty list gives false.
template <class List> bool containsIgnoringCase(const List& list, const QString& tag)
{
    for (const QString& entry : list)
        if (sameIgnoringCase(entry, tag))
            return true;
    return false;
}

QString quoted(const QString& text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

// Full paths of video keys, in natural order.
QStringList naturallySortedPaths(const QStringList& keys)
{
    // The natural key of each path is computed once, before the sort, so the comparisons do not
    // build it again and again.
    std::vector<std::pair<NaturalKey, QString>> rows;
    rows.reserve(size_t(keys.size()));
    for (const QString& key : keys) {
        QString path = pathFromVideoKey(key);
        // std::move is only a cast here: naturalSortKey has read the path by the time the pair
        // takes the string over.
        rows.emplace_back(naturalSortKey(path), std::move(path));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return naturalOrder(a.first, b.first); });
    QStringList paths;
    paths.reserve(qsizetype(rows.size()));
    for (auto& row : rows)
        paths.append(std::move(row.second));
    return paths;
}

} // namespace

// Higher counts come first, and equal counts fall back to code point order. With b at 2, a at 2
// and c at 5 the result is c, a, b.
void sortByCountThenName(QList<TagCount>& pairs)
{
    std::stable_sort(pairs.begin(), pairs.end(), [](const TagCount& a, const TagCount& b) {
        if (a.second != b.second)
            return a.second > b.second;
        return codePointLess(a.first, b.first);
    });
}

QString Library::bundleTagsPath() const
{
    return bundle() + QLatin1Char('/') + QLatin1String(tagsFileName);
}

// Swaps the whole store. The volume keys are derived from the new table, so they follow the move,
// and the spelling counts are marked stale for recountTags to rebuild. Nothing is written here:
// the caller follows with saveTags.
void Library::replaceTags(TagTable value)
{
    ensureLoaded();
    m_tags = std::move(value);
    m_volumeKeys = volumeKeysOf(m_tags);
    tagsReplaced();
    m_spellingCountsValid = false;
    emit tagsChanged();
    noteVolumeKeys();
}

// Adjusts the tallies for one video's list without a pass over the store. While the counts are
// stale it does nothing, because rebuildSpellingCounts will count from m_tags anyway. Hidden
// videos are left out, as they are when the counts are rebuilt with m_hidden.
void Library::countSpellings(const QString& key, const QStringList& list, int change)
{
    if (!m_spellingCountsValid || list.isEmpty() || m_hidden.contains(key))
        return;
    for (const QString& tag : list) {
        auto it = m_spellingCounts.find(tag);
        if (it == m_spellingCounts.end())
            it = m_spellingCounts.insert(tag, 0);
        // A spelling that falls to zero is erased, so the table lists just the spellings in use.
        // recountTags relies on that when it prunes m_spellingIdentity.
        if ((*it += change) <= 0)
            m_spellingCounts.erase(it);
    }
}

// Replaces one video's list and keeps the spelling counts, volume keys and unsaved keys in step
// with it. An empty list removes the entry, so no video is stored here without tags. It neither
// signals nor saves, which lets callers edit many videos and do both once.
void Library::putTags(const QString& key, QStringList list)
{
    ensureLoaded();
    tagsEdited(key);
    const auto it = m_tags.constFind(key);
    if (it != m_tags.cend()) {
        // The old list is subtracted while the iterator still shows it, before the insert
        // overwrites it. Going from {a, b} to {b, c} takes one from a, leaves b even and adds one
        // to c.
        countSpellings(key, *it, -1);
        if (list.isEmpty()) {
            m_tags.remove(key);
            m_volumeKeys.remove(key);
            return;
        }
        m_tags.insert(key, list);
        countSpellings(key, list, +1);
    } else if (!list.isEmpty()) {
        // Counted before the insert, which moves the list away and leaves nothing to count.
        countSpellings(key, list, +1);
        m_tags.insert(key, std::move(list));
        if (isVolumeKey(key))
            m_volumeKeys.insert(key);
    }
}

// Must go with each change to a single entry. The stamp is dropped because the file no longer
// matches memory, and the new generation stops a write already under way from setting it again in
// takeSaveOutcomes. The key is noted for writeTags unless the whole store is due anyway.
void Library::tagsEdited(const QString& key)
{
    m_tagsFileStamp.reset();
    ++m_tagsGeneration;
    if (!m_unsavedWhole)
        m_unsavedKeys.insert(key);
}

// The counterpart of tagsEdited for a store swapped in one go. Single keys no longer describe the
// difference from what the writer holds, so the next writeTags hands over the full table.
void Library::tagsReplaced()
{
    m_tagsFileStamp.reset();
    ++m_tagsGeneration;
    m_unsavedWhole = true;
    m_unsavedKeys.clear();
}

// The full pass over the store. Once the flag is set, countSpellings keeps the table current edit
// by edit until a replacement marks it stale again.
void Library::rebuildSpellingCounts()
{
    m_spellingCounts = countTagSpellings(m_tags, m_hidden);
    m_spellingCountsValid = true;
}

QVariantMap Library::tagCountsMap() const
{
    QVariantMap map;
    for (auto it = m_tagCounts.cbegin(); it != m_tagCounts.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// ---- reading

QStringList Library::getTags(const QString& path) const
{
    // A video without an entry gives an empty list, so callers need no separate check for unknown
    // paths.
    return m_tags.value(videoKey(path));
}

bool Library::hasTag(const QString& path, const QString& tag) const
{
    return containsIgnoringCase(getTags(path), tag);
}

bool Library::isVisibleWithTag(const QString& key, const QStringList& list, const QString& tag) const
{
    return !m_hidden.contains(key) && containsIgnoringCase(list, tag);
}

QStringList Library::listVideosWithTag(const QString& tag) const
{
    QStringList keys;
    for (auto it = m_tags.cbegin(); it != m_tags.cend(); ++it)
        if (isVisibleWithTag(it.key(), it.value(), tag))
            keys.append(it.key());
    return naturallySortedPaths(keys);
}

QStringList Library::findVideos(const QString& name) const
{
    // A set, because a video can match both by a tag and by a reading and must be listed once. Its
    // order is arbitrary, so the result is sorted at the end.
    QSet<QString> keys;
    for (auto it = m_tags.cbegin(); it != m_tags.cend(); ++it)
        if (isVisibleWithTag(it.key(), it.value(), name))
            keys.insert(it.key());
    for (auto it = m_facts.byKey.cbegin(); it != m_facts.byKey.cend(); ++it)
        if (!m_hidden.contains(it.key()) && containsIgnoringCase(it.value(), name))
            keys.insert(it.key());
    return naturallySortedPaths(QStringList(keys.begin(), keys.end()));
}

int Library::countVideos(const QString& name) const
{
    // A tag takes precedence over a reading of the same name, and the two counts are not added: 3
    // as a tag and 10 as a reading gives 3. A name found in neither table gives 0.
    if (auto it = m_tagCounts.constFind(name); it != m_tagCounts.cend())
        return it.value();
    return m_factCounts.value(name, 0);
}

// Ratings are stored as ordinary tags with star labels, so they have to be filtered out wherever
// just the named tags are wanted.
QStringList Library::plainTags() const
{
    QStringList plain;
    for (const QString& tag : m_sortedTags)
        if (!parseStarLabel(tag))
            plain.append(tag);
    return plain;
}

QStringList Library::userTags() const
{
    QStringList user;
    // Starts from plainTags, so ratings are already gone, then drops the names that the provenance
    // lists as metadata vocabulary.
    for (const QString& tag : plainTags())
        if (!m_provenance.metadataVocabulary.contains(tag))
            user.append(tag);
    return user;
}

// ---- writing

void Library::setTags(const QStringList& list, const QString& path)
{
    ensureLoaded();
    if (!m_profileOpen)
        return;
    // The given list takes the place of the old one as a whole, and an empty list removes the
    // entry. The change stays in memory, with its key noted as unsaved, until a later saveTags.
    putTags(videoKey(path), list);
    emit tagsChanged();
}

int Library::addTag(const QString& tag, const QStringList& paths)
{
    return addTagCounting(tag, paths).added;
}

// Tells how many videos gained the tag and how many were full. A video that already holds it in
// some spelling counts as neither: of three paths, one holding it, one full and one free, the
// result is added 1, refused 1.
Library::TagAdding Library::addTagCounting(const QString& tag, const QStringList& paths)
{
    ensureLoaded();
    const QString t = tag.trimmed();
    if (!m_profileOpen || t.isEmpty() || paths.isEmpty())
        return {};
    // An overlong tag is refused for the whole call before the store is touched, so the refused
    // count is the number of paths given.
    if (t.size() > maxTagLength) {
        emit tagRefused(QStringLiteral("That tag is too long"), tagTooLongText(t));
        return {.added = 0, .refused = int(paths.size())};
    }
    // The store is changed in place: nothing between here and the save can fail.
    int changed = 0;
    QStringList full;
    for (const QString& path : paths) {
        const QString key = videoKey(path);
        const auto it = m_tags.constFind(key);
        if (it == m_tags.cend()) {
            // A video without an entry starts a new list with this one tag, so the check for a
            // full list is not needed.
            putTags(key, QStringList{t});
            ++changed;
        } else if (!containsIgnoringCase(*it, t)) {
            if (it->size() >= maxTagsPerVideo) {
                full.append(path);
                continue;
            }
            // This branch writes to m_tags itself instead of going through putTags, so it must
            // note the edit and count the spelling on its own. Only the added tag is counted,
            // since the rest of the list is unchanged.
            tagsEdited(key);
            QStringList list = *it;
            list.append(t);
            m_tags.insert(key, list);
            countSpellings(key, {t}, +1);
            ++changed;
        }
    }
    if (changed > 0) {
        emit tagsChanged();
        saveTags();
    }
    if (!full.isEmpty())
        emit tagRefused(QStringLiteral("Too many tags"), videosFullText(t, full));
    return {.added = changed, .refused = int(full.size())};
}

int Library::removeTag(const QString& tag, const QStringList& paths)
{
    ensureLoaded();
    const QString t = tag.trimmed();
    if (!m_profileOpen || t.isEmpty() || paths.isEmpty())
        return 0;
    // The new lists first: the undo snapshot must be taken before the store changes.
    QList<std::pair<QString, QStringList>> edits;
    for (const QString& path : paths) {
        const QString key = videoKey(path);
        auto it = m_tags.constFind(key);
        if (it == m_tags.cend() || !containsIgnoringCase(*it, t))
            continue;
        QStringList list = *it;
        // Removes each spelling variant of the tag, not just the first match. If nothing remains,
        // putTags later drops the video's entry.
        list.removeIf([&](const QString& entry) { return sameIgnoringCase(entry, t); });
        edits.append({key, std::move(list)});
    }
    const int changed = int(edits.size());
    // Returning before recordUndo means that a call which matches nothing leaves no undo step
    // behind.
    if (changed == 0)
        return 0;
    recordUndo(changed == 1 ? QStringLiteral("taking ") + quoted(t) + QStringLiteral(" off")
                            : QStringLiteral("taking ") + quoted(t) + QStringLiteral(" off ") +
                                  QString::number(changed) + QStringLiteral(" videos"));
    for (auto& [key, list] : edits)
        putTags(key, std::move(list));
    emit tagsChanged();
    saveTags();
    finishUndoRecord();
    return changed;
}

// Moves both the readings and the tags to the new key and tells whether either had something to
// move. Inside a SaveBatch the signals and the writes are put off until the batch ends.
bool Library::moveVideoData(const QString& oldPath, const QString& newPath)
{
    ensureLoaded();
    const QString from = videoKey(oldPath);
    const QString to = videoKey(newPath);
    if (from == to)
        return false; // the same video: its data stays where it is
    // Readings go first, in the same order as when a batch ends. Their result is kept because a
    // video may have readings and no tags.
    const bool readingsMoved = moveReadings(oldPath, newPath);
    if (m_tags.value(from).isEmpty())
        return readingsMoved;
    joinTags(from, to, newPath);
    if (m_batchDepth > 0)
        m_batchTagsChanged = true;
    else
        emit tagsChanged();
    saveTags();
    return true;
}

// Carries tags without touching the readings, and signals without saving, so the caller has to see
// to the write.
void Library::carryTags(const QString& fromPath, const QString& toPath)
{
    ensureLoaded();
    if (!m_profileOpen)
        return;
    const QString from = videoKey(fromPath);
    const QString to = videoKey(toPath);
    if (from == to)
        return;
    joinTags(from, to, toPath);
    emit tagsChanged();
}

// Appends the source's tags to the target's and empties the source. The target's order and
// spelling win: {Beach} joined by {beach, Sun} gives {Beach, Sun}. The two keys must differ, which
// both callers check, because the last step would otherwise delete the joined list.
void Library::joinTags(const QString& fromKey, const QString& toKey, const QString& toPath)
{
    const QStringList joining = m_tags.value(fromKey);
    QStringList joined = m_tags.value(toKey);
    QStringList noRoom;
    for (const QString& tag : joining) {
        if (containsIgnoringCase(joined, tag) || containsIgnoringCase(noRoom, tag))
            continue;
        // Tags past the limit are gathered for the message. The source entry is removed all the
        // same, so these tags are not kept on either video.
        if (joined.size() >= maxTagsPerVideo)
            noRoom.append(tag);
        else
            joined.append(tag);
    }
    putTags(toKey, std::move(joined));
    putTags(fromKey, {});
    if (!noRoom.isEmpty())
        emit tagRefused(QStringLiteral("Too many tags"), videosFullText(noRoom, {toPath}));
}

bool Library::forgetVideo(const QString& path)
{
    ensureLoaded();
    forgetReadings(path);
    // The result speaks of tags alone: a video that had just readings loses them above and still
    // gives false.
    if (!m_tags.contains(videoKey(path)))
        return false;
    putTags(videoKey(path), {});
    if (m_batchDepth > 0)
        m_batchTagsChanged = true;
    else
        emit tagsChanged();
    saveTags();
    return true;
}

// The new name may be a comma-separated list, which turns one tag into several. The heading of the
// old tag passes to the first new one.
void Library::renameTag(const QString& oldTag, const QString& newTag)
{
    ensureLoaded();
    const QStringList newTags = splitTagList(newTag);
    // All new names are checked before the undo record and the first edit, so a refusal leaves the
    // store as it was.
    for (const QString& tag : newTags)
        if (tag.size() > maxTagLength) {
            emit tagRefused(QStringLiteral("That tag is too long"), tagTooLongText(tag));
            return;
        }
    recordUndo(QStringLiteral("renaming ") + quoted(oldTag));
    // Qt containers share their data until one is written to, so this copy is cheap. The loop
    // walks it while putTags changes m_tags, which would otherwise disturb the iterators.
    const TagTable snapshot = m_tags;
    QStringList noRoom;
    QStringList full;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (!containsIgnoringCase(it.value(), oldTag))
            continue;
        QStringList replaced;
        replaced.reserve(it.value().size());
        for (const QString& entry : it.value())
            replaced.append(sameIgnoringCase(entry, oldTag) ? newTag : entry);
        // Joining and splitting again turns a multi-name replacement into separate entries.
        // Renaming old to "x,y" in {a, old, b} gives the text "a,x,y,b", which is then split into
        // a list.
        QStringList renamed = splitTagList(replaced.join(QLatin1Char(',')));
        // Several new names can grow a list past what a video may hold. The first of them takes
        // the old tag's place, so cutting the later ones that the video did not hold before never
        // loses a tag it had.
        bool cut = false;
        // Walking from the end cuts the names typed last first, and removing at i does not shift
        // the entries still to be visited. If a full list has one tag replaced by the new names x,
        // y and z, it is two over: z goes, then y, and x stays.
        for (qsizetype i = renamed.size() - 1; i >= 0 && renamed.size() > maxTagsPerVideo; --i) {
            const QString& tag = renamed.at(i);
            // The test against newTags comes first for a reason: with no new names it is false,
            // and newTags.first() is not reached on an empty list.
            if (containsIgnoringCase(newTags, tag) && !containsIgnoringCase(it.value(), tag) &&
                !sameIgnoringCase(tag, newTags.first())) {
                if (!containsIgnoringCase(noRoom, tag))
                    noRoom.prepend(tag);
                // Prepending to noRoom above undoes the backward walk, so the message names the
                // tags in the order they were typed.
                renamed.removeAt(i);
                cut = true;
            }
        }
        if (cut)
            full.append(pathFromVideoKey(it.key()));
        putTags(it.key(), std::move(renamed));
    }
    emit tagsChanged();
    if (!full.isEmpty())
        emit tagRefused(QStringLiteral("Too many tags"), videosFullText(noRoom, full));

    const auto heading = m_groups.constFind(tagIdentity(oldTag));
    if (heading != m_groups.cend()) {
        // Copied out before the remove, which makes the iterator unusable.
        const QString name = heading.value();
        // Removed before the insert, not after: if the old and new names share an identity, as a
        // change of spelling may, the other order would delete the heading just set.
        m_groups.remove(tagIdentity(oldTag));
        // A list of new tags hands the heading to the first of them.
        if (!newTags.isEmpty())
            m_groups.insert(tagIdentity(newTags.first()), name);
        emit groupsChanged();
        saveHeadings();
    }
    saveTags();
    finishUndoRecord();
}

void Library::deleteTag(const QString& tag)
{
    ensureLoaded();
    deleteTags({tag});
}

void Library::deleteTags(const QStringList& tags)
{
    ensureLoaded();
    if (tags.isEmpty())
        return;
    recordUndo(tags.size() == 1
                   ? QStringLiteral("deleting ") + quoted(tags.first())
                   : QStringLiteral("deleting ") + QString::number(tags.size()) + QStringLiteral(" tags"));
    auto deleted = [&](const QString& entry) { return containsIgnoringCase(tags, entry); };
    // The new lists are collected first because putTags changes m_tags, which must not happen
    // while the loop below is walking it.
    QList<std::pair<QString, QStringList>> edits;
    for (auto it = m_tags.cbegin(); it != m_tags.cend(); ++it)
        if (std::any_of(it.value().cbegin(), it.value().cend(), deleted)) {
            QStringList list = it.value();
            list.removeIf(deleted);
            edits.append({it.key(), std::move(list)});
        }
    for (auto& [key, list] : edits)
        putTags(key, std::move(list));
    emit tagsChanged();
    bool headingsChanged = false;
    for (const QString& tag : tags)
        headingsChanged = m_groups.remove(tagIdentity(tag)) || headingsChanged;
    if (headingsChanged)
        emit groupsChanged();
    saveHeadings();
    saveTags();
    finishUndoRecord();
}

// Replaces the sources by the target on each video that holds one of them, and returns how many
// videos changed. A source that equals the target ignoring case is skipped, or the merge would
// take away the very tag it is meant to keep.
int Library::mergeTags(const QStringList& sources, const QString& target)
{
    ensureLoaded();
    QStringList kept;
    for (const QString& source : sources)
        if (!sameIgnoringCase(source, target))
            kept.append(source);
    if (kept.isEmpty())
        return 0;
    recordUndo(kept.size() == 1 ? QStringLiteral("merging ") + quoted(kept.first()) +
                                      QStringLiteral(" into ") + quoted(target)
                                : QStringLiteral("merging ") + QString::number(kept.size()) +
                                      QStringLiteral(" tags into ") + quoted(target));
    auto isSource = [&](const QString& entry) { return containsIgnoringCase(kept, entry); };
    int changed = 0;
    const TagTable snapshot = m_tags;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (std::none_of(it.value().begin(), it.value().end(), isSource))
            continue;
        // The target is appended unless the video has it already, in which case its place and
        // spelling stay. Merging sea and ocean into water turns {Sea, sand, ocean} into {sand,
        // water}.
        QStringList result;
        for (const QString& entry : it.value())
            if (!isSource(entry))
                result.append(entry);
        if (!containsIgnoringCase(result, target))
            result.append(target);
        putTags(it.key(), result);
        ++changed;
    }
    emit tagsChanged();
    // The sources lose their headings and none is handed on: the target stays under the heading it
    // had, if it had one.
    for (const QString& source : kept)
        m_groups.remove(tagIdentity(source));
    emit groupsChanged();
    saveHeadings();
    saveTags();
    finishUndoRecord();
    return changed;
}

// ---- bookkeeping

Library::SaveBatch::SaveBatch(Library& library) : m_library(library)
{
    // Batches nest by depth. While it is above zero, saveTags and saveReadings set a flag instead
    // of writing.
    ++m_library.m_batchDepth;
}

Library::SaveBatch::~SaveBatch()
{
    Library& l = m_library;
    // The depth is lowered before the held saves run, since they would merely set their flags
    // again if it were still above zero. An inner batch returns here and leaves the work to the
    // outermost one.
    if (--l.m_batchDepth > 0)
        return;
    // Readings first: the tags of a video never lead the readings that came with it. A save
    // recounts, and the recount tells the views.
    const bool factsChanged = std::exchange(l.m_batchFactsChanged, false);
    if (std::exchange(l.m_batchSavesReadings, false))
        l.saveReadings();
    else if (factsChanged)
        emit l.factsChanged();
    const bool tagsChanged = std::exchange(l.m_batchTagsChanged, false);
    if (std::exchange(l.m_batchSavesTags, false))
        l.saveTags();
    else if (tagsChanged)
        emit l.tagsChanged();
}

// Records the tags as changed since the last publish, both in memory and in the profile's bundle,
// besides handing them to the writer. In a batch just the wish to save is kept, so many edits end
// in one write.
void Library::saveTags()
{
    ensureLoaded();
    if (!m_profileOpen)
        return;
    if (m_batchDepth > 0) {
        m_batchSavesTags = true;
        return;
    }
    writeTags();
    m_tagsDirty = true;
    setPublishing(m_isPublishing, false, m_lastPublishedAt);
    ProfileBundle::markDirty(m_person, m_support);
    noteVolumeKeys();
    scheduleAutoPublish();
}

// Like saveTags, but without setPublishing and markDirty, so the recorded publishing state stays
// as it is.
void Library::saveOpenedTags()
{
    ensureLoaded();
    if (!m_profileOpen)
        return;
    // A batch has one flag for both kinds of save, so here the call becomes a full saveTags when
    // the batch ends.
    if (m_batchDepth > 0) {
        saveTags();
        return;
    }
    writeTags();
    // The quiet period publishes it all the same, as after any save.
    m_tagsDirty = true;
    noteVolumeKeys();
    scheduleAutoPublish();
}

// Refreshes the counts, then hands the store to the writer and keeps the ticket. The outcome comes
// back later through takeSaveOutcomes, so returning from here does not mean that the file is on
// disk.
void Library::writeTags()
{
    recountTags();
    const QString path = bundleTagsPath();
    if (keepAsideBeforeReplacing(path)) {
        // Edits make sense only on top of a store the writer already has for this path. After a
        // replacement or a change of bundle it gets the full table instead.
        if (m_unsavedWhole || m_writerStorePath != path) {
            m_tagsHanded = m_tagsWriter->submit(path, m_tags, m_tagsGeneration);
            m_writerStorePath = path;
        } else {
            // Only what changed: the writer's own copy of the store takes it in.
            TagTable edits;
            edits.reserve(m_unsavedKeys.size());
            for (const QString& key : std::as_const(m_unsavedKeys)) {
                // A key missing from m_tags belongs to a video whose last tag went, so it is sent
                // with an empty list. Leaving it out would not tell the writer about the removal.
                const auto held = m_tags.constFind(key);
                if (held != m_tags.cend())
                    edits.insert(held);
                else
                    edits.insert(key, QStringList());
            }
            m_tagsHanded = m_tagsWriter->submitEdits(path, std::move(edits), m_tagsGeneration);
        }
        // Cleared only once the writer has the changes. In the other branch they stay noted, so
        // the next attempt includes them.
        m_unsavedWhole = false;
        m_unsavedKeys.clear();
    } else {
        noteSaveOutcome(path,
                        QStringLiteral("the damaged file there could not be copied aside, so it was not "
                                       "replaced"));
        m_failedTagsSave = path;
    }
}

// Signals just when the store goes from no volume keys to some, or back. Going from 0 to 1 emits,
// going from 1 to 3 does not.
void Library::noteVolumeKeys()
{
    const bool present = !m_volumeKeys.isEmpty();
    if (present == m_statusSawVolumeKeys)
        return;
    m_statusSawVolumeKeys = present;
    emit publishingChanged();
}

// Blocks until the writer is idle, then takes the outcomes in at once, so the failure and stamp
// fields are up to date on return.
void Library::waitForSaves()
{
    m_tagsWriter->wait();
    takeSaveOutcomes();
}

bool Library::tagsSaveFailed() const
{
    // The path is compared because the failure may belong to a profile that was open earlier.
    return m_profileOpen && !m_failedTagsSave.isEmpty() && m_failedTagsSave == bundleTagsPath();
}

bool Library::tagsSaving() const
{
    // Tickets rise with each hand-over: with 7 handed and 5 taken back, a save is still running.
    return m_tagsTaken < m_tagsHanded;
}

// Waits for the saves handed over so far, not for later ones, and runs the callback at once if
// none is outstanding. A failed save releases the waiter too, so the callback has to ask
// tagsSaveFailed if success matters to it.
void Library::whenTagsSaved(std::function<void()> done)
{
    if (!tagsSaving()) {
        done();
        return;
    }
    m_saveWaiters.emplace_back(m_tagsHanded, std::move(done));
}

void Library::runSaveWaiters()
{
    // Taken out first: a waiter may hand over another save and wait for it.
    std::vector<std::function<void()>> ready;
    std::erase_if(m_saveWaiters, [&](auto& waiter) {
        if (waiter.first > m_tagsTaken)
            return false;
        ready.push_back(std::move(waiter.second));
        return true;
    });
    for (const auto& done : ready)
        done();
}

void Library::takeSaveOutcomes()
{
    for (const TagStoreWriter::Outcome& outcome : m_tagsWriter->takeOutcomes()) {
        const bool saved = noteSaveOutcome(outcome.path, outcome.failure);
        // Every write is of the writer's whole store: one that succeeds holds all handed over.
        if (!saved)
            m_failedTagsSave = outcome.path;
        else if (outcome.path == m_failedTagsSave)
            m_failedTagsSave.clear();
        // The stamp is taken only if the store has not changed since that write. If generation 12
        // lands on disk when memory is at 13, the file is already behind and the stamp stays
        // empty.
        if (saved && outcome.generation == m_tagsGeneration && outcome.path == bundleTagsPath())
            m_tagsFileStamp = outcome.stamp;
        // Advances for failures as well, or tagsSaving would stay true after one.
        m_tagsTaken = std::max(m_tagsTaken, outcome.ticket);
    }
    // From the event loop, also when waitForSaves took the outcomes in: a waiter never runs in
    // the middle of what waited (a profile switch, a move of the bundle).
    if (std::any_of(m_saveWaiters.cbegin(), m_saveWaiters.cend(),
                    [this](const auto& waiter) { return waiter.first <= m_tagsTaken; }))
        QMetaObject::invokeMethod(this, &Library::runSaveWaiters, Qt::QueuedConnection);
}

// Turns the spelling counts into the tally the views read, rebuilding them first if they are
// stale. The identity cache may outgrow the spellings in use up to a limit: with 500 in use,
// pruning starts above 2 * 500 + 1024 = 2024 entries.
void Library::recountTags()
{
    if (!m_spellingCountsValid)
        rebuildSpellingCounts();
    // Spellings no video holds any more are forgotten once they outnumber those in use: tags
    // taken in from other devices and replaced, over a long run, leave nothing behind.
    if (m_spellingIdentity.size() > 2 * m_spellingCounts.size() + 1024)
        m_spellingIdentity.removeIf(
            [this](QHash<QString, QString>::iterator it) { return !m_spellingCounts.contains(it.key()); });
    takeTally(tallyTags(m_spellingCounts, m_spellingIdentity));
}

// Swaps in all four results before signalling, so a listener does not see new counts beside an old
// sorted list.
void Library::takeTally(TagTally tally)
{
    m_tagCounts = std::move(tally.counts);
    m_popular = std::move(tally.popular);
    m_sortedTags = std::move(tally.sorted);
    m_tagDisplay = std::move(tally.display);
    emit tagCountsChanged();
    emit tagsChanged();
}

// Loads a profile in one go on the calling thread, where startLoadingProfile reads on a worker.
// The files are read after prepareProfile, since that step may first move a former bundle into
// place.
void Library::loadInitialProfile(const QString& name)
{
    // The start-up profile is taken in whole (with its one-time steps) before another opens.
    ensureLoaded();
    waitForSaves(); // a save of this profile's tags still running is read whole
    if (!prepareProfile(name))
        return;
    applyProfileFiles(name, readProfileFiles(bundle()));
}

// Sets up what does not depend on the tag and readings files: provenance, headings, folder lists
// and publishing state. False means that no profile is open and the tables have been emptied, so
// the caller has no files to read.
bool Library::prepareProfile(const QString& name)
{
    // Read as far as it goes; a damaged file is kept aside and told (once: found again at the
    // next profile switch or start, the copy aside holds the same bytes).
    const QString provenancePath = m_support + QLatin1Char('/') + QLatin1String(TagProvenance::fileName);
    Damage provenanceDamage;
    m_provenance = TagProvenance::readLeniently(provenancePath, provenanceDamage).value_or(TagProvenance());
    if (provenanceDamage.any())
        noteDamaged(provenancePath, provenanceDamage);
    m_provenance.refreshVocabulary();

    if (name.isEmpty()) {
        setProfileOpen(false);
        m_tags.clear();
        m_volumeKeys.clear();
        noteVolumeKeys();
        tagsReplaced();
        m_spellingCountsValid = false;
        m_groups.clear();
        m_facts = MetadataFacts();
        setPinned({});
        setRecent({});
        setPublishing(m_isPublishing, true, 0);
        emit groupsChanged();
        recountTags();
        recountReadings();
        return false;
    }

    setProfileOpen(true);
    // Comes before the headings, folder lists and manifest are read, because adoption can move the
    // bundle and the lists to the slug used below.
    const bool adopted = adoptFormerBundle(name);
    loadHeadings(name);
    const QString slug = slugify(name);
    setPinned(m_pinnedByProfile.value(slug));
    // A folder that is pinned is left out of the recent ones, so it is not offered twice.
    QStringList recent;
    for (const QString& folder : m_recentByProfile.value(slug))
        if (!m_pinned.contains(folder))
            recent.append(folder);
    setRecent(recent);
    if (adopted)
        saveState(); // the folder lists now under the profile's slug

    const auto manifest = ProfileBundle::readManifest(name, m_support);
    const double lastPublishedAt = manifest ? manifest->lastPublishedAt : 0;
    // Without a stored flag, a profile counts as clean just when it was not published before. No
    // manifest gives time 0 and so clean; a manifest with a publish time and no flag gives not
    // clean.
    const bool clean_ =
        manifest && manifest->publishedClean ? *manifest->publishedClean : lastPublishedAt == 0;
    setPublishing(m_isPublishing, clean_, lastPublishedAt);
    return true;
}

// Takes over what was read, whether directly or by the worker. Counts that came along are used
// only if the hidden set is still the one they were made with; otherwise tags and readings are
// counted afresh.
void Library::applyProfileFiles(const QString& name, ProfileFiles files)
{
    const QString folder = ProfileBundle::bundlePath(name, m_support);
    const QString tagsPath = folder + QLatin1Char('/') + QLatin1String(tagsFileName);
    if (files.tagsDamage.any())
        noteDamaged(tagsPath, files.tagsDamage);
    // The store is moved in; counts the reader built for the same hidden set are taken as they
    // are, so a large library comes in without a pass over it on the GUI thread.
    const bool counted = files.counts && files.counts->hidden == m_hidden;
    m_tags = std::move(files.tags);
    // The reader found the keys sharing follows, too.
    m_volumeKeys = files.volumeKeys ? std::move(*files.volumeKeys) : volumeKeysOf(m_tags);
    noteVolumeKeys();
    tagsReplaced();
    // Set after tagsReplaced, which clears it. The store now equals the file it was read from.
    m_tagsFileStamp = files.tagsStamp;
    m_spellingCountsValid = counted;
    if (counted) {
        // The tally too was built by the reader: the GUI thread only swaps it in.
        m_spellingCounts = std::move(files.counts->spellings);
        // Added to the identities already known, not put in their place, so those learned from
        // earlier profiles stay until recountTags prunes them.
        for (auto it = files.counts->identities.cbegin(); it != files.counts->identities.cend(); ++it)
            m_spellingIdentity.insert(it.key(), it.value());
        takeTally(std::move(files.counts->tally));
    } else {
        recountTags();
    }
    if (files.tagsNeedCleaning)
        saveTags(); // a file that needed cleaning is replaced by the cleaned store at once

    if (files.readingsDamage.any())
        noteDamaged(folder + QLatin1Char('/') + QLatin1String(MetadataFacts::fileName), files.readingsDamage);
    m_facts = std::move(files.facts);
    if (counted) {
        m_factCounts = std::move(files.counts->readings.counts);
        m_sortedFacts = std::move(files.counts->readings.sorted);
        emit factsChanged();
    } else {
        recountReadings();
    }
}

void Library::startLoadingProfile(const QString& name)
{
    waitForSaves();
    if (!prepareProfile(name))
        return;
    const QString folder = bundle();
    // Shared between this object and the worker, so the promise outlives m_pendingLoad if
    // something takes or replaces that first.
    auto load = std::make_shared<PendingLoad>();
    load->name = name;
    load->files = load->promise.get_future();
    m_pendingLoad = load;
    setLoading(true);
    // The store comes in when it is read, or earlier when something needs it (see ensureLoaded).
    // The worker posts before it hands the result over, and the destructor waits for the result:
    // the post never reaches a library that is gone.
    runDiskWork(DiskWork::libraryFiles, [this, load, folder, hidden = m_hidden] {
        ProfileFiles files = readProfileFiles(folder);
        // Counted with the hidden set copied when the load began. The set may change meanwhile,
        // which is why applyProfileFiles compares the two.
        countProfileFiles(files, hidden);
        QMetaObject::invokeMethod(
            this,
            [this, load] {
                // The load may already have been taken in by an earlier ensureLoaded, or replaced
                // by that of another profile. In both cases this late call must do nothing.
                if (m_pendingLoad == load)
                    ensureLoaded();
            },
            Qt::QueuedConnection);
        load->promise.set_value(std::move(files));
    });
}

// Called at the start of methods that need the store, so that they do not work on the tables of a
// profile still being read. With no load pending it costs one test.
void Library::ensureLoaded()
{
    if (!m_pendingLoad)
        return;
    // Cleared before anything else, because the steps below call saveTags and others that call
    // ensureLoaded again. Those calls must return at once: a future's result can be taken just
    // once.
    const std::shared_ptr<PendingLoad> load = std::exchange(m_pendingLoad, nullptr);
    // Blocks until the worker has delivered, so an early caller pays for the rest of the read
    // here.
    applyProfileFiles(load->name, load->files.get());
    finishStartUp();
    setLoading(false);
}

void Library::finishStartUp()
{
    // The metadata separation, then the favourites and the legacy ratings migrations.
    runOneTimeMigrations();
    checkUndoRecord();
    m_diskUndoLabel = readUndoLabel();
    emit undoableChanged();
}

void Library::setLoading(bool value)
{
    if (m_loading != value) {
        m_loading = value;
        emit loadingChanged();
    }
}

bool Library::adoptFormerBundle(const QString& name)
{
    // Entries with the same slug as this profile share its bundle, so they are not counted among
    // the others.
    QStringList others;
    for (const QString& entry : std::as_const(m_profiles))
        if (slugify(entry) != slugify(name))
            others.append(entry);
    const auto former = ProfileBundle::adoptFormerBundle(name, others, m_support);
    if (former.outcome == ProfileBundle::FormerBundle::Outcome::leftAlone) {
        report({StorageTrouble::Kind::leftAlone, former.from, former.reason, {}});
        return false;
    }
    if (former.outcome != ProfileBundle::FormerBundle::Outcome::moved)
        return false;
    const QString from = formerSlug(name), to = slugify(name);
    // Pinned and recent lists move separately, each only if the new slug has no entries yet, so
    // existing lists are not overwritten. take removes the old key, and the caller saves the
    // state.
    for (PathLists* lists : {&m_pinnedByProfile, &m_recentByProfile})
        if (lists->contains(from) && lists->value(to).isEmpty())
            lists->insert(to, lists->take(from));
    return true;
}

// ---- ratings

int Library::getRating(const QString& path) const
{
    const QStringList tags = getTags(path);
    // Counts down from 5 so that the highest label wins if a video carries several: with labels
    // for 2 and 4 it gives 4. No label gives 0.
    for (int rating = 5; rating >= 1; --rating)
        if (containsIgnoringCase(tags, starLabel(rating)))
            return rating;
    return 0;
}

void Library::setRating(int rating, const QStringList& paths)
{
    ensureLoaded();
    const int r = std::clamp(rating, 0, 5);
    for (const QString& path : paths) {
        const QString key = videoKey(path);
        QStringList list = m_tags.value(key);
        // Old star labels go first, so a video ends up with one rating at most. A rating of 0 or
        // below stops there and clears it, while 7 is stored as 5.
        list.removeIf([](const QString& entry) { return parseStarLabel(entry).has_value(); });
        if (rating > 0)
            list.append(starLabel(r));
        putTags(key, list);
    }
    emit tagsChanged();
    saveTags();
}

// ---- headings

void Library::setGroups(const QHash<QString, QString>& value)
{
    m_groups = value;
    emit groupsChanged();
}

QVariantMap Library::groupsMap() const
{
    QVariantMap map;
    for (auto it = m_groups.cbegin(); it != m_groups.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// Without a name the open profile is meant. The profile's own file wins whenever it exists, even
// if it is damaged and yields just some or none of its entries.
void Library::loadHeadings(const std::optional<QString>& name)
{
    const QString n = name.value_or(m_person);
    const QString file =
        ProfileBundle::bundlePath(n, m_support) + QLatin1Char('/') + QLatin1String(headingsFileName);
    if (QFileInfo::exists(file)) {
        Damage damage;
        const std::optional<QJsonValue> json = readJsonLeniently(file, damage);
        setGroups(json ? textMapFromJsonLeniently(*json, damage) : TextMap());
        if (damage.any())
            noteDamaged(file, damage);
        return;
    }
    const TextMap legacy = readJSONOrDefault<TextMap>(
        m_support + QLatin1Char('/') + QLatin1String(legacyHeadingsFileName), decodeTextMap, TextMap());
    // The legacy file lies outside the bundles, so it is given only to the profile matching
    // m_person. Saving it at once puts a file in the bundle, and the next load takes the branch
    // above.
    if (!legacy.isEmpty() && slugify(n) == slugify(m_person)) {
        setGroups(legacy);
        saveHeadings(n);
    } else {
        // An explicit empty map, or the headings of the profile open before would stay.
        setGroups({});
    }
}

void Library::saveHeadings(const std::optional<QString>& name)
{
    const QString n = name.value_or(m_person);
    if (n.isEmpty())
        return;
    // ensureManifest gives the bundle folder used for the path, so the headings are written into a
    // bundle that has its manifest.
    const QString path = ProfileBundle::ensureManifest(n, n, m_device, m_support) + QLatin1Char('/') +
                         QLatin1String(headingsFileName);
    saveFile(path, [&] { return writeJSONAtomically(path, textMapToJson(m_groups), true); });
}

void Library::setHeading(const std::optional<QString>& heading, const QStringList& tags)
{
    if (!m_profileOpen)
        return;
    for (const QString& tag : tags) {
        // No heading and an empty one mean the same: the tag is taken out of the map, so m_groups
        // gains no empty names here.
        if (!heading || heading->isEmpty())
            m_groups.remove(tagIdentity(tag));
        else
            m_groups.insert(tagIdentity(tag), *heading);
    }
    emit groupsChanged();
    saveHeadings();
}

QStringList Library::headingNames() const
{
    QStringList names;
    // Iterates over the headings, not the tags. Several tags can share one heading, hence the
    // check for repeats.
    for (const QString& name : m_groups)
        if (!names.contains(name))
            names.append(name);
    std::sort(names.begin(), names.end(), codePointLess);
    return names;
}

QList<Library::HeadingSection> Library::tagsByHeading() const
{
    QHash<QString, QStringList> buckets;
    QStringList loose;
    // Walks the tags in use, so a heading whose tags no counted video holds gets no section,
    // although it stays in m_groups.
    for (const QString& tag : m_sortedTags) {
        auto heading = m_groups.constFind(tagIdentity(tag));
        if (heading != m_groups.cend())
            buckets[heading.value()].append(tag);
        else
            loose.append(tag);
    }
    QStringList headings = buckets.keys();
    std::sort(headings.begin(), headings.end(), codePointLess);
    QList<HeadingSection> sections;
    for (const QString& heading : std::as_const(headings)) {
        QStringList tags = buckets.value(heading);
        std::sort(tags.begin(), tags.end(), codePointLess);
        sections.append({heading, tags});
    }
    // Tags without a heading come last, under a section with no name, which is left out when there
    // are none.
    if (!loose.isEmpty()) {
        std::sort(loose.begin(), loose.end(), codePointLess);
        sections.append({std::nullopt, loose});
    }
    return sections;
}

} // namespace brc
