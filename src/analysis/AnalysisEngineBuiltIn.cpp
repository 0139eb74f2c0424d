// The built-in route: the in-process classifier and the thread its calls run on.

#include "analysis/AnalysisEngine.h"
#include "modelpacks/AICapability.h"

namespace brc {

// ---- what a classifier that cannot do these says

namespace {
// The one answer of the five calls below: they ignore their arguments and return this text as the
// error, so a caller handles it like any other failure of the classifier.
QString cannotText()
{
    return QString::fromUtf8(AnalysisEngine::builtInNotYetText);
}
} // namespace

std::expected<SuggestionsResult, QString> BuiltInClassifier::suggestTags(const SuggestionRequest&,
                                                                         const std::atomic_bool&)
{
    return std::unexpected(cannotText());
}

std::expected<SuggestionSightings, QString>
BuiltInClassifier::explainSuggestions(const QString&, const std::vector<TagSuggestion>&, const QString&,
                                      const std::atomic_bool&)
{
    return std::unexpected(cannotText());
}

std::expected<CandidatesResult, QString> BuiltInClassifier::findLookAlikes(const QString&, const FrameHashes&,
                                                                           const FrameHashes&, int)
{
    return std::unexpected(cannotText());
}

std::expected<std::vector<TrainedHeadFit>, QString>
BuiltInClassifier::fitTagHeads(const TagLabels&, const FrameHashes&, const QString&)
{
    return std::unexpected(cannotText());
}

std::expected<NsfwCorrectionFit, QString>
BuiltInClassifier::fitNSFWCorrection(const std::map<QString, bool>&, const FrameHashes&, const QString&)
{
    return std::unexpected(cannotText());
}

// Made at the first call that needs it and then kept. While there is no maker, or the maker gave
// null, the result is null and the next call tries again.
std::shared_ptr<BuiltInClassifier> AnalysisEngine::builtInClassifier()
{
    if (!m_classifier && m_options.makeClassifier)
        m_classifier = m_options.makeClassifier();
    return m_classifier;
}

void AnalysisEngine::onBuiltInClassifier(
    std::chrono::milliseconds limit, std::function<void(BuiltInClassifier&, const std::atomic_bool&)> work,
    std::function<void(std::optional<QString>)> done, std::shared_ptr<std::atomic_bool> stop)
{
    // A call with its own stop flag comes from a pass, which must not interrupt itself; one
    // without a flag makes the pass give way.
    if (!stop)
        giveWay();
    // Refusals are queued, so `done` does not run before this call has returned.
    const auto refuse = [this, done](const QString& text) {
        QMetaObject::invokeMethod(
            this, [done, text] { done(text); }, Qt::QueuedConnection);
    };
    const auto classifier = builtInClassifier();
    if (!classifier)
        return refuse(AICapability::Blocker::modelMissing(AICapability::visionName).message());
    // Taken before the work is queued, so the time spent waiting for the worker is also covered by
    // the ticket.
    auto ticket = m_inference->begin(limit);
    if (!ticket)
        return refuse(QString::fromUtf8(replacingModelsText));
    // Shared by the worker and the queued answer, so that the reset in the answer releases the one
    // ticket for both.
    auto held = std::make_shared<std::optional<InferenceCounter::Ticket>>(std::move(ticket));
    // Work without a flag of its own is told to stop only when the engine shuts down.
    auto cancel = stop ? stop : m_shuttingDown;
    QPointer<AnalysisEngine> self(this);
    m_builtInWork.start([self, classifier, cancel, work, done, held] {
        work(*classifier, *cancel);
        AnalysisEngine* target = self.data();
        if (!target)
            return;
        QMetaObject::invokeMethod(
            target,
            [self, done, held] {
                held->reset(); // the models are free again before anyone hears of it
                if (self)
                    done(std::nullopt);
            },
            Qt::QueuedConnection);
    });
}

} // namespace brc
