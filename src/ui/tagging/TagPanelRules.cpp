/*
 * Turns tag lists, suggestions and explanations into the lists and texts of the tag panel, from
 * the arguments alone and with nothing remembered between calls. For the chips, profileTagLists
 * splits the profile's tags, shownChipsOf cuts the split to a limit, and its hidden count feeds
 * moreChipsText. For the Why popover, withRecordedMoments may fill in missing hits, distinctHits
 * drops repeated times, and shownHits and whyRestText both work from that list, so the shown and
 * the remaining hits add up. The hits have to arrive strongest first, because distinctHits keeps
 * their order.
 */
#include "TagPanelRules.h"

#include "library/TextFormat.h"

#include <QCollator>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace brc {

// Counts for each lower-cased tag how many lists hold it and keeps those whose count equals the
// number of lists. With {"Cat", "cat"} and {"CAT"} the count of "cat" is 2 for 2 lists, so it is
// shared and spelled "Cat", as first met. One empty list among them means nothing is shared.
QStringList sharedTagsOf(const QList<QStringList>& lists)
{
    if (lists.isEmpty())
        return {};
    QHash<QString, int> holders;
    QHash<QString, QString> spelling;
    for (const QStringList& list : lists) {
        // Made anew for each list, so a tag written twice in one video counts once; otherwise two
        // spellings in one list could stand in for a list that lacks the tag.
        QSet<QString> seen;
        for (const QString& tag : list) {
            const QString lower = tag.toLower();
            if (seen.contains(lower))
                continue;
            seen.insert(lower);
            ++holders[lower];
            if (!spelling.contains(lower))
                spelling.insert(lower, tag);
        }
    }
    QStringList common;
    for (auto it = holders.cbegin(); it != holders.cend(); ++it) {
        if (it.value() == lists.size())
            common.append(it.key());
    }
    // QString's operator< compares UTF-16 code units, which is the plain order asked for here.
    std::sort(common.begin(), common.end());
    QStringList result;
    result.reserve(common.size());
    for (const QString& lower : common)
        result.append(spelling.value(lower));
    return result;
}

// The check runs against the growing list, so repeats among the items are caught too: "Beach" with
// the items "beach", "Sun" and "sun" becomes "Beach", "Sun".
QStringList withTypedTags(QStringList current, const QStringList& items)
{
    for (const QString& item : items) {
        if (!current.contains(item, Qt::CaseInsensitive))
            current.append(item);
    }
    return current;
}

QString tagPanelTitle(const QStringList& targets, int pickedCount)
{
    // The picked count only chooses the wording; the number shown is that of the targets.
    if (pickedCount >= 2)
        return QStringLiteral("Tagging %1 videos").arg(targets.size());
    if (targets.isEmpty())
        return QStringLiteral("Nothing to tag");
    return QFileInfo(targets.first()).fileName();
}

// Puts each profile tag in exactly one list. Being shared is tested before being rejected, so a
// tag that is shared by the videos and also rejected for one of them lands in `own`.
ProfileTagLists profileTagLists(const QStringList& userTags, const QStringList& shared,
                                const QSet<QString>& rejected)
{
    ProfileTagLists lists;
    // A set, so that a video with thousands of tags is split in one pass.
    const QSet<QString> sharedSet(shared.cbegin(), shared.cend());
    for (const QString& tag : userTags) {
        if (sharedSet.contains(tag))
            lists.own.append(tag);
        else if (rejected.contains(tag))
            lists.saidNot.append(tag);
        else
            lists.others.append(tag);
    }
    return lists;
}

// The own tags take their places first and the others get what is left. With 50 own, 30 others and
// a limit of 60, 50 and 10 are shown and 80 - 60 = 20 are hidden. The saidNot tags count neither
// as shown nor as hidden.
ShownChips shownChipsOf(const ProfileTagLists& lists, qsizetype limit)
{
    ShownChips shown;
    shown.own = lists.own.mid(0, std::min(limit, lists.own.size()));
    // The own chips shown never exceed the limit, so the remainder is zero or more; mid() would
    // read a negative length as "up to the end".
    shown.others = lists.others.mid(0, std::min(limit - shown.own.size(), lists.others.size()));
    shown.hidden = lists.own.size() + lists.others.size() - shown.own.size() - shown.others.size();
    return shown;
}

