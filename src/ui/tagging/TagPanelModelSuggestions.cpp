// The AI's suggestions for the one video the panel tags: their chips with the moments each was
// seen, the answers to them, Look Again and the transcript's button beside them.

#include "TagPanelModel.h"
#include "TagPanelRules.h"
#include "evidence/EvidenceJournal.h"
#include "evidence/TranscriptsController.h"
#include "library/Library.h"
#include "library/Notifications.h"
#include "modelpacks/AICapability.h"
#include "playback/PlaybackController.h"
#include "playback/PlayerEngine.h"
#include "suggestions/AIController.h"
#include "suggestions/SuggestionStore.h"
#include "ui/shared/AppModel.h"

namespace brc {

// Getters here hold no cached results: each read works the answer out again from the suggestion
// store, the journal, the library and the controllers. Most methods begin with soleTarget(), so
// with no target or several of them the lists come back empty and the answers do nothing. Answers
// go out by two routes: verdicts and tags straight to the store and the library, while new
// suggestion passes and transcriptions are only requested through Notifications signals, for a
// receiver elsewhere to act on.
QVariantList TagPanelModel::suggestions() const
{
    const auto path = soleTarget();
    if (!path || !m_store || !m_library)
        return {};
    const auto visible =
        visibleSuggestionsOf(m_store->undecidedSuggestions(*path), m_library->getTags(*path));
    // Without a record framesSeen stays empty, so the reason line is built without a frame count.
    const auto record = m_store->suggestions(*path);
    const std::optional<qint64> framesSeen = record ? record->framesSeen : std::nullopt;
    QVariantList list;
    for (const TagSuggestion& suggestion : visible) {
        QVariantList moments;
        bool stale = false;
        qsizetype total = 0;
        if (m_journal) {
            const auto spans =
                m_journal->spansLabelled(*path, suggestion.tag, TimedEvidence::Capability::tags);
            total = spans.size();
            // One stale span makes the whole suggestion stale. This pass must finish before the
            // moments are gathered, or fresh spans ahead of a stale one would already be listed.
            for (const auto& span : spans)
                stale = stale || span.isStale;
            for (qsizetype i = 0; i < spans.size() && i < 3 && !stale; ++i)
                // The moment is where the tag was seen best, which a span's start need not be.
                moments.append(QVariantMap{{QStringLiteral("id"), spans[i].id},
                                           {QStringLiteral("start"), spans[i].peak},
                                           {QStringLiteral("clock"), formatClock(spans[i].peak)}});
        }
        // Five fresh spans give three moments and a "more" of 2; three or fewer give 0. A stale
        // suggestion has no moments and a "more" of 0, however many spans it has.
        list.append(QVariantMap{
            {QStringLiteral("tag"), suggestion.tag},
            {QStringLiteral("icon"), sourceIcon(suggestion.source)},
            {QStringLiteral("help"), reasonLine(suggestion, framesSeen) +
                                         QStringLiteral(" Click to add; the \u2715 says it is NOT.")},
            {QStringLiteral("moments"), moments},
            {QStringLiteral("stale"), stale},
            {QStringLiteral("more"), stale || total <= 3 ? 0 : int(total - 3)},
            {QStringLiteral("moreHelp"),
             QString::number(total) + QStringLiteral(" separate moments in this video")},
        });
    }
    return list;
}

QString TagPanelModel::suggestionTitle() const
{
    // The qualifier is needed: inside the class the bare name finds this member, not the free
    // function. Each call builds the full suggestion list just to count it.
    return brc::suggestionTitle(int(suggestions().size()));
}

std::optional<QString> TagPanelModel::suggestingPath() const
{
    if (!m_ai)
        return std::nullopt;
    return m_ai->suggestingPath();
}

bool TagPanelModel::suggestingHere() const
{
    const auto path = soleTarget();
    // Two empty optionals compare equal, so without the first test an idle AI would count as busy
    // here whenever there is no single target.
    return path && suggestingPath() == path;
}

bool TagPanelModel::suggestingAny() const
{
    return suggestingPath().has_value();
}

bool TagPanelModel::canLookAgain() const
{
    return soleTarget() && m_ai && m_ai->ai().isReady(AICapability::Feature::tags);
}

QString TagPanelModel::zeroShotNote() const
{
    // canLookAgain() has already checked m_ai, which makes the dereference valid.
    return canLookAgain() ? m_ai->zeroShotNote() : QString();
}

bool TagPanelModel::transcribingHere() const
{
    const auto path = soleTarget();
    return path && m_transcripts && m_transcripts->transcribingPath() == path;
}

bool TagPanelModel::transcribingAny() const
{
    return m_transcripts && m_transcripts->transcribingPath().has_value();
}

QString TagPanelModel::transcribeLabel() const
{
    const auto path = soleTarget();
    // Stays empty when the video has no transcript entry, which keeps that case apart from an
    // entry with zero lines.
    std::optional<int> lines;
    if (path && m_transcripts && m_transcripts->transcriptLines().contains(*path))
        lines = m_transcripts->transcriptLines().value(*path);
    return brc::transcribeLabel(lines);
}

QString TagPanelModel::transcribeProgress() const
{
    const QString text = m_transcripts ? m_transcripts->transcribeProgressText() : QString();
    return text.isEmpty() ? QStringLiteral("Transcribing\u2026") : text;
}

void TagPanelModel::acceptSuggestion(const QString& tag)
{
    const auto path = soleTarget();
    if (!path)
        return;
    // The tag goes in before the verdict, so a refused tag leaves through the early return with no
    // verdict recorded and no playlist refresh.
    if (m_library) {
        m_library->addTag(tag, {*path});
        // A refused tag stays a suggestion to answer once the video has room.
        if (!m_library->hasTag(*path, tag))
            return;
    }
    if (m_store)
        m_store->setVerdict(*path, tag, SuggestionVerdict::accepted);
    refreshPlaylist();
}

void TagPanelModel::rejectSuggestion(const QString& tag)
{
    const auto path = soleTarget();
    if (path && m_store)
        m_store->setVerdict(*path, tag, SuggestionVerdict::rejected);
}

void TagPanelModel::clickSuggestion(const QString& tag)
{
    if (altHeld())
        rejectSuggestion(tag);
    else
        acceptSuggestion(tag);
}

void TagPanelModel::dismissAll()
{
    const auto path = soleTarget();
    if (path && m_store)
        m_store->ignoreUndecided(*path);
}

void TagPanelModel::lookAgain()
{
    if (const auto path = soleTarget())
        emit Notifications::instance().suggestTagsRequested(*path);
}

void TagPanelModel::transcribe()
{
    if (const auto path = soleTarget())
        emit Notifications::instance().transcribeRequested(*path);
}

void TagPanelModel::cancelTranscription()
{
    // Carries no path, so the request is not tied to the panel's current target.
    emit Notifications::instance().transcribeCancelled();
}

void TagPanelModel::jump(double seconds)
{
    if (!m_player)
        return;
    // The engine and the playhead hold their positions separately, so both get the same second; it
    // is passed on as given, with no range check here.
    m_player->engine().seek(seconds);
    m_player->head()->setPosition(seconds);
}

} // namespace brc
