#pragma once
// What the settings pages say, worked out from the values they show. Pure.

#include "analysis/AnalysisEngine.h"

#include <QString>
#include <optional>

namespace brc {

// ---- General and Appearance
// "5s", "10s" ….
QString skipStepLabel(int seconds);
// What the default view's row says of the keys that switch the view while one works, given the
// keys of the list view and of the poster frames: "Ctrl+2 (list) and Ctrl+1 (poster frames) …".
QString defaultViewDetail(const QString& listKeys, const QString& postersKeys);
// "Library 250 px · Playlist 320 px — drag either edge to change them": each width cut to a
// whole number, the sidebar's default (250) while it has none; a width that is not a finite
// number shows as "—".
QString panelWidthText(std::optional<double> librarySidebarWidth, double playlistWidth);

// ---- Privacy
// "Nothing is hidden." or "3 videos are hidden from the app.", then what hiding keeps.
QString hiddenSummary(int hiddenCount);
// The status after a password was set or changed.
QString passwordSetStatus(int hiddenCount);
// The remove confirmation's informative text.
QString removePasswordText(int hiddenCount);

// ---- Library
// "2 folders remembered", or the invitation when nothing is remembered.
QString recentListText(int recentCount);
// "12 tags across 30 videos" (plural for 1 too): the tags without the star ratings, and the
// videos carrying one of them.
QString tagCountText(int tagCount, int videoCount);
// The status after a copy of the tags was saved to `fileName`.
QString savedCopyStatus(int tagCount, const QString& fileName);

// ---- Advanced
// The word of an engine phase: "Idle", "Loading the model" ….
QString phaseWord(AnalysisEngine::Phase::Kind kind);
// "engine installed · 3 model folders" and the like, read from the support folder.
QString installLine(const QString& supportFolder);
// What the engine row says under its title, the first rule that applies.
QString engineDetail(const AnalysisEngine::Phase& phase, const QString& modelText, const QString& statusText,
                     const QString& currentName, const QString& supportFolder);
// "12 KB so far", or "Nothing written yet" while the log does not exist.
QString engineLogText(const QString& supportFolder);
// What a finished engine check reports for the phase it left.
QString engineCheckResult(const AnalysisEngine::Phase& phase, const QString& modelText);

} // namespace brc
