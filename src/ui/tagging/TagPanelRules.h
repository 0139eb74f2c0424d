#pragma once
// The rules of the tag panel that depend on nothing but their inputs: which tags the panel's
// videos share, what typing adds to a video, the title, and how the profile's tags split into
// those on the videos and those one click adds.

#include <QList>
#include <QString>
#include <QStringList>

namespace brc {

// The tags every list holds, compared ignoring case, each spelled as first met (in list order,
// then tag order), sorted by the code points of the lower-cased text. No lists: none.
QStringList sharedTagsOf(const QList<QStringList>& lists);

// `current` with each item appended that it does not hold in any letter case; an item it holds
// keeps the video's spelling.
QStringList withTypedTags(QStringList current, const QStringList& items);

// "Nothing to tag", the file name of the one target, or "Tagging n videos" while two or more
// videos are picked.
QString tagPanelTitle(const QStringList& targets, int pickedCount);

// The profile's tags split in their own order: `own` holds those among the shared tags (exact
// text), `others` the rest. A shared tag spelled otherwise than the profile spells it is in
// neither.
struct ProfileTagLists {
    QStringList own;
    QStringList others;
};
ProfileTagLists profileTagLists(const QStringList& userTags, const QStringList& shared);

// "n on this video" under the Your tags heading.
QString sharedCountText(int shared);

} // namespace brc
