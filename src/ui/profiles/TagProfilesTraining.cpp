// The two training buttons of the tags pane: the examples are collected here, on the GUI thread,
// when the button is pressed; the analysis engine fits them (in process or in the Python engine)
// while the window waits for its answer, and the outcome becomes the window's notice.

#include "TagProfilesModel.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "library/Library.h"
#include "suggestions/AIController.h"
#include "suggestions/SuggestionStore.h"
#include "suggestions/TrainingReport.h"
#include "suggestions/TrainingSet.h"
#include "ui/shared/AppModel.h"

#include <QPointer>

namespace brc {

// Gathers the labels and frame hashes before the engine is called, then leaves the rest to the
// answer callback, which resets the flag and sets the notice.
void TagProfilesModel::trainTags()
{
    AnalysisStore* store = m_ai.analysisStore();
    AnalysisEngine* engine = m_ai.analysisEngine();
    SuggestionStore* suggestions = m_ai.suggestionStore();
    // The pointers are dereferenced below, and m_training makes a second press do nothing while a
    // fit is under way.
    if (!store || !engine || !suggestions || !m_app.library() || m_training)
        return;
    const auto& records = store->records();
    // The callback turns a record key into the hashes of its scored frames; a key without a record
    // gives an empty list.
    const TrainingSet set = buildTrainingSet(std::nullopt, m_library.tags().toStore(), m_library.hidden(),
                                             suggestions->decidedVerdicts(), [&records](const QString& key) {
                                                 std::vector<QString> hashes;
                                                 if (auto it = records.constFind(key); it != records.cend())
                                                     for (const FrameScore& frame : it->frameScores)
                                                         hashes.push_back(frame.hash);
                                                 return hashes;
                                             });
    // Returning before m_training is set matters here: no answer would come to clear it.
    if (set.labels.empty()) {
        const TrainingNotice notice = nothingToTrainTagsNotice();
        setNotice(notice.title, notice.detail);
        return;
    }
    // Counted now and copied into the callback, since the training set is a local that ends with
    // this function.
    const auto skipped = skippedCounts(set.labels, set.missing);
    AnalysisEngine::FrameHashes hashes;
    // Keys without frames are left out of the hashes, while the labels go to the engine unchanged.
    for (const auto& [key, frames] : set.frameHashes)
        if (!frames.empty())
            hashes[key] = QStringList(frames.cbegin(), frames.cend());
    // Set before the engine is called, so that even an immediate answer finds the flag set and
    // clears it last.
    m_training = true;
    emit trainingChanged();
    // The model may be destroyed before the answer comes; the guarded pointer is then null and the
    // callback does nothing.
    QPointer<TagProfilesModel> self(this);
    engine->trainTagHeads(
        set.labels, hashes, [self, skipped](std::expected<std::vector<TrainedHeadFit>, EngineError> fits) {
            if (!self)
                return;
            // Success and failure both pass through here, so a failed fit does not leave the
            // training blocked.
            self->m_training = false;
            emit self->trainingChanged();
            const TrainingNotice notice =
                fits ? tagHeadsNotice(*fits, skipped) : trainingFailedNotice(fits.error().description());
            self->setNotice(notice.title, notice.detail);
        });
}

// Runs the same course as trainTags but with its own flag, so one training does not block the
// other; both announce a change through trainingChanged.
void TagProfilesModel::trainNsfwBoundary()
{
    AnalysisStore* store = m_ai.analysisStore();
    AnalysisEngine* engine = m_ai.analysisEngine();
    if (!store || !engine || m_nsfwTraining)
        return;
    const NsfwExamples examples = collectNsfwExamples(store->records());
    if (examples.labels.empty()) {
        const TrainingNotice notice = nothingToTrainNsfwNotice();
        setNotice(notice.title, notice.detail);
        return;
    }
    m_nsfwTraining = true;
    emit trainingChanged();
    QPointer<TagProfilesModel> self(this);
    // Only this number is needed for the notice, so the callback copies it and not the whole set
    // of examples.
    const int unclassified = examples.unclassified;
    engine->trainNsfwCorrection(examples.labels, examples.frameHashes,
                                [self, unclassified](std::expected<NsfwCorrectionFit, EngineError> fit) {
                                    if (!self)
                                        return;
                                    // The store is asked for again below, because the pointer
                                    // taken at the press may no longer be current. It is told of a
                                    // new boundary only when the fit reports one.
                                    self->m_nsfwTraining = false;
                                    emit self->trainingChanged();
                                    // A new boundary changes the verdicts this profile is shown.
                                    if (fit && fit->fitted)
                                        if (AnalysisStore* store = self->m_ai.analysisStore())
                                            store->correctionChanged();
                                    // An answer that fitted nothing still gets the boundary
                                    // notice; the failure notice is for an engine error.
                                    const TrainingNotice notice =
                                        fit ? nsfwBoundaryNotice(*fit, unclassified)
                                            : trainingFailedNotice(fit.error().description());
                                    self->setNotice(notice.title, notice.detail);
                                });
}

} // namespace brc
