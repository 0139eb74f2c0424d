#pragma once
// The small value functions behind the metadata rules: a camera label from make and model,
// quality words from a picture height and frame rate, a position from an ISO 6709 text, the
// folder names between a root and a file, and the month text of a date. All are pure and may be
// called from any thread. The year and month finders and the case-insensitive merge live with
// the tag kinds (library/TagKinds.h).

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace brc {

// make and model joined by a space, trimmed of spaces and tabs; the make is left out when it is
// exactly "Apple" (an iPhone names itself well enough). None when nothing is left.
std::optional<QString> cameraLabel(const std::optional<QString>& make, const std::optional<QString>& model);

// "4K" (2160 and up), "1080p", "720p" or "480p" by height, then "Slow-mo" above 60 fps.
QStringList qualityTags(int height, double fps);

struct GeoPosition {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const GeoPosition&) const = default;
};

// The latitude and longitude of an ISO 6709 text in decimal degrees ("+35.0116+135.7681/",
// an altitude after them is ignored); none for any other form or a position out of range.
std::optional<GeoPosition> parseISO6709(const QString& text);

// The names of the folders between `root` and the file, innermost first; empty when the file
// lies directly in the root. A path outside the root is taken whole.
QStringList folderNamesBelow(const QString& path, const QString& root);

// The date in this computer's time zone as "May 2024" (English month names, always).
QString monthYearText(const QDateTime& date);

// The capture year of a date in this computer's time zone.
int yearOfDate(const QDateTime& date);

} // namespace brc
