// The tag panel's types reach QML, and its Why popover asks the built-in classifier.

#include "analysis/AnalysisEngine.h"
#include "library/Support.h"
#include "suggestions/AIController.h"
#include "suggestions/LocalClassifier.h"
#include "ui/tagging/ChipFlow.h"
#include "ui/tagging/TagPanelModel.h"

#include <QPointer>
#include <QQmlEngine>
#include <chrono>
#include <memory>

namespace brc {

// Makes the tag panel's types available to QML and gives the panels a way to ask why a tag was
// suggested. A question travels from the panel to the analysis engine's built-in classifier, and
// the answer returns through the reply callback.
void registerTaggingTypes(const char* uri)
{
    qmlRegisterType<TagPanelModel>(uri, 1, 0, "TagPanelModel");
    qmlRegisterType<ChipFlow>(uri, 1, 0, "ChipFlow");
}

void installSuggestionExplainer(AIController& ai)
{
    TagPanelModel::setExplainer([ai = QPointer<AIController>(&ai)](const QString& path, const QString& tag,
                                                                   const QString& source, auto reply) {
        // The guarded pointer lets the explainer stay installed after the controller is gone; with
        // no controller or no engine the panel is answered at once with no explanation.
        AnalysisEngine* engine = ai ? ai->analysisEngine() : nullptr;
        if (!engine)
            return reply(std::nullopt);
        LocalClassifier::ExplanationRequest request;
        request.tag = tag;
        request.source = source;
        request.path = path;
        request.profile = currentProfileSlug();
        // Shared by the work and the finishing callback. It starts empty and is filled only by a
        // successful explanation, so the reply needs no look at the error text.
        auto answer = std::make_shared<std::optional<SuggestionExplanation>>();
        engine->onBuiltInClassifier(
            std::chrono::minutes(2),
            [request, answer](BuiltInClassifier& classifier, const std::atomic_bool& cancel) {
                // A failure to explain reads as no explanation.
                if (auto* local = dynamic_cast<LocalClassifier*>(&classifier)) {
                    if (auto explained = local->explainSuggestion(request, cancel))
                        *answer = std::move(*explained);
                }
            },
            [answer, reply](std::optional<QString>) { reply(*answer); });
    });
}

} // namespace brc
