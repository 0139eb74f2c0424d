#pragma once
// Process-wide values every part of the program leans on: where the program keeps its files,
// the optional settings file ~/.brc-engine, the slug of the open profile, the video extensions
// and the star labels. Each value is computed once, on first use.

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

namespace brc {

using SettingsMap = QHash<QString, QString>;

// The folder under which the program keeps every file it writes: BRC_SUPPORT when set and not
// empty, else the `support` key of the settings file, else ~/.local/share/Brindlecast.
// Not created here: every writer creates the folders it writes into.
QString supportFolder();

// ~/.brc-engine
QString settingsFilePath();

// The parsed settings file; empty unless the program runs as an installed program.
const SettingsMap& settings();
// The settings file as it reads now, for a value the user may change while the program runs;
// settings() keeps what it read first.
SettingsMap currentSettings();

// The parser behind settings(): one "key = value" a line, "#" starts a comment line, keys
// lower-cased. Text that is not valid UTF-8 gives no settings.
SettingsMap parseSettingsText(const QByteArray& utf8);

// The support folder that `support` of the given settings names, with "~" and "~/…" taken
// relative to `home`; none when the key is absent.
std::optional<QString> configuredSupportFolder(const SettingsMap& settings, const QString& home);

// The rule behind supportFolder(), as a pure function of its inputs.
QString resolveSupportFolder(const std::optional<QString>& brcSupportEnv, const SettingsMap& settings,
                             const QString& home);

// Whether this process runs as an installed program rather than from the build tree; only an
// installed program reads ~/.brc-engine.
bool runsInstalled();

// The slug of the open profile's name; the empty text when no profile is open. Written by the
// library on the GUI thread; any thread may read a whole value.
QString currentProfileSlug();
void setCurrentProfileSlug(const QString& slug);

// The login user's short name (the default profile's name).
QString loginUserName();

inline constexpr auto profileChangedNotification = "Brindlecast.profileChanged";

// Lower-case extensions without the dot.
const QSet<QString>& videoExtensions();

// Whether the path's extension, lower-cased, is a video extension.
bool isVideoPath(const QString& path);

// "1 Star" … "4 Stars", "Favorite" for 5; the empty text for any other rating.
QString starLabel(int rating);

// 1 to 5 when the text is one of the labels ignoring case (no trimming), else none.
std::optional<int> parseStarLabel(const QString& text);

// The open profile's status line in the library sidebar: "Anna — Publishing…", "Anna — Edited",
// "Anna — Published 5 min ago"; none when no profile is open.
std::optional<QString> profileStatusLine(const QString& name, bool profileOpen, bool isPublishing,
                                         bool publishedClean, double lastPublishedAt, double now);

} // namespace brc