QString moreChipsText(qsizetype hidden)
{
    return hidden > 0 ? QStringLiteral("+%1 more").arg(hidden) : QString();
}

QString sharedCountText(int shared, int saidNot)
{
    QString text = QString::number(shared) + QStringLiteral(" on this video");
    if (saidNot > 0)
        text += QStringLiteral(" \u00b7 ") + QString::number(saidNot) + QStringLiteral(" rejected");
    return text;
}

QString saidNotText(bool open, int saidNot)
{
    if (open)
        return QStringLiteral("click one to take it back");
    return QString::number(saidNot) + QStringLiteral(" \u2014 the half of training that is always short");
}

// Filters without sorting, so the suggestions keep the order they came in.
std::vector<TagSuggestion> visibleSuggestionsOf(const std::vector<TagSuggestion>& undecided,
                                                const QStringList& videoTags)
{
    std::vector<TagSuggestion> visible;
    for (const TagSuggestion& suggestion : undecided) {
        if (!videoTags.contains(suggestion.tag, Qt::CaseInsensitive))
            visible.push_back(suggestion);
    }
    return visible;
}

QString suggestionTitle(int count)
{
    static const QString rest = QStringLiteral("suggested \u2014 click to add, \u2715 to say it is not");
    if (count == 0)
        return QStringLiteral("No tag ideas for this video yet \u2014 Look Again asks the AI");
    if (count == 1)
        return QStringLiteral("Suggested \u2014 click to add, \u2715 to say it is not");
    return QString::number(count) + QLatin1Char(' ') + rest;
}

QString transcribeLabel(std::optional<int> lines, const QLocale& locale)
{
    if (!lines)
        return QStringLiteral("Transcribe");
    // Works on a copy because the caller's locale is const. Clearing OmitGroupSeparator brings the
    // separators back even when that locale was set to leave them out.
    QLocale grouped = locale;
    grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
    return QStringLiteral("Transcribed \u00b7 ") + grouped.toString(*lines) + u' ' +
           countWord(*lines, QStringLiteral("line"), QStringLiteral("lines"));
}

// Rounds before splitting into parts, so a seconds field never reads 60: 59.6 gives "1:00", and
// 3599.5 becomes 3600 and so "1:00:00".
QString formatClock(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("0:00");
    // std::round rounds halves away from zero.
    const auto t = static_cast<long long>(std::round(seconds));
    if (t < 3600)
        return QString::asprintf("%lld:%02lld", (t % 3600) / 60, t % 60);
    return QString::asprintf("%lld:%02lld:%02lld", t / 3600, (t % 3600) / 60, t % 60);
}

// Tests the same source words as sourceName and reasonLine. A new source needs a branch in all
// three, or it is presented as a phrase guess wherever the branch is missing.
QString sourceIcon(const std::optional<QString>& source)
{
    const QString s = source.value_or(QString());
    if (s == QLatin1String("face"))
        return QStringLiteral("account-check");
    if (s == QLatin1String("trained"))
        return QStringLiteral("check-decagram");
    if (s == QLatin1String("library"))
        return QStringLiteral("bookshelf");
    return QStringLiteral("creation");
}

QString sourceName(const std::optional<QString>& source)
{
    const QString s = source.value_or(QString());
    if (s == QLatin1String("face"))
        return QStringLiteral("a person you named");
    if (s == QLatin1String("trained"))
        return QStringLiteral("your trained head");
    if (s == QLatin1String("library"))
        return QStringLiteral("your own tags");
    return QStringLiteral("the phrase list");
}

