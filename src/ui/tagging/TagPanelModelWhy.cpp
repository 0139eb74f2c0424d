// The Why popover: what the built-in engine saw that made it suggest a tag, with the moments the
// evidence journal recorded for it.

#include "TagPanelModel.h"
#include "TagPanelRules.h"
#include "evidence/EvidenceJournal.h"
#include "library/Support.h"
#include "modelpacks/AICapability.h"
#include "suggestions/SuggestionStore.h"

#include <QTimer>

namespace brc {

namespace {

// Holds the one explainer this process shares between panels. It is built on first use and stays
// empty until setExplainer fills it, which is why showExplanation tests it before calling.
TagPanelModel::Explainer& processExplainer()
{
    static TagPanelModel::Explainer explainer;
    return explainer;
}

} // namespace

void TagPanelModel::setExplainer(Explainer explainer)
{
    processExplainer() = std::move(explainer);
}

QString TagPanelModel::whyIcon() const
{
    return sourceIcon(m_whySource);
}

QString TagPanelModel::whySourceName() const
{
    return sourceName(m_whySource);
}

// Gives a text only once an answer has come without an explanation; while loading, or with a value
// to show, it stays empty. The wording follows m_whyInBuiltIn, which showExplanation fixed when
// the popover opened.
QString TagPanelModel::whyMessage() const
{
    if (m_whyLoading || m_whyValue)
        return {};
    if (m_whyInBuiltIn)
        return QStringLiteral("No cached frames for this video yet \u2014 run Classify on it first.");
    return QStringLiteral(
        "The Python engine cannot explain a suggestion yet; switch to the built-in engine to see "
        "the evidence.");
}

QString TagPanelModel::whySentences() const
{
    return m_whyValue ? m_whyValue->sentences() : QString();
}

QVariantList TagPanelModel::whyRowList() const
{
    QVariantList list;
    if (m_whyValue) {
        for (const WhyRow& row : whyRows(*m_whyValue))
            list.append(
                QVariantMap{{QStringLiteral("label"), row.label}, {QStringLiteral("value"), row.value}});
    }
    return list;
}

QVariantList TagPanelModel::whyHitList() const
{
    QVariantList list;
    if (m_whyValue) {
        // Rows and hits both derive from shownHits of the same value, so they have equal length
        // and index i means the same frame in both.
        const QList<WhyRow> rows = whyHitRows(*m_whyValue);
        const auto hits = shownHits(*m_whyValue);
        for (qsizetype i = 0; i < rows.size(); ++i)
            list.append(QVariantMap{{QStringLiteral("hash"), hits[std::size_t(i)].hash},
                                    {QStringLiteral("clock"), rows[i].label},
                                    {QStringLiteral("margin"), rows[i].value}});
    }
    return list;
}

QString TagPanelModel::whyRest() const
{
    return m_whyValue ? whyRestText(*m_whyValue) : QString();
}

// Looks the tag up by its exact spelling. A missing target, store, record or tag gives nullopt, as
// does a suggestion without a source, and sourceIcon and sourceName then fall back to the phrase
// list.
std::optional<QString> TagPanelModel::suggestionSource(const QString& tag) const
{
    const auto path = soleTarget();
    if (!path || !m_store)
        return std::nullopt;
    if (const auto record = m_store->suggestions(*path)) {
        for (const TagSuggestion& suggestion : record->suggestions) {
            if (suggestion.tag == tag)
                return suggestion.source;
        }
    }
    return std::nullopt;
}

void TagPanelModel::showExplanation(const QString& tag)
{
    const auto path = soleTarget();
    m_whyTag = tag;
    m_whySource = suggestionSource(tag);
    m_whyValue.reset();
    m_whyLoading = true;
    // An unset variable is passed as nullopt, so that it stays distinct from one that is set but
    // empty.
    const auto engineVariable = qEnvironmentVariableIsSet("BRC_ENGINE")
                                    ? std::optional<QString>(qEnvironmentVariable("BRC_ENGINE"))
                                    : std::nullopt;
    m_whyInBuiltIn = usesLocalEngine(engineVariable, settings());
    emit whyChanged();

    const auto answer = [self = QPointer<TagPanelModel>(this),
                         tag](std::optional<SuggestionExplanation> value) {
        // The answer may come after the panel is gone, the popover closed or another tag opened.
        // It is dropped then, since it would overwrite what the popover shows now.
        if (!self || self->m_whyTag != tag)
            return;
        if (value && self->m_journal) {
            if (const auto path = self->soleTarget())
                value = withRecordedMoments(
                    std::move(*value),
                    self->m_journal->spansLabelled(*path, tag, TimedEvidence::Capability::tags));
        }
        self->m_whyValue = std::move(value);
        self->m_whyLoading = false;
        emit self->whyChanged();
    };
    const Explainer& explainer = processExplainer();
    if (!m_whyInBuiltIn || !path || !explainer) {
        // The refusal goes through the event loop, so the loading state is announced first and the
        // empty answer follows after this call has returned. With `this` as context, the timer
        // does not fire on a destroyed model.
        QTimer::singleShot(0, this, [answer] { answer(std::nullopt); });
        return;
    }
    explainer(*path, tag, m_whySource.value_or(QStringLiteral("zeroshot")), answer);
}

void TagPanelModel::closeExplanation()
{
    if (m_whyTag.isEmpty())
        return;
    // The empty tag also makes an answer still on its way fail the tag comparison in
    // showExplanation.
    m_whyTag.clear();
    emit whyChanged();
}

} // namespace brc
