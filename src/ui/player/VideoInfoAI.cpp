// The info window's "The engine" section and the tags the user turned down as suggestions: read
// from the analysis and suggestion stores, following them while the page is shown.

#include "VideoInfo.h"
#include "analysis/AnalysisStore.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"
#include "suggestions/AIController.h"
#include "suggestions/SuggestionStore.h"
#include "ui/shared/AppModel.h"

#include <QDateTime>
#include <cmath>

namespace brc {

// The first match decides: the user's answer, then a phase without a result, then the corrected
// probability, then the engine's own score. With a score of 0.62 and a corrected probability of
// 0.41 the label says Safe, learnt from the corrections; with no correction the same 0.62 says
// NSFW. Exactly 0.5 counts as NSFW in both cases.
QString verdictLabel(const VideoAnalysis& record, AnalysisStore::CorrectedScore corrected)
{
    if (record.userLabel == NsfwLabel::nsfw)
        return QStringLiteral("NSFW — you said so");
    if (record.userLabel == NsfwLabel::safe)
        return QStringLiteral("Safe — you said so");
    switch (record.phase) {
    case AnalysisPhase::queued:
        return QStringLiteral("Waiting to be classified");
    case AnalysisPhase::analyzing:
        return QStringLiteral("Being classified now");
    case AnalysisPhase::failed:
        return QStringLiteral("The engine could not read it");
    case AnalysisPhase::done:
        break;
    }
    // Until the profile's correction is in, the engine's verdict is not told: it may be overturned.
    if (corrected.pending && record.predictedLabel())
        return {};
    if (corrected.probability && record.predictedLabel())
        return *corrected.probability >= 0.5
                   ? QStringLiteral("NSFW — the engine's guess, learnt from your corrections")
                   : QStringLiteral("Safe — the engine's guess, learnt from your corrections");
    // NaN is not >= 0.5 and would be told as Safe, so it is kept out here and ends at "No
    // verdict".
    if (record.prediction && !std::isnan(record.prediction->score))
        return record.prediction->score >= 0.5 ? QStringLiteral("NSFW — the engine's guess")
                                               : QStringLiteral("Safe — the engine's guess");
    return QStringLiteral("No verdict");
}

void VideoInfo::watchAnalysis()
{
    // Either store may still be null, so the same step runs once now and again at each attached
    // signal. The unique connections keep a store that is already followed from being connected
    // twice, and the signal at the end makes the view read the section again.
    const auto follow = [this] {
        if (AnalysisStore* store = m_ai.analysisStore())
            connect(store, &AnalysisStore::recordsChanged, this, &VideoInfo::engineChanged,
                    Qt::UniqueConnection);
        if (SuggestionStore* store = m_ai.suggestionStore())
            connect(store, &SuggestionStore::byVideoChanged, this, &VideoInfo::engineChanged,
                    Qt::UniqueConnection);
        emit engineChanged();
    };
    connect(&m_ai, &AIController::attached, this, follow);
    // The section depends on the path, but showPath does not emit engineChanged itself; this
    // connection does it for each new page.
    connect(this, &VideoInfo::pageChanged, this, &VideoInfo::engineChanged);
    follow();
}

QString VideoInfo::engineText() const
{
    // This line and engineRows test for the same record, so one of the two has content and the
    // other is empty. The line also shows when there is no video or no store.
    AnalysisStore* store = m_ai.analysisStore();
    if (m_path && store && store->record(*m_path))
        return {};
    return QStringLiteral("Not classified yet. AI ▾ → Classify runs it.");
}

QVariantList VideoInfo::engineRows() const
{
    AnalysisStore* store = m_ai.analysisStore();
    const auto record = m_path && store ? store->record(*m_path) : std::nullopt;
    if (!record)
        return {};
    const auto row = [](const QString& label, const QString& value) {
        return QVariantMap{{"label", label}, {"value", value}};
    };
    const auto corrected = store->correctedScore(*record);
    QVariantList rows{row(QStringLiteral("Verdict"), verdictLabel(*record, corrected))};
    if (const auto& p = record->prediction) {
        // While the correction is pending the row is left out, for the same reason that
        // verdictLabel holds its verdict back. With a score of 0.62 and a corrected probability of
        // 0.41 the rows read Confidence 41% and Engine alone 62%; with no correction there is only
        // Confidence 62%.
        if (!corrected.pending)
            rows << row(QStringLiteral("Confidence"),
                        QString::asprintf("%.0f%%", corrected.probability.value_or(p->score) * 100));
        if (corrected.probability)
            rows << row(QStringLiteral("Engine alone"), QString::asprintf("%.0f%%", p->score * 100));
        rows << row(QStringLiteral("Frames seen"), QString::number(p->frames))
             << row(QStringLiteral("Model"), p->modelID) << row(QStringLiteral("Classifier"), p->classifier)
             << row(QStringLiteral("Classified"),
                    formatShortDate(QDateTime::currentDateTime(), p->classifiedAt));
    }
    if (!record->history.empty())
        rows << row(QStringLiteral("Corrections"),
                    QString::number(record->history.size()) + QStringLiteral(" by you"));
    return rows;
}

QString VideoInfo::rejectedText() const
{
    SuggestionStore* store = m_ai.suggestionStore();
    const auto record = m_path && store ? store->suggestions(*m_path) : std::nullopt;
    if (!record)
        return {};
    QStringList rejected;
    for (const auto& [tag, verdict] : record->verdicts)
        if (verdict == SuggestionVerdict::rejected)
            rejected << tag;
    // Gives the text a steady order. Unlike tags(), this compares character codes, so "Zoo" comes
    // before "art".
    std::sort(rejected.begin(), rejected.end());
    return rejected.isEmpty() ? QString()
                              : QStringLiteral("You said it is not: ") + rejected.join(QStringLiteral(", "));
}

} // namespace brc