QString reasonLine(const TagSuggestion& suggestion, std::optional<qint64> framesSeen)
{
    // Reads "12 of 340" when the number of frames seen is known and just "12" when it is not. The
    // face reason below leaves the count out.
    const QString frames = QString::number(suggestion.frames) +
                           (framesSeen ? QStringLiteral(" of ") + QString::number(*framesSeen) : QString());
    const QString open = QStringLiteral("\u201c") + suggestion.tag;
    const QString s = suggestion.source.value_or(QString());
    if (s == QLatin1String("library"))
        return open + QStringLiteral("\u201d \u2014 your own videos: ") + frames +
               QStringLiteral(" frames look like videos you tagged \u201c") + suggestion.tag +
               QStringLiteral("\u201d");
    if (s == QLatin1String("trained"))
        return open + QStringLiteral("\u201d \u2014 your trained head fired on ") + frames +
               QStringLiteral(" frames");
    if (s == QLatin1String("face"))
        return open + QStringLiteral("\u201d \u2014 a face you named appears in this video");
    return open + QStringLiteral("\u201d \u2014 a phrasing guess, not a detection: ") + frames +
           QStringLiteral(
               " frames scored closer to this tag's wording than to any ordinary scene (bar 0.02)");
}

// Keeps a person for either of two reasons: the name is a shared tag, or the record holds a
// suggestion of that name that is not rejected. A null record leaves only the first.
std::vector<FacePerson> peopleShown(const std::vector<FacePerson>& people, const QStringList& shared,
                                    const VideoSuggestions* record)
{
    std::vector<FacePerson> shown;
    for (const FacePerson& person : people) {
        bool keep = shared.contains(person.name, Qt::CaseInsensitive);
        if (!keep && record) {
            for (const TagSuggestion& suggestion : record->suggestions) {
                if (suggestion.tag.compare(person.name, Qt::CaseInsensitive) != 0)
                    continue;
                // Verdicts are looked up by the suggestion's own spelling, not the person's. A
                // suggestion without a verdict counts as not rejected, and after a rejected one
                // the loop goes on, since another suggestion may match the name in different
                // letter case.
                const auto verdict = record->verdicts.find(suggestion.tag);
                if (verdict == record->verdicts.end() || verdict->second != SuggestionVerdict::rejected) {
                    keep = true;
                    break;
                }
            }
        }
        if (keep)
            shown.push_back(person);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so that people whose names collate as equal keep the order they came in.
    std::stable_sort(shown.begin(), shown.end(), [&](const FacePerson& a, const FacePerson& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return shown;
}

// Adds a row only for what the explanation holds, so the number of rows varies and can be zero.
QList<WhyRow> whyRows(const SuggestionExplanation& e)
{
    QList<WhyRow> rows;
    if (e.winningPhrase)
        rows.append({QStringLiteral("Closest phrase"),
                     QStringLiteral("\u201c") + *e.winningPhrase + QStringLiteral("\u201d")});
    if (e.poolPhrase)
        rows.append(
            {QStringLiteral("Beat"), QStringLiteral("\u201c") + *e.poolPhrase + QStringLiteral("\u201d")});
    // Only a phrase match is measured against the bar here: a confidence of 0.0312 with a bar of
    // 0.02 reads "0.0312  (bar 0.02)".
    if (e.source == QLatin1String("zeroshot"))
        rows.append({QStringLiteral("Margin"),
                     QString::asprintf("%.4f", e.confidence) + QString::asprintf("  (bar %.2f)", e.bar)});
    if (!e.learnedFrom.isEmpty()) {
        QStringList names;
        // At most four file names are listed; mid() returns fewer when fewer videos were learned
        // from.
        for (const QString& path : e.learnedFrom.mid(0, 4))
            names.append(QFileInfo(path).fileName());
        rows.append({QStringLiteral("Learned from"), names.join(QStringLiteral(", "))});
    }
    if (e.headAgreed)
        rows.append({QStringLiteral("Head agreed"), QString::number(*e.headAgreed) + QStringLiteral(" of ") +
                                                        QString::number(e.framesSeen) +
                                                        QStringLiteral(" frames")});
    return rows;
}

namespace {

// Only the wording's margins have a sign to show; heads give probabilities, look-alikes and faces
// similarities.
QString hitValue(const SuggestionExplanation& e, double value)
{
    return QString::asprintf(e.source == QLatin1String("zeroshot") ? "%+.4f" : "%.4f", value);
}

// Tenths of a second, so that frames less than a second apart read apart.
QString formatClockTenths(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("0:00.0");
    // Rounds to whole tenths first and splits afterwards, so a carry reaches the minutes: 59.96 s
    // is 600 tenths, so t is 60 and the text is "1:00.0".
    const auto tenths = static_cast<long long>(std::round(seconds * 10));
    const long long t = tenths / 10;
    const QString whole = t < 3600
                              ? QString::asprintf("%lld:%02lld", t / 60, t % 60)
                              : QString::asprintf("%lld:%02lld:%02lld", t / 3600, (t % 3600) / 60, t % 60);
    return whole + u'.' + QString::number(tenths % 10);
}

// The hits in order, each time once (the strongest of a time stays).
std::vector<SuggestionExplanation::Hit> distinctHits(const SuggestionExplanation& e)
{
    // Keeps the first hit of a time, which is the strongest only when the hits come strongest
    // first. Each hit is compared with the kept ones alone: of 12.00, 12.04 and 12.08 the second
    // is dropped, while the third stays, being 0.08 from 12.00.
    std::vector<SuggestionExplanation::Hit> shown;
    for (const SuggestionExplanation::Hit& hit : e.hits) {
        const bool met = std::any_of(shown.begin(), shown.end(), [&](const SuggestionExplanation::Hit& s) {
            return std::abs(s.at - hit.at) < 0.05;
        });
        if (!met)
            shown.push_back(hit);
    }
    return shown;
}

} // namespace

std::vector<SuggestionExplanation::Hit> shownHits(const SuggestionExplanation& e)
{
    std::vector<SuggestionExplanation::Hit> shown = distinctHits(e);
    // Guarded by the size, since resize() on a shorter list would add blank hits instead of
    // cutting.
    if (shown.size() > 4)
        shown.resize(4);
    return shown;
}

QList<WhyRow> whyHitRows(const SuggestionExplanation& e)
{
    const std::vector<SuggestionExplanation::Hit> hits = shownHits(e);
    QStringList clocks;
    for (const SuggestionExplanation::Hit& hit : hits)
        clocks.append(formatClock(hit.at));
    // A set smaller than the list means that two clocks read the same. All rows then switch to
    // tenths, so the column keeps one format: 12.1 and 12.3 both read "0:12" and become "0:12.1"
    // and "0:12.3".
    const bool alike = QSet<QString>(clocks.begin(), clocks.end()).size() < clocks.size();
    QList<WhyRow> rows;
    for (qsizetype i = 0; i < clocks.size(); ++i)
        rows.append({alike ? formatClockTenths(hits[std::size_t(i)].at) : clocks[i],
                     hitValue(e, hits[std::size_t(i)].margin)});
    return rows;
}

// Sums up the hits beyond the four that shownHits keeps. The median covers the full distinct list,
// the shown four included: with 7 hits it reads "3 more", ends on the last value and takes index 3
// as the median. With an even count it takes the later of the two middle hits.
QString whyRestText(const SuggestionExplanation& e)
{
    const std::vector<SuggestionExplanation::Hit> hits = distinctHits(e);
    if (hits.size() < 5)
        return {};
    return QString::number(hits.size() - 4) + QStringLiteral(" more, down to ") +
           hitValue(e, hits.back().margin) + QStringLiteral("  (median ") +
           hitValue(e, hits[hits.size() / 2].margin) + QStringLiteral(")");
}

SuggestionExplanation withRecordedMoments(SuggestionExplanation explanation,
                                          const QList<EvidenceJournal::Span>& spans)
{
    // Hits the explanation found itself are never mixed with recorded ones.
    if (!explanation.hits.empty())
        return explanation;
    for (const EvidenceJournal::Span& span : spans) {
        // A span without a confidence has no value to list, and a stale one is passed over. The
        // hits added carry no frame hash, so whyHitList hands out an empty one for them.
        if (span.confidence && !span.isStale)
            explanation.hits.push_back({QString(), span.peak, *span.confidence});
    }
    // distinctHits keeps the first hit of a time, and whyRestText takes the last as the weakest,
    // so both depend on this descending order.
    std::stable_sort(explanation.hits.begin(), explanation.hits.end(),
                     [](const auto& a, const auto& b) { return a.margin > b.margin; });
    return explanation;
}

} // namespace brc
