#pragma once
// Text and format helpers: pure functions that any thread may call.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <variant>
#include <vector>

namespace brc {

// One chunk of a natural-sort key: a run of number characters (its value) or a run of
// other characters (lower-cased). Within a key the two kinds alternate.
using SortChunk = std::variant<std::int64_t, QString>;
using NaturalKey = std::vector<SortChunk>;

// The natural-sort key of a text: "clip2" sorts before "clip10", case is ignored, and a
// digit run that is not plain ASCII or does not fit 64 bits counts as 0.
NaturalKey naturalSortKey(const QString& text);

// Whether key a sorts before key b. A strict order: equal keys give false both ways.
bool naturalOrder(const NaturalKey& a, const NaturalKey& b);

// "m:ss" under an hour, "h:mm:ss" from an hour on, "0:00" for negative or non-finite times.
QString formatDuration(double seconds);

// Decimal sizes: "999 B", "1.5 KB", "15 KB", "12.3 TB".
QString formatByteSize(std::int64_t bytes);

// Binary sizes: "1023 bytes", "1.0 KB", "2048.0 TB".
QString formatBinaryByteSize(std::int64_t bytes);

// "just now", "5 minutes ago" … up to nine weeks, then "on 3 Feb 2024". `now` is injectable
// for tests; by default the current time.
QString formatRelativeTime(double moment, double now);
QString formatRelativeTime(double moment);

// "HH:mm" on the reference's day, "d MMM" in its year, else "d MMM yyyy"; empty for moment <= 0.
QString formatShortDate(const QDateTime& reference, double moment);

// Splits a typed tag list at ";" or ",", collapses inner white space, drops empty pieces and
// pieces equal ignoring case to an earlier one (the first spelling wins).
QStringList splitTagList(const QString& text);

// Whether the list is already what splitTagList makes of it joined with ",", so that cleaning
// can keep it as it is.
bool isCleanTagList(const QStringList& tags);

// A name made safe for folder and file names: lower case, letters and digits kept, every other
// run of characters one "-", ends trimmed, "unknown" when nothing is left.
QString slugify(const QString& name);

// How many tag chips fit in `lines` rows of `width` points; at least 1 when there are tags.
int fittingChipCount(const QStringList& tags, int lines, double width);

} // namespace brc
