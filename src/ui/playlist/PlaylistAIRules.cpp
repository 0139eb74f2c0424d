/*
 * Turns engine state, analysis records and feature blockers into the texts, chip states and menu
 * entries that the playlist's AI parts show. The functions keep no state and call no engine, so a
 * result depends on the arguments alone and has to be asked for again when they change. The phase
 * label is the shared base: the footer status adds progress to it and the Stop help lowercases it.
 * Verdicts and menus are settled by precedence, so the order of the tests is part of the rules.
 */
#include "PlaylistAIRules.h"

#include <QStringList>

namespace brc::PlaylistSidebar {

QString phaseLabel(EnginePhase phase)
{
    switch (phase) {
    case EnginePhase::idle:
        return QStringLiteral("Idle");
    case EnginePhase::starting:
        return QStringLiteral("Starting the engine");
    case EnginePhase::preparing:
        return QStringLiteral("Loading the model");
    case EnginePhase::working:
        return QStringLiteral("Classifying");
    case EnginePhase::stopping:
        return QStringLiteral("Stopping");
    case EnginePhase::broken:
        return QStringLiteral("Engine stopped");
    }
    // Reached only by a value outside the cases above; the switch has no default, so a new phase
    // needs its own case or its label is empty.
    return {};
}

std::optional<QString> engineStatus(EnginePhase phase, int done, int total)
{
    if (phase == EnginePhase::idle || phase == EnginePhase::broken)
        return std::nullopt;
    QString text = phaseLabel(phase);
    // A total of 0 means there is nothing to count yet, so the label stands alone instead of
    // reading "0 of 0".
    if (total >= 1)
        text += QStringLiteral(" %1 of %2").arg(done).arg(total);
    return text;
}

QString engineDetail(const QString& currentName, const QString& statusText)
{
    // Joining a list keeps the dash out when either part is empty; with both empty the help is an
    // empty string.
    QStringList parts;
    if (!currentName.isEmpty())
        parts << currentName;
    if (!statusText.isEmpty())
        parts << statusText;
    return parts.join(QStringLiteral(" — "));
}

QString stopHelp(EnginePhase phase)
{
    return QStringLiteral("Stop ") + phaseLabel(phase).toLower();
}

VerdictView verdictView(const std::optional<VideoAnalysis>& record, bool engineBusy,
                        AnalysisStore::CorrectedScore corrected)
{
    VerdictView view;
    // Without a record the defaults stand: neither chip is current, both can be clicked and the
    // remark is empty.
    if (!record)
        return view;
    const std::optional<NsfwLabel> machine = record->predictedLabel();
    // The profile's correction counts only where the machine has a verdict to correct.
    const bool pending = corrected.pending && machine.has_value();
    const bool isCorrected = !pending && corrected.probability.has_value() && machine.has_value();
    const double correctedScore = corrected.probability.value_or(0);
    // The corrected score replaces the machine's label outright, and exactly 0.5 counts as NSFW: a
    // machine verdict of safe with a correction of 0.62 shows as NSFW, with 0.49 as safe.
    const std::optional<NsfwLabel> machineShown =
        pending       ? std::nullopt
        : isCorrected ? std::optional(correctedScore >= 0.5 ? NsfwLabel::nsfw : NsfwLabel::safe)
                      : machine;
    // The user's label wins even while a correction is pending. When neither source has a label
    // this is empty and equals neither value, so no chip is current.
    const std::optional<NsfwLabel> shown = record->userLabel ? record->userLabel : machineShown;
    view.safeCurrent = shown == NsfwLabel::safe;
    view.nsfwCurrent = shown == NsfwLabel::nsfw;
    view.userMarked = record->userLabel.has_value();
    // Only the user's own label disables a chip. One that is current through the machine stays
    // clickable, so the user can confirm the verdict.
    view.safeDisabled = record->userLabel == NsfwLabel::safe;
    view.nsfwDisabled = record->userLabel == NsfwLabel::nsfw;

    const auto percent = [](double score) { return QString::asprintf("%.0f%%", score * 100); };
    // The first match wins. Queued and analysing count only while the engine is busy, so a phase
    // left over in a record falls through to its verdict. Beside the user's label stands the
    // uncorrected prediction score, even when a correction exists.
    if (engineBusy && record->phase == AnalysisPhase::queued)
        view.remark = QStringLiteral("queued");
    else if (engineBusy && record->phase == AnalysisPhase::analyzing)
        view.remark = QStringLiteral("analysing…");
    else if (record->userLabel)
        view.remark = QStringLiteral("you: ") + nsfwLabelRawValue(*record->userLabel) +
                      (record->prediction
                           ? QStringLiteral(" (") + percent(record->prediction->score) + QStringLiteral(")")
                           : QString());
    else if (record->prediction) {
        // Nothing is told of the machine's verdict until its correction is in.
        if (!pending)
            view.remark = QStringLiteral("machine: ") +
                          (machineShown ? nsfwLabelRawValue(*machineShown) : QStringLiteral("n/a")) +
                          QStringLiteral(" ") +
                          percent(isCorrected ? correctedScore : record->prediction->score) +
                          (isCorrected ? QStringLiteral(" (learnt from your corrections)") : QString());
    } else if (record->phase == AnalysisPhase::failed)
        view.remark = QStringLiteral("failed");
    else if (record->phase == AnalysisPhase::done)
        view.remark = QStringLiteral("done");
    return view;
}

QList<MenuEntry> aiMenu(const AIMenuInput& input)
{
    QList<MenuEntry> menu;
    const QString n = QString::number(input.count);
    // "These" are the videos the playlist shows, whatever is selected: the help says so.
    const QString scope = QStringLiteral("Works on all %1 videos the playlist shows, selected or not").arg(n);
    if (input.engineBusy) {
        MenuEntry restart =
            MenuEntry::item(QStringLiteral("Restart on These %1 Videos").arg(n), QStringLiteral("restartClassify"));
        restart.tip = scope;
        menu << restart;
        menu << MenuEntry::item(QStringLiteral("Stop — ") + (input.currentName.isEmpty()
                                                                 ? QStringLiteral("working")
                                                                 : input.currentName),
                                QStringLiteral("stopAnalysis"));
    } else {
        MenuEntry classify = MenuEntry::item(QStringLiteral("Classify These %1 Videos — Safe / NSFW").arg(n),
                                             QStringLiteral("classifyPlaylist"), {},
                                             input.count != 0 && !input.classifyBlocker);
        // A blocker's message takes the place of the scope, telling why the entry is disabled;
        // with 0 videos and no blocker the entry is disabled but keeps the scope text.
        classify.tip = input.classifyBlocker.value_or(scope);
        menu << classify;
    }
    if (!input.anyReady) {
        MenuEntry setUp = MenuEntry::item(QStringLiteral("Set Up AI Features…"), QStringLiteral("setUpAI"));
        setUp.tip = QStringLiteral("Opens Settings → AI, where each feature says what it costs to download.");
        menu << setUp;
    }
    menu << MenuEntry::separator();
    MenuEntry train =
        MenuEntry::item(QStringLiteral("Train Tags from These %1").arg(n), QStringLiteral("trainTags"), {},
                        input.count != 0 && !input.engineBusy && !input.tagsBlocker);
    // Tested in this order so that a blocker is still explained during a run; a busy engine alone
    // disables the entry and leaves the tip empty.
    train.tip = input.tagsBlocker ? *input.tagsBlocker : input.engineBusy ? QString() : scope;
    menu << train;
    if (input.facesEnabled) {
        menu << MenuEntry::separator();
        // Depends on neither the video count nor the engine, so a face can be added during a run
        // or with an empty playlist.
        MenuEntry face =
            MenuEntry::item(QStringLiteral("Add Face…"), QStringLiteral("addFace"), {}, !input.facesBlocker);
        face.tip = input.facesBlocker.value_or(QString());
        menu << face;
    }
    return menu;
}

QString lookAlikeHelp(const std::optional<QString>& openTag, const std::optional<QString>& tagsBlocker,
                      bool on)
{
    // The missing tag is tested first because the later texts dereference it; a blocker then
    // outranks the on state.
    if (!openTag)
        return QStringLiteral(
            "Look-alikes are asked of one tag — open a tag on the left to find videos like it");
    if (tagsBlocker)
        return *tagsBlocker;
    if (on)
        return QStringLiteral("Hide the videos that look like “") + *openTag + QStringLiteral("”");
    return QStringLiteral("Find videos anywhere in the library that look like “") + *openTag +
           QStringLiteral("”");
}

} // namespace brc::PlaylistSidebar
