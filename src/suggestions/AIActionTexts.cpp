/*
 * Turns the states of the engine and job runner, and the outcome of a training run, into sentences
 * for the user. engineActivity copies the engine's state into a plain struct, and
 * describeBusyEngine builds its notice from that struct alone, so it needs no engine. Nothing is
 * kept between calls.
 */
#include "suggestions/AIActionTexts.h"

#include "suggestions/TrainingReport.h"

#include <QLocale>
#include <QStringList>

namespace brc {

QString featureDisplayName(AICapability::Feature feature)
{
    // Without a default case, a compiler that warns about unhandled enumerators points here when a
    // feature is added. A value outside the cases gives an empty string.
    switch (feature) {
    case AICapability::Feature::classify:
        return QStringLiteral("Safe / NSFW classification");
    case AICapability::Feature::tags:
        return QStringLiteral("Tag suggestions and look-alikes");
    case AICapability::Feature::faces:
        return QStringLiteral("Face recognition");
    case AICapability::Feature::speech:
        return QStringLiteral("Speech transcription");
    }
    return {};
}

QString refusalSentence(JobRunner::Refusal refusal)
{
    // The phrases have no capital and no full stop, so they fit after an introduction.
    switch (refusal) {
    case JobRunner::Refusal::notRequested:
        return QStringLiteral("the job was no longer waiting to run");
    case JobRunner::Refusal::alreadyStarted:
        return QStringLiteral("the job had already started");
    case JobRunner::Refusal::empty:
        return QStringLiteral("there was no video to analyse");
    case JobRunner::Refusal::engineBusy:
        return QStringLiteral(
            "the engine is busy with other work — wait for it or press Stop, then try again");
    case JobRunner::Refusal::profileChanged:
        return QStringLiteral("another profile was opened meanwhile");
    case JobRunner::Refusal::persistence:
        return QStringLiteral("the list of analysis jobs could not be saved");
    }
    return {};
}

EngineActivity engineActivity(const AnalysisEngine& engine)
{
    // Filled by position: the order must match the fields of EngineActivity. The three counts
    // share a type, so swapping them would still compile.
    return {engine.phase().kind, engine.statusText(), engine.currentName(),
            engine.doneCount(),  engine.totalCount(), engine.failedCount()};
}

QString describeBusyEngine(const EngineActivity& engine, const QString& action, const QString& again)
{
    using Kind = AnalysisEngine::Phase::Kind;
    QString text;
    switch (engine.phase) {
    case Kind::starting:
        text = QStringLiteral("Starting the engine…");
        break;
    case Kind::preparing:
        text = engine.statusText.isEmpty() ? QStringLiteral("Loading the model…") : engine.statusText;
        break;
    case Kind::working:
        text = engine.currentName.isEmpty()
                   ? QStringLiteral("Classifying…")
                   : QStringLiteral("Classifying “") + engine.currentName + QStringLiteral("”");
        break;
    case Kind::stopping:
        text = QStringLiteral("Stopping…");
        break;
    // Takes the remaining kinds, among them idle, the default of EngineActivity.
    default:
        text = QStringLiteral("Working…");
        break;
    }
    text += QStringLiteral(" — ") + action + QStringLiteral(" needs the engine free.");
    // A total of zero leaves the progress out, failures included. With 3 done, 10 in total and 1
    // failed the line reads "Progress: 3 of 10 done · 1 failed".
    if (engine.totalCount > 0) {
        // The numbers are filled into this literal before it joins the text, so a "%1" in a
        // video's name stays as it is.
        text += QStringLiteral("\nProgress: %1 of %2 done").arg(engine.doneCount).arg(engine.totalCount);
        if (engine.failedCount > 0)
            text += QStringLiteral(" · %1 failed").arg(engine.failedCount);
    }
    return text + QStringLiteral("\n\nPress Stop in the playlist toolbar to interrupt, then ") + again +
           QStringLiteral(" again.");
}

TrainingReport trainingReport(const std::vector<TrainedHeadFit>& fits, qsizetype unclassified,
                              const QString& label)
{
    QStringList lines;
    // One fitted tag is enough for the title "Trained"; skipped tags still get their own lines.
    bool anyFitted = false;
    for (const TrainedHeadFit& fit : fits) {
        if (fit.outcome.fitted) {
            anyFitted = true;
            lines << QStringLiteral("✓ ") + fit.tag + QStringLiteral(": fitted on ") +
                         QString::number(fit.outcome.videos.value_or(0)) + QStringLiteral(" videos, ") +
                         heldOutText(fit.outcome, QStringLiteral("video"));
        } else {
            lines << QStringLiteral("– ") + fit.tag + QStringLiteral(": ") +
                         fit.outcome.reason.value_or(QStringLiteral("skipped"));
        }
    }
    if (unclassified > 0)
        lines << QStringLiteral("⏳ ") + QString::number(unclassified) + QStringLiteral(" tagged video") +
                     (unclassified == 1 ? QString() : QStringLiteral("s")) +
                     QStringLiteral(" not classified yet — run Classify, then Train again");
    // The fallback detail appears only when there were no fits and no unclassified videos, since a
    // skipped tag adds a line too.
    return {(anyFitted ? QStringLiteral("Trained ") : QStringLiteral("Nothing fitted ")) + label,
            lines.isEmpty() ? QStringLiteral("No tag had enough examples.") : lines.join(QLatin1Char('\n'))};
}

} // namespace brc
