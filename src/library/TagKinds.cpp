/*
 * Sorts tags and readings into kinds by their text, with the caller's sets of people and places as
 * further input for tags. tagKind and metadataTagKind run their tests in a fixed order and the
 * first match decides, so reordering them changes the kind of a text that fits several. The word
 * tables are looked up with the normalised form, while the date tests take the text as given and
 * handle letter case themselves. readingSections builds on metadataTagKind to group the readings,
 * then orders each group by its own rule.
 */
#include "TagKinds.h"

#include "TextFormat.h"

#include <QCollator>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <vector>

namespace brc {

namespace {

QSet<QString> setOf(std::initializer_list<const char*> words)
{
    QSet<QString> set;
    for (const char* word : words)
        set.insert(QString::fromUtf8(word));
    return set;
}

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The text parses in full as a decimal integer with an optional sign, and lies in 1900…2100.
bool readsAsYear(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    // An empty text or a lone sign has no digits and is not a number.
    if (i == text.size())
        return false;
    // With the cap at 1,000,000, the next step reaches 10,000,009 at most, so a digit run of any
    // length cannot overflow.
    long long value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return false;
        // Leading zeros are allowed in any number; past 2100 the exact value no longer matters.
        value = std::min<long long>(value * 10 + (c.unicode() - u'0'), 1'000'000);
    }
    if (negative)
        value = -value;
    return value >= 1900 && value <= 2100;
}

const std::array<QString, 12>& monthNames()
{
    static const std::array<QString, 12> names{
        QStringLiteral("january"), QStringLiteral("february"), QStringLiteral("march"),
        QStringLiteral("april"),   QStringLiteral("may"),      QStringLiteral("june"),
        QStringLiteral("july"),    QStringLiteral("august"),   QStringLiteral("september"),
        QStringLiteral("october"), QStringLiteral("november"), QStringLiteral("december"),
    };
    return names;
}

// Gives 202006 for "June 2020" and 202012 for "2020" alone. The lowest key with a year is 190001,
// so the 0 for a text in which yearInText finds nothing stays below them all.
int dateKey(const QString& text)
{
    const std::optional<int> year = yearInText(text);
    if (!year)
        return 0;
    return *year * 100 + monthInText(text).value_or(12);
}

} // namespace

// ---- word tables

const QSet<QString>& eventWords()
{
    static const QSet<QString> words =
        setOf({"birthday", "party",   "wedding",     "christmas", "new year", "anniversary",    "graduation",
               "funeral",  "concert", "performance", "dance",     "parade",   "fireworks",      "ndp",
               "festival", "holiday", "dining",      "shopping",  "driving",  "whale watching", "home repair",
               "mahjong"});
    return words;
}

const QSet<QString>& qualityWords()
{
    static const QSet<QString> words =
        setOf({"4k", "1080p", "720p", "480p", "hd", "sd", "slow-mo", "slow motion", "timelapse", "time-lapse",
               "portrait", "landscape"});
    return words;
}

const QSet<QString>& cameraWords()
{
    static const QSet<QString> words =
        setOf({"iphone", "ipad", "canon", "nikon", "sony", "gopro", "dji", "fujifilm", "panasonic", "olympus",
               "leica", "samsung", "pixel", "ray-ban", "insta360"});
    return words;
}

const QStringList& placeSuffixes()
{
    static const QStringList words{
        QStringLiteral("beach"),     QStringLiteral("park"),       QStringLiteral("lake"),
        QStringLiteral("falls"),     QStringLiteral("island"),     QStringLiteral("mountain"),
        QStringLiteral("mountains"), QStringLiteral("bay"),        QStringLiteral("harbour"),
        QStringLiteral("harbor"),    QStringLiteral("city"),       QStringLiteral("airport"),
        QStringLiteral("hotel"),     QStringLiteral("restaurant"), QStringLiteral("temple"),
        QStringLiteral("museum"),    QStringLiteral("zoo"),
    };
    return words;
}

const QSet<QString>& countryNames()
{
    // Qt knows every ISO region with its English name; names in the user's language are not
    // available for all regions, so the English ones stand for all.
    static const QSet<QString> names = [] {
        QSet<QString> set;
        // Starts at 1 because 0 is QLocale::AnyTerritory, which names no region.
        for (int t = 1; t <= int(QLocale::LastTerritory); ++t) {
            const auto territory = QLocale::Territory(t);
            if (QLocale::territoryToCode(territory).size() != 2)
                continue; // the area codes ("419", "150") and unknown regions
            const QString name = QLocale::territoryToString(territory).toLower();
            if (!name.isEmpty())
                set.insert(name);
        }
        for (const char* alias : {"usa", "us", "uk", "uae", "holland", "korea"})
            set.insert(QString::fromLatin1(alias));
        return set;
    }();
    return names;
}

const QSet<QString>& timeZoneCities()
{
    static const QSet<QString> cities = [] {
        QSet<QString> set;
        for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) {
            const QStringList pieces = QString::fromUtf8(id).split(u'/', Qt::SkipEmptyParts);
            if (pieces.isEmpty())
                continue;
            // "America/Argentina/Buenos_Aires" gives "buenos aires". An id without a slash goes in
            // whole, so "UTC" gives "utc". The copy is needed because replace changes the text in
            // place and the list is const.
            set.insert(QString(pieces.last()).replace(u'_', u' ').toLower());
        }
        return set;
    }();
    return cities;
}

// ---- text forms

QString trimSpacesAndTabs(const QString& text)
{
    // In a text of blanks only, start runs up to end, the second loop stops at once and the result
    // is empty. Text with nothing to trim is returned as it is, without building a new string.
    qsizetype start = 0, end = text.size();
    while (start < end && isSpaceOrTab(text[start]))
        ++start;
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    return start == 0 && end == text.size() ? text : text.sliced(start, end - start);
}

