#pragma once
// Kinds of tags and readings, and the small text tests behind them.
//
// A kind is one of the fixed texts "Date", "Person", "Place", "Event" and "Camera & Quality".
// The word tables are built once per process, on first use; every function here is pure and may
// be called from any thread.
//
// Terms: "trimmed" removes spaces and tabs at both ends (never line breaks or inner spaces); the
// normalised form of a text is the text lower-cased (locale-independent) and trimmed; its words
// are its pieces split on the space character, empty pieces dropped ("slow-mo" is one word).

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace brc {

namespace TagKind {
inline const QString date = QStringLiteral("Date");
inline const QString person = QStringLiteral("Person");
inline const QString place = QStringLiteral("Place");
inline const QString event = QStringLiteral("Event");
inline const QString cameraQuality = QStringLiteral("Camera & Quality");
} // namespace TagKind

// ---- word tables (lower case)
const QSet<QString>& eventWords();   // 22 words
const QSet<QString>& qualityWords(); // 12 words
const QSet<QString>& cameraWords();  // 15 words
const QStringList& placeSuffixes();  // 17 words
// The English names of the ISO 3166-1 alpha-2 regions, lower-cased, and the aliases "usa",
// "us", "uk", "uae", "holland", "korea".
const QSet<QString>& countryNames();
// The last piece of every IANA time-zone name, "_" as a space, lower-cased ("new york").
const QSet<QString>& timeZoneCities();

// ---- text forms
QString trimSpacesAndTabs(const QString& text);
QString normalisedTag(const QString& text);
QStringList tagWords(const QString& normalised);

// The camera-and-quality test on a normalised value: a quality word, a camera word, or holding a
// camera word as one of its words ("iphone 15 pro" yes, "iphones" no).
bool isCameraOrQuality(const QString& normalised);

// A year 1900…2100 written as exactly four characters, or two words "<English month> <year>"
// (any letter case; the year may have any number of digits). Leading and trailing spaces and
// tabs are ignored.
bool isDateLikeTag(const QString& tag);

// The first match of "\b(19|20)\d{2}\b" in the text, as a number.
std::optional<int> yearInText(const QString& text);

// The month (1…12) named by the first word of the text that is a full English month name,
// compared lower-cased; abbreviations and words with punctuation attached do not count.
std::optional<int> monthInText(const QString& text);

// "Date", "Camera & Quality" or "Place" for a reading.
QString metadataTagKind(const QString& value);

// The kind of a tag, or none. `people` and `placeTags` must already be lower-cased.
std::optional<QString> tagKind(const QString& tag, const QSet<QString>& people,
                               const QSet<QString>& placeTags);

// `base` followed by each text of `added` that is not already in the growing list ignoring case;
// nothing is trimmed and the order stays.
QStringList mergeTagsCaseInsensitive(const QStringList& base, const QStringList& added);

// A section of the readings list in the library sidebar.
struct ReadingSection {
    QString title;
    QStringList values;
    bool operator==(const ReadingSection&) const = default;
};

// The reading names (display spellings, in the library's sortedFacts order) grouped into the
// sections "Date", "Camera & Quality" and "Place", in that order, empty sections left out. Dates
// run newest first by year × 100 + month (a year without a month counts as December; no year at
// all sorts last), ties keeping their given order; the other two sections run in localized
// case-insensitive order.
QList<ReadingSection> readingSections(const QStringList& sortedNames);

} // namespace brc
