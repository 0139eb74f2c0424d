#pragma once
// Keeping metadata-like values out of the tag table: the one-time separation
// of tags that look like readings (a date, a camera, a picture quality, or a tag the provenance
// records as coming from the file's metadata), the undo-time clean-up that drops such tags when
// the video also has them as readings, and the record of the separation that ran.
// Pure functions and plain values: nothing here reads or writes a file.

#include "TagProvenance.h"
#include "TagStore.h"

#include <QHash>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

namespace brc::MetadataSplit {

using Origins = QHash<QString, QHash<QString, TagProvenance::Origin>>;
using Readings = QHash<QString, QStringList>;

// Date-like as written, or (normalised) a quality word, a camera word or holding a camera word.
bool isMetadataLike(const QString& tag);

struct Result {
    TagStore tags;     // the table without the moved tags; a video left without tags is absent
    Readings facts;    // per video that lost a tag, its moved tags as written, in their order
    int moved = 0;     // tag entries moved
    QStringList names; // the distinct moved spellings (exact text), case-insensitively sorted
    int videos = 0;    // videos with at least one moved tag
    bool operator==(const Result&) const = default;
};

// Per video, each tag moves when it is metadata-like or when `origins` records exactly that tag
// (letter case counts) for that video; every other tag stays, in order.
Result split(const TagStore& tags, const Origins& origins);

// Each video's tags without those that are metadata-like and also among the same video's
// readings ignoring case; a video left without tags is dropped. Provenance plays no part.
TagStore dropReadingDuplicates(const TagStore& tags, const Readings& readings);
// The same operation under the name the undo uses.
inline TagStore restore(const TagStore& tags, const Readings& readings)
{
    return dropReadingDuplicates(tags, readings);
}

// The record of the separation, stored as metadata-separation.json in the support folder.
struct Summary {
    static constexpr auto fileName = "metadata-separation.json";
    // Seconds from 1970-01-01 to 2001-01-01 UTC, the reference date of the stored "date".
    static constexpr double referenceDateOffset = 978307200.0;

    double date = 0;   // when the separation ran: seconds since 2001-01-01 00:00 UTC
    int moved = 0;     // tag entries moved, all profiles together
    int videos = 0;    // video entries that lost a tag, all profiles together
    QStringList names; // distinct moved spellings, plain code-point order

    // Seconds since 2001-01-01 UTC of a time given in milliseconds since 1970.
    static double dateFromMSecsSinceEpoch(qint64 msecs);
    qint64 msecsSinceEpoch() const;

    // {"date", "moved", "videos", "names"} all required; the counts must be whole numbers.
    static std::optional<Summary> fromJson(const QJsonValue& json);
    QJsonValue toJson() const;
    bool operator==(const Summary&) const = default;
};

} // namespace brc::MetadataSplit