QString normalisedTag(const QString& text)
{
    return trimSpacesAndTabs(text.toLower());
}

QStringList tagWords(const QString& normalised)
{
    return normalised.split(u' ', Qt::SkipEmptyParts);
}

bool isCameraOrQuality(const QString& normalised)
{
    // The whole text is tested first because entries such as "slow motion" span two words. The
    // loop below tries camera words only, so "hd video" does not match although "hd" alone does.
    if (qualityWords().contains(normalised) || cameraWords().contains(normalised))
        return true;
    const QSet<QString>& cameras = cameraWords();
    for (const QString& word : tagWords(normalised))
        if (cameras.contains(word))
            return true;
    return false;
}

bool isDateLikeTag(const QString& tag)
{
    const QString t = trimSpacesAndTabs(tag);
    // The length test matters because readsAsYear also takes signs and leading zeros: "2019"
    // passes here, "02019" does not.
    if (t.size() == 4 && readsAsYear(t))
        return true;
    const QStringList pieces = t.split(u' ', Qt::SkipEmptyParts);
    // The size test must come first, as it guards both index accesses. "May 2019" passes; "5 May
    // 2019" has three pieces and does not.
    return pieces.size() == 2 && readsAsYear(pieces[1]) && monthInText(pieces[0]).has_value();
}

std::optional<int> yearInText(const QString& text)
{
    // The word boundaries keep longer runs out: "2019-06" gives 2019, but "20190601" and
    // "IMG_2019" give none, since digits and underscores count as word characters.
    static const QRegularExpression pattern(QStringLiteral("\\b(19|20)\\d{2}\\b"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(0).toInt();
}

std::optional<int> monthInText(const QString& text)
{
    const auto& months = monthNames();
    // Words form the outer loop, so the earliest word wins, not the earliest month: "june or may"
    // gives 6.
    for (const QString& word : text.toLower().split(u' ', Qt::SkipEmptyParts)) {
        for (size_t m = 0; m < months.size(); ++m)
            if (word == months[m])
                return int(m) + 1;
    }
    return std::nullopt;
}

QString metadataTagKind(const QString& value)
{
    if (isDateLikeTag(value))
        return TagKind::date;
    if (isCameraOrQuality(normalisedTag(value)))
        return TagKind::cameraQuality;
    // Place is the fallback, so unlike tagKind this gives an answer for any text.
    return TagKind::place;
}

std::optional<QString> tagKind(const QString& tag, const QSet<QString>& people,
                               const QSet<QString>& placeTags)
{
    if (isDateLikeTag(tag))
        return TagKind::date;
    const QString v = normalisedTag(tag);
    // People are tested before countries and cities, so a person entered as "georgia" stays a
    // person.
    if (people.contains(v))
        return TagKind::person;
    if (countryNames().contains(v))
        return TagKind::place;
    if (timeZoneCities().contains(v) || placeTags.contains(v))
        return TagKind::place;
    // Tested before events, so "gopro party" is a camera tag and not an event.
    if (isCameraOrQuality(v))
        return TagKind::cameraQuality;
    if (eventWords().contains(v))
        return TagKind::event;
    const QStringList words = tagWords(v);
    // Only the last word is tried, so "anna birthday" is an event and "birthday cake" is not. A
    // blank tag has no words, and last() must not be called on an empty list; the empty text is
    // looked up instead and is in no table.
    if (eventWords().contains(words.isEmpty() ? v : words.last()))
        return TagKind::event;
    // Coming after the event tests, this leaves "beach party" an event, while "sunset beach"
    // becomes a place.
    if (!words.isEmpty() && placeSuffixes().contains(words.last()))
        return TagKind::place;
    return std::nullopt;
}

QStringList mergeTagsCaseInsensitive(const QStringList& base, const QStringList& added)
{
    QStringList merged;
    merged.reserve(base.size() + added.size());
    merged.append(base);
    // Each value is compared with the growing list, so repeats within added collapse too, while
    // repeats already in base stay. Base "Dog" with added "dog", "Cat", "cat" gives "Dog", "Cat".
    for (const QString& value : added) {
        const bool present = std::any_of(merged.cbegin(), merged.cend(),
                                         [&](const QString& kept) { return sameIgnoringCase(kept, value); });
        if (!present)
            merged.append(value);
    }
    return merged;
}

QList<ReadingSection> readingSections(const QStringList& sortedNames)
{
    QStringList dates, cameras, places;
    for (const QString& name : sortedNames) {
        const QString kind = metadataTagKind(name);
        (kind == TagKind::date ? dates : kind == TagKind::cameraQuality ? cameras : places).append(name);
    }

    // Keys are computed once per date, since dateKey runs a pattern match and a sort compares each
    // item several times. "May 2019", "June 2020" and "2020" get 201905, 202006 and 202012, and so
    // come out in reverse.
    std::vector<std::pair<int, QString>> keyed;
    keyed.reserve(size_t(dates.size()));
    for (const QString& date : std::as_const(dates))
        keyed.emplace_back(dateKey(date), date);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    dates.clear();
    for (auto& row : keyed)
        dates.append(std::move(row.second));

    // The collator follows the default locale. Names it finds equal keep their given order through
    // the stable sort.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    auto localized = [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; };
    std::stable_sort(cameras.begin(), cameras.end(), localized);
    std::stable_sort(places.begin(), places.end(), localized);

    QList<ReadingSection> sections;
    if (!dates.isEmpty())
        sections.append({TagKind::date, dates});
    if (!cameras.isEmpty())
        sections.append({TagKind::cameraQuality, cameras});
    if (!places.isEmpty())
        sections.append({TagKind::place, places});
    return sections;
}

} // namespace brc
