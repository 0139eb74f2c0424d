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

// Binary sizes, in steps of 1024 and named so: "1023 bytes", "1.0 KiB", "2048.0 TiB".
QString formatBinaryByteSize(std::int64_t bytes);

// The word for `count` things: `one` for exactly one, else `many` ("1 line", "2 lines").
QString countWord(std::int64_t count, const QString& one, const QString& many);

// "just now", "5 minutes ago" … up to nine weeks, then "on 3 Feb 2024". `now` is injectable
// for tests; by default the current time.
QString formatRelativeTime(double moment, double now);
QString formatRelativeTime(double moment);

// "HH:mm" on the reference's day, "d MMM" in its year, else "d MMM yyyy"; empty for moment <= 0.
QString formatShortDate(const QDateTime& reference, double moment);

// A file name as name searches compare it: in lower case, with its accents composed (NFC), so a
// name spelled with combining marks ("n" and a combining tilde) finds and is found as the
// composed one ("ñ").
QString foldedName(const QString& name);

// Splits a typed tag list at ";" or ",", collapses inner white space, drops empty pieces and
// pieces equal ignoring case to an earlier one (the first spelling wins).
QStringList splitTagList(const QString& text);

// Whether the list is already what splitTagList makes of it joined with ",", so that cleaning
// can keep it as it is.
bool isCleanTagList(const QStringList& tags);

// A name made safe for folder and file names: lower case, letters and digits kept, every other
// run of characters one "-", ends trimmed. The one place slugs are made. The name is taken in its
// canonical form (NFC), so two spellings of one name give one slug. An empty or blank name gives
// "unknown"; a name with no letter or digit gives "unknown-" and eight hexadecimal digits of a
// digest of the name, so that two such names never share a folder; a slug longer than 200 bytes
// of UTF-8 is cut and ends in the same kind of digest. The slug of a slug is the slug itself.
QString slugify(const QString& name);

// The slug earlier versions gave a name: the name as written (not canonical), never cut, and
// "unknown" for every name without a letter or digit. Only to find the folders they made; a
// slug too long for any folder name comes back cut short.
QString formerSlug(const QString& name);

// A text in the form under which names and tags are compared, counted and slugged: canonical
// composition (NFC), so that "é" typed here and "e" + U+0301 copied from elsewhere are one text.
// What is stored keeps the form it was written in.
QString canonicalText(const QString& text);

// A tag's identity for counts, headings and the orphan search: its canonical text lower-cased.
QString tagIdentity(const QString& text);

// Whether two tags or names are equal ignoring case, in their canonical form.
bool sameIgnoringCase(const QString& a, const QString& b);

// Whether the text holds a control character (NUL, a tab, a line break, DEL …): such a text never
// becomes a file or folder name.
bool holdsControlCharacter(const QString& text);

// How many tag chips fit in `lines` rows of `width` points; at least 1 when there are tags.
int fittingChipCount(const QStringList& tags, int lines, double width);

} // namespace brc
