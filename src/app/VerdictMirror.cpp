/*
 * Installs a listener on the suggestion store that turns each reported key into a path and each
 * verdict into a journal decision, then passes both with the tag to the journal.
 */
#include "VerdictMirror.h"

#include "evidence/EvidenceJournal.h"
#include "library/VolumeMap.h"
#include "suggestions/SuggestionStore.h"

#include <QPointer>

namespace brc {

namespace {

TimedEvidence::Decision decisionOf(std::optional<SuggestionVerdict> verdict)
{
    if (!verdict)
        return TimedEvidence::Decision::pending;
    switch (*verdict) {
    case SuggestionVerdict::accepted:
        return TimedEvidence::Decision::accepted;
    case SuggestionVerdict::rejected:
        return TimedEvidence::Decision::rejected;
    case SuggestionVerdict::ignored:
        break;
    }
    return TimedEvidence::Decision::ignored;
}

} // namespace

void mirrorVerdictsIntoJournal(SuggestionStore& store, EvidenceJournal& journal)
{
    // The store may keep the listener longer than the journal lives; the pointer is null by then
    // and the verdict is dropped.
    QPointer<EvidenceJournal> target(&journal);
    store.onVerdict = [target](const QString& key, const QString& tag,
                               std::optional<SuggestionVerdict> verdict) {
        if (target)
            target->mirrorVerdict(pathFromVideoKey(key), tag, decisionOf(verdict));
    };
}

} // namespace brc
