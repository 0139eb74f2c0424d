#pragma once
// state.json: every user setting and the playback state, one JSON object.

#include "JsonSalvage.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

namespace brc {
Q_NAMESPACE

enum class PlayMode { folder, tag, favorites, hidden };
enum class PlayOrder { all, one, shuffle, once };
enum class PlaylistSort { folder, name, date, size };
enum class PlaylistStyle { icons, list };
Q_ENUM_NS(PlayOrder)
Q_ENUM_NS(PlaylistSort)
Q_ENUM_NS(PlaylistStyle)

QString rawText(PlayMode mode);
QString rawText(PlayOrder order);
QString rawText(PlaylistSort sort);
QString rawText(PlaylistStyle style);
std::optional<PlayMode> playModeFromText(const QString& text);
std::optional<PlayOrder> playOrderFromText(const QString& text);
std::optional<PlaylistSort> playlistSortFromText(const QString& text);
std::optional<PlaylistStyle> playlistStyleFromText(const QString& text);

// The speeds and skip steps the player offers; loading accepts no others.
inline constexpr std::array<double, 6> speedChoices{0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
inline constexpr std::array<int, 5> skipChoices{5, 10, 15, 30, 60};

// What was playing.
struct Session {
    QString mode; // a PlayMode raw text
    std::optional<QString> root;
    QString path;
    std::optional<QString> tag;
    std::optional<int> stars;

    static std::optional<Session> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const Session&) const = default;
};

// A saved duplicate scan.
struct DupeScan {
    QString id;
    QString name;
    QStringList folders;
    double ran = 0;
    int seen = 0;
    int groups = 0;

    static DupeScan builtIn() { return {"auto", "Auto Scan", {}, 0, 0, 0}; }
    static std::optional<DupeScan> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const DupeScan&) const = default;
};

using PathLists = QHash<QString, QStringList>;

// The record of state.json. Only recent, progress and progressSeen are required; every other
// field is optional and left out of the JSON when absent. The play order's key is "repeat".
struct PersistedState {
    static constexpr auto fileName = "state.json";

    QStringList recent;
    QHash<QString, double> progress;
    QHash<QString, double> progressSeen;
    std::optional<Session> session;
    std::optional<QString> repeatMode;
    std::optional<double> speed;
    std::optional<bool> favoritesMigrated;
    std::optional<QString> person;
    std::optional<QStringList> pinned;
    std::optional<PathLists> pinnedByProfile;
    std::optional<PathLists> recentByProfile;
    std::optional<QStringList> profiles;
    std::optional<QStringList> recentProfiles;
    std::optional<QStringList> hiddenProfiles;
    std::optional<bool> askProfileAtStartup;
    std::optional<QString> deviceHost;
    std::optional<QString> device;
    std::optional<double> lastMerge;
    std::optional<bool> thumbnails;
    std::optional<QString> playlistStyle;
    std::optional<double> playlistWidth;
    std::optional<double> librarySidebarWidth;
    std::optional<QString> playlistSort;
    std::optional<bool> sortDescending;
    std::optional<int> volume;
    std::optional<QHash<QString, QString>> discardFolders;
    std::optional<bool> watchDupes;
    std::optional<bool> facesEnabled;
    std::optional<bool> classifyWhilePlaying;
    std::optional<bool> verifyDupes;
    std::optional<QStringList> sparedDupes;
    std::optional<QStringList> hidden;
    std::optional<QList<DupeScan>> scans;
    std::optional<QString> scan;
    std::optional<int> skipSeconds;
    std::optional<bool> resumeEnabled;
    std::optional<int> recentLimit;
    std::optional<QHash<QString, int>> ratings;
    std::optional<bool> metadataSeparated;
    // The newest kept-aside copy of a damaged state.json that loading has taken into account: a
    // hidden set is put back from a copy once only, and never from one this or an older one
    // (the user may have unhidden every video since).
    std::optional<QString> keptCopySeen;

    // Strict: a missing required key, or a value of the wrong type anywhere, gives none.
    // A null counts as absent. Unknown keys are ignored.
    static std::optional<PersistedState> fromJson(const QJsonValue& json);
    // Field by field: a field of the wrong form is absent (a required one empty) and named in
    // `damage.fields`, a required one that is absent is empty; in lists and maps only the entries of the
    // wrong form are left out (counted in `damage.entries`), and a scan or session of the wrong form is left
    // out whole. A value that is not an object gives the empty record with `damage.notJson`.
    static PersistedState fromJsonLeniently(const QJsonValue& json, Damage& damage);
    QJsonObject toJson() const;
    // Leaves out every number JSON cannot hold (not a number, infinite): a resume position or
    // stamp is dropped, an optional value becomes absent, a scan's time becomes 0. One such value
    // in memory would otherwise make every later save of the whole file fail.
    void dropNonFiniteNumbers();
};

} // namespace brc
