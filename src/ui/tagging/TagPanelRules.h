#pragma once
// The rules of the tag panel that depend on nothing but their inputs: which tags the panel's
// videos share, what typing adds to a video, the title, and how the profile's tags split into
// those on the videos and those one click adds.

#include "analysis/EngineResult.h"
#include "evidence/EvidenceJournal.h"
#include "suggestions/SuggestionExplanation.h"
#include "suggestions/SuggestionStore.h"

#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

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
// text), `saidNot` those not shared that some target rejected in exactly that spelling, `others`
// the rest. A shared tag spelled otherwise than the profile spells it is in none of them.
struct ProfileTagLists {
    QStringList own;
    QStringList others;
    QStringList saidNot;
};
ProfileTagLists profileTagLists(const QStringList& userTags, const QStringList& shared,
                                const QSet<QString>& rejected = {});

// The most chips the Your tags list lays out at once. A video can carry up to a thousand tags and
// a profile many more; the rest wait behind "+N more", whose list is built only when opened.
inline constexpr qsizetype shownChipLimit = 60;
// The chips the Your tags list shows: at most `limit` in all, the videos' own tags first, then
// the others; `hidden` counts those left out of both.
struct ShownChips {
    QStringList own;
    QStringList others;
    qsizetype hidden = 0;
};
ShownChips shownChipsOf(const ProfileTagLists& lists, qsizetype limit = shownChipLimit);
// The chip that opens the full list: "+N more"; empty when nothing is hidden.
QString moreChipsText(qsizetype hidden);

// "n on this video" under the Your tags heading, with " · m rejected" while some are said-not.
QString sharedCountText(int shared, int saidNot = 0);
// Beside the Said not heading.
QString saidNotText(bool open, int saidNot);

// The undecided suggestions (highest confidence first) without those whose tag the video
// carries in any letter case.
std::vector<TagSuggestion> visibleSuggestionsOf(const std::vector<TagSuggestion>& undecided,
                                                const QStringList& videoTags);
// The heading of the suggestion chips.
QString suggestionTitle(int count);
// The Transcribe button: "Transcribe", or the stored line count with the locale's grouping.
QString transcribeLabel(std::optional<int> lines, const QLocale& locale = QLocale());

// Seconds as clock text, rounded to the nearest second: "m:ss" below an hour, else "h:mm:ss";
// negative, infinite or not a number gives "0:00".
QString formatClock(double seconds);

// A suggestion's source: its icon (a file of the icon set) and its name in the Why popover. An
// unknown or absent source counts as the phrase table's.
QString sourceIcon(const std::optional<QString>& source);
QString sourceName(const std::optional<QString>& source);
// The chip's one-line reason; `framesSeen` of the video's record when it has one.
QString reasonLine(const TagSuggestion& suggestion, std::optional<qint64> framesSeen);

// The named people the panel shows: those whose name is a shared tag (ignoring case), and, for
// one target (`record` is its suggestion record), those the AI suggested by name whose suggestion
// the user has not rejected. Sorted by name, locale-aware and ignoring case.
std::vector<FacePerson> peopleShown(const std::vector<FacePerson>& people, const QStringList& shared,
                                    const VideoSuggestions* record);

// One labelled row of the Why popover.
struct WhyRow {
    QString label;
    QString value;
    bool operator==(const WhyRow&) const = default;
};
// The labelled rows that apply to the explanation, in their order.
QList<WhyRow> whyRows(const SuggestionExplanation& explanation);
// The hits the popover lists: the first four of distinct times (a frame met twice counts once).
std::vector<SuggestionExplanation::Hit> shownHits(const SuggestionExplanation& explanation);
// The shown hits as (clock, value): the clock in tenths of a second when two would read alike
// in whole seconds; a wording margin signed, a trained head's probability as it is. And, for
// five or more distinct hits, the "The rest" value; empty when there are four or fewer.
QList<WhyRow> whyHitRows(const SuggestionExplanation& explanation);
QString whyRestText(const SuggestionExplanation& explanation);
// The explanation with, when it found no frames itself (a look-alike or face pass of another run
// of the program), the recorded moments of its tag that carry a score: at each span's peak,
// strongest first.
SuggestionExplanation withRecordedMoments(SuggestionExplanation explanation,
                                          const QList<EvidenceJournal::Span>& spans);

} // namespace brc
