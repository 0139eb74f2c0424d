#pragma once
// The rules of the playlist's AI parts, as pure functions: the engine's status in the footer and
// the Stop button's help, the two verdict chips and the remark of a row, the entries of the AI
// menu, and the look-alike toggle's help.

#include "PlaylistSidebar.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "analysis/VideoAnalysis.h"

#include <QString>
#include <optional>

namespace brc::PlaylistSidebar {

using EnginePhase = AnalysisEngine::Phase::Kind;

// "Idle", "Starting the engine", "Loading the model", "Classifying", "Stopping", "Engine stopped".
QString phaseLabel(EnginePhase phase);
// The footer's status: none while the engine is idle or broken; else the phase's label, with
// "3 of 12" once the run has a total.
std::optional<QString> engineStatus(EnginePhase phase, int done, int total);
// The status line's help: the current file's name and the engine's status text, joined by " — ".
QString engineDetail(const QString& currentName, const QString& statusText);
// "Stop classifying", "Stop loading the model", …
QString stopHelp(EnginePhase phase);

// The Safe and NSFW chips of a row and its remark.
struct VerdictView {
    bool safeCurrent = false;
    bool nsfwCurrent = false;
    bool userMarked = false; // the check is the user's (a plain check) rather than the machine's
    bool safeDisabled = false;
    bool nsfwDisabled = false;
    QString remark;
    bool operator==(const VerdictView&) const = default;
};
// `corrected`: the open profile's learnt correction of the machine's verdict, which then decides
// the machine's chip and the remark's figure; while it is pending the machine's verdict is not
// shown at all, so that no row shows the uncorrected one before the corrected one.
VerdictView verdictView(const std::optional<VideoAnalysis>& record, bool engineBusy,
                        AnalysisStore::CorrectedScore corrected = {});

// What the AI menu is built from.
struct AIMenuInput {
    int count = 0; // the videos the playlist shows
    bool engineBusy = false;
    QString currentName;
    std::optional<QString> classifyBlocker; // the first blocker's message of each feature
    std::optional<QString> tagsBlocker;
    std::optional<QString> facesBlocker;
    bool anyReady = false;
    bool facesEnabled = false;
};
QList<MenuEntry> aiMenu(const AIMenuInput& input);

// The look-alike toggle's help: what a click does now.
QString lookAlikeHelp(const std::optional<QString>& openTag, const std::optional<QString>& tagsBlocker,
                      bool on);

} // namespace brc::PlaylistSidebar
