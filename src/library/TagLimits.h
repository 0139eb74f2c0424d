#pragma once
// How much one video's tag list may hold, wherever the list comes from: typed, read back from a
// profile's own files, read from a video's metadata or collected from another device. No person
// types a longer tag or sets more tags on one video, and holding more would cost every view that
// shows the list.

#include <QString>
#include <QStringList>

namespace brc {

inline constexpr qsizetype maxTagLength = 255;
inline constexpr qsizetype maxTagsPerVideo = 1000;

// The list without the tags longer than maxTagLength, then cut after maxTagsPerVideo tags;
// `leftOut` grows by the number of tags that did not stay.
QStringList withinTagLimits(const QStringList& tags, int& leftOut);

// Why some tags were left out, as the user reads it: "3 tags were longer than 255 characters or
// beyond 1,000 on one video and were left out".
QString tagLimitsText(int leftOut);

// Why a single tag was not added, as the user reads it: "A tag can have at most 255 characters; this one
// has 300." and "A video can have at most 1,000 tags; “Dog” was not added to “clip.mp4”."
QString tagTooLongText(const QString& tag);
QString videosFullText(const QString& tag, const QStringList& paths);
// The same for several tags that found no room: "A video can have at most 1,000 tags; 3 tags (“a”,
// “b”, “c”) were not added to “clip.mp4”." (one tag reads as videosFullText).
QString videosFullText(const QStringList& tags, const QStringList& paths);

} // namespace brc
