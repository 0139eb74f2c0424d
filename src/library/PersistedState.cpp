/*
 * Converts the program's saved state, with its session and duplicate scans, between C++ values and
 * JSON. Reading has two paths: the strict one gives nothing at all when a field has the wrong
 * form, while the lenient one keeps what it can and notes the rest in a Damage. Both are built
 * from small converters that return none on a wrong type, which Reader or LenientReader applies
 * key by key. toJson() leaves out unset optional fields, and both readers take an absent key as
 * unset. The same key texts are repeated in both readers and in toJson(), so a new field has to be
 * added in all three.
 */
#include "PersistedState.h"

#include <QJsonArray>
#include <cmath>
#include <limits>

namespace brc {

namespace {

// The match is exact, letter case included: "shuffle" is found in playOrders, "Shuffle" is not.
template <class E, size_t N>
std::optional<E> fromTable(const std::array<std::pair<E, const char*>, N>& table, const QString& text)
{
    for (const auto& [value, raw] : table)
        if (text == QLatin1String(raw))
            return value;
    return std::nullopt;
}

// A value without a row in the table gives an empty text, so a new enumerator needs a row before
// it can be written and read back.
template <class E, size_t N> QString toTable(const std::array<std::pair<E, const char*>, N>& table, E value)
{
    for (const auto& [candidate, raw] : table)
        if (candidate == value)
            return QLatin1String(raw);
    return {};
}

// These rows serve both directions, rawText() and playModeFromText(). Changing a text here means
// that the old text is no longer recognised when it is read.
constexpr std::array<std::pair<PlayMode, const char*>, 4> playModes{{{PlayMode::folder, "folder"},
                                                                     {PlayMode::tag, "tag"},
                                                                     {PlayMode::favorites, "favorites"},
                                                                     {PlayMode::hidden, "hidden"}}};
constexpr std::array<std::pair<PlayOrder, const char*>, 4> playOrders{{{PlayOrder::all, "all"},
                                                                       {PlayOrder::one, "one"},
                                                                       {PlayOrder::shuffle, "shuffle"},
                                                                       {PlayOrder::once, "once"}}};
constexpr std::array<std::pair<PlaylistSort, const char*>, 4> playlistSorts{{{PlaylistSort::folder, "folder"},
                                                                             {PlaylistSort::name, "name"},
                                                                             {PlaylistSort::date, "date"},
                                                                             {PlaylistSort::size, "size"}}};
constexpr std::array<std::pair<PlaylistStyle, const char*>, 2> playlistStyles{
    {{PlaylistStyle::icons, "icons"}, {PlaylistStyle::list, "list"}}};

// Strict readers in the manner of the records' first home: a wrong type fails the record, an
// absent key or a null reads as absent.
struct Reader {
    // Held by reference: the object must outlive the reader, which is why the callers keep it in a
    // named local variable.
    const QJsonObject& object;
    // Goes from true to false and never back, so a caller can read all its fields and test this
    // once at the end.
    bool ok = true;

    QJsonValue get(const char* key) const { return object.value(QLatin1String(key)); }
    static bool absent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

    // Tells "not there" from "there but wrong": both return none, but only the second clears `ok`.
    // {"stars": null} is fine for an int field, {"stars": "5"} fails the record.
    template <class T, class F> std::optional<T> optional(const char* key, F convert)
    {
        const QJsonValue v = get(key);
        if (absent(v))
            return std::nullopt;
        std::optional<T> value = convert(v);
        if (!value)
            ok = false;
        return value;
    }

    // Always returns a value so that the caller can go on assigning fields. The empty T it gives
    // for an absent or wrong value has no meaning, since `ok` is then false and the record must be
    // discarded.
    template <class T, class F> T required(const char* key, F convert)
    {
        const QJsonValue v = get(key);
        if (absent(v)) {
            ok = false;
            return T{};
        }
        std::optional<T> value = convert(v);
        if (!value) {
            ok = false;
            return T{};
        }
        return std::move(*value);
    }
};

std::optional<QString> asText(const QJsonValue& v)
{
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<bool> asBool(const QJsonValue& v)
{
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<double> asNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

// Numbers with a fraction are refused instead of rounded: 5.0 gives 5, 5.5 gives none.
std::optional<int> asInt(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // NaN fails the first comparison, as it is unequal to itself. The limits are checked before
    // the cast because converting a double outside the range of int is undefined.
    if (std::trunc(d) != d || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(d);
}

// All or nothing: ["a", 1] gives none. someTexts() is the counterpart that would keep "a".
std::optional<QStringList> asTextList(const QJsonValue& v)
{
    if (!v.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

// T is named by the caller and `convert` turns one JSON value into a T. A single entry that does
// not convert fails the whole map, so {"a": 1, "b": "x"} read as numbers gives none.
template <class T, class F> std::optional<QHash<QString, T>> asMap(const QJsonValue& v, F convert)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject object = v.toObject();
    QHash<QString, T> map;
    map.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        std::optional<T> value = convert(it.value());
        if (!value)
            return std::nullopt;
        map.insert(it.key(), std::move(*value));
    }
    return map;
}

// One scan that DupeScan::fromJson() refuses fails the list, and through Reader the whole state.
std::optional<QList<DupeScan>> asScans(const QJsonValue& v)
{
    if (!v.isArray())
        return std::nullopt;
    QList<DupeScan> scans;
    for (const QJsonValue& item : v.toArray()) {
        auto scan = DupeScan::fromJson(item);
        if (!scan)
            return std::nullopt;
        scans.append(*scan);
    }
    return scans;
}

// The lenient readers: the entries of the wrong form are left out and counted.
struct LenientReader {
    // Both references must stay valid while the reader is used; findings go straight into the
    // caller's Damage.
    const QJsonObject& object;
    Damage& damage;

    // Damage is noted on two levels. If the value as a whole has the wrong form, its key is added
    // to `fields`; if just some entries inside it are wrong, the converter counts them in
    // `entries` and the field is kept. An absent key or a null is not damage.
    template <class T, class F> std::optional<T> optional(const char* key, F convert)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        std::optional<T> value = convert(v, damage.entries);
        if (!value)
            damage.fields.append(QLatin1String(key));
        return value;
    }

    // A required field that is absent is empty: a file written by hand may leave it out.
    template <class T, class F> T required(const char* key, F convert)
    {
        // A value of the wrong form also becomes empty, but optional() has then noted its key.
        std::optional<T> value = optional<T>(key, convert);
        return value ? std::move(*value) : T{};
    }
};

// Gives a strict converter the two-argument form LenientReader calls. The counter is ignored
// because such a value is taken or refused as a unit: a refusal is noted by the caller, as a field
// or as a left-out entry.
template <class F> auto whole(F convert)
{
    return [convert](const QJsonValue& v, int&) { return convert(v); };
}

// ["a", 1, "b"] gives "a" and "b" and adds one to `leftOut`. None is returned only when the value
// is not an array, so a list with no texts in it comes back empty.
std::optional<QStringList> someTexts(const QJsonValue& v, int& leftOut)
{
    if (!v.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : v.toArray()) {
        if (item.isString())
            list.append(item.toString());
        else
            ++leftOut;
    }
    return list;
}

// Builds a converter for a map whose bad entries are skipped. `convert` gets the same counter, so
// nested losses add up: with someTexts, {"a": ["x", 1], "b": 5} keeps "a" with "x" and counts two,
// one for the 1 and one for "b".
template <class T, class F> auto someOfMap(F convert)
{
    return [convert](const QJsonValue& v, int& leftOut) -> std::optional<QHash<QString, T>> {
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject object = v.toObject();
        QHash<QString, T> map;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            std::optional<T> value = convert(it.value(), leftOut);
            if (value)
                map.insert(it.key(), std::move(*value));
            else
                ++leftOut;
        }
        return map;
    };
}

// Lenient about the list but not about a scan: DupeScan::fromJson() is strict, so a scan with one
// bad field is left out whole and counted once.
std::optional<QList<DupeScan>> someScans(const QJsonValue& v, int& leftOut)
{
    if (!v.isArray())
        return std::nullopt;
    QList<DupeScan> scans;
    for (const QJsonValue& item : v.toArray()) {
        if (auto scan = DupeScan::fromJson(item))
            scans.append(*scan);
        else
            ++leftOut;
    }
    return scans;
}

QJsonArray textArray(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

template <class T> QJsonObject mapObject(const QHash<QString, T>& map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // A QStringList has no direct conversion to a JSON value, so it goes through textArray().
        // The choice is made at compile time because the other branch would not compile for lists.
        if constexpr (std::is_same_v<T, QStringList>)
            object.insert(it.key(), textArray(it.value()));
        else
            object.insert(it.key(), it.value());
    }
    return object;
}

} // namespace

// The rawText() overloads and the FromText functions below are inverses over the rows of their
// tables; a text that is in no row reads as none.
QString rawText(PlayMode mode)
{
    return toTable(playModes, mode);
}
QString rawText(PlayOrder order)
{
    return toTable(playOrders, order);
}
QString rawText(PlaylistSort sort)
{
    return toTable(playlistSorts, sort);
}
QString rawText(PlaylistStyle style)
{
    return toTable(playlistStyles, style);
}
std::optional<PlayMode> playModeFromText(const QString& text)
{
    return fromTable(playModes, text);
}
std::optional<PlayOrder> playOrderFromText(const QString& text)
{
    return fromTable(playOrders, text);
}
std::optional<PlaylistSort> playlistSortFromText(const QString& text)
{
    return fromTable(playlistSorts, text);
}
std::optional<PlaylistStyle> playlistStyleFromText(const QString& text)
{
    return fromTable(playlistStyles, text);
}

// "mode" and "path" must be there; "root", "tag" and "stars" may be absent or null. The mode is
// kept as text and not checked against playModes, so an unknown one does not fail the session. Nor
// is "stars" held to a range here.
std::optional<Session> Session::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    Reader r{object};
    Session s;
    s.mode = r.required<QString>("mode", asText);
    s.root = r.optional<QString>("root", asText);
    s.path = r.required<QString>("path", asText);
    s.tag = r.optional<QString>("tag", asText);
    s.stars = r.optional<int>("stars", asInt);
    // Tested after the last field, since any of the reads above may have cleared it.
    if (!r.ok)
        return std::nullopt;
    return s;
}

QJsonObject Session::toJson() const
{
    // The two required keys are written even when their texts are empty, or fromJson() would
    // refuse the result.
    QJsonObject object{{QStringLiteral("mode"), mode}, {QStringLiteral("path"), path}};
    if (root)
        object.insert(QStringLiteral("root"), *root);
    if (tag)
        object.insert(QStringLiteral("tag"), *tag);
    if (stars)
        object.insert(QStringLiteral("stars"), *stars);
    return object;
}

// All six fields are required, and a null counts as absent. With "groups" missing, the scan is
// refused even if the other five are right.
std::optional<DupeScan> DupeScan::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    Reader r{object};
    DupeScan s;
    s.id = r.required<QString>("id", asText);
    s.name = r.required<QString>("name", asText);
    s.folders = r.required<QStringList>("folders", asTextList);
    // May have a fraction, unlike the two counts below, which asInt holds to whole numbers.
    s.ran = r.required<double>("ran", asNumber);
    s.seen = r.required<int>("seen", asInt);
    s.groups = r.required<int>("groups", asInt);
    if (!r.ok)
        return std::nullopt;
    return s;
}

QJsonObject DupeScan::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("folders"), textArray(folders)},
                       {QStringLiteral("ran"), ran},
                       {QStringLiteral("seen"), seen},
                       {QStringLiteral("groups"), groups}};
}

// The strict reading: one field of the wrong form gives none for the entire state, while unknown
// keys are ignored. "recent", "progress" and "progressSeen" must be present; the other fields stay
// unset when absent. fromJsonLeniently() is the way to keep the rest of a state that fails here.
std::optional<PersistedState> PersistedState::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    Reader r{object};
    // asMap() takes a value and an entry converter, but Reader calls its converter with the value
    // alone. These lambdas fix the entry type and its converter.
    auto numberMap = [](const QJsonValue& v) { return asMap<double>(v, asNumber); };
    auto listMap = [](const QJsonValue& v) { return asMap<QStringList>(v, asTextList); };
    auto textMap = [](const QJsonValue& v) { return asMap<QString>(v, asText); };
    auto intMap = [](const QJsonValue& v) { return asMap<int>(v, asInt); };

    PersistedState s;
    s.recent = r.required<QStringList>("recent", asTextList);
    s.progress = r.required<QHash<QString, double>>("progress", numberMap);
    s.progressSeen = r.required<QHash<QString, double>>("progressSeen", numberMap);
    // A session that is present but broken fails the whole state, not just this field.
    s.session = r.optional<Session>("session", Session::fromJson);
    // The key is "repeat", not the member's name; the lenient reader and toJson() use the same
    // one.
    s.repeatMode = r.optional<QString>("repeat", asText);
    s.speed = r.optional<double>("speed", asNumber);
    s.favoritesMigrated = r.optional<bool>("favoritesMigrated", asBool);
    s.person = r.optional<QString>("person", asText);
    s.pinned = r.optional<QStringList>("pinned", asTextList);
    s.pinnedByProfile = r.optional<PathLists>("pinnedByProfile", listMap);
    s.recentByProfile = r.optional<PathLists>("recentByProfile", listMap);
    s.profiles = r.optional<QStringList>("profiles", asTextList);
    s.recentProfiles = r.optional<QStringList>("recentProfiles", asTextList);
    s.hiddenProfiles = r.optional<QStringList>("hiddenProfiles", asTextList);
    s.askProfileAtStartup = r.optional<bool>("askProfileAtStartup", asBool);
    s.deviceHost = r.optional<QString>("deviceHost", asText);
    s.device = r.optional<QString>("device", asText);
    s.lastMerge = r.optional<double>("lastMerge", asNumber);
    s.thumbnails = r.optional<bool>("thumbnails", asBool);
    s.playlistStyle = r.optional<QString>("playlistStyle", asText);
    s.playlistWidth = r.optional<double>("playlistWidth", asNumber);
    s.librarySidebarWidth = r.optional<double>("librarySidebarWidth", asNumber);
    s.playlistSort = r.optional<QString>("playlistSort", asText);
    s.sortDescending = r.optional<bool>("sortDescending", asBool);
    s.volume = r.optional<int>("volume", asInt);
    s.discardFolders = r.optional<QHash<QString, QString>>("discardFolders", textMap);
    s.watchDupes = r.optional<bool>("watchDupes", asBool);
    s.facesEnabled = r.optional<bool>("facesEnabled", asBool);
    s.classifyWhilePlaying = r.optional<bool>("classifyWhilePlaying", asBool);
    s.verifyDupes = r.optional<bool>("verifyDupes", asBool);
    s.sparedDupes = r.optional<QStringList>("sparedDupes", asTextList);
    s.hidden = r.optional<QStringList>("hidden", asTextList);
    s.scans = r.optional<QList<DupeScan>>("scans", asScans);
    s.scan = r.optional<QString>("scan", asText);
    s.skipSeconds = r.optional<int>("skipSeconds", asInt);
    s.resumeEnabled = r.optional<bool>("resumeEnabled", asBool);
    s.recentLimit = r.optional<int>("recentLimit", asInt);
    s.ratings = r.optional<QHash<QString, int>>("ratings", intMap);
    s.metadataSeparated = r.optional<bool>("metadataSeparated", asBool);
    s.keptCopySeen = r.optional<QString>("keptCopySeen", asText);
    // No partly filled state leaves this function: values already read into `s` are dropped with
    // it.
    if (!r.ok)
        return std::nullopt;
    return s;
}

// Returns a state in every case, at worst an empty one. What was lost has to be read from
// `damage`, as the returned state alone does not show whether a field was absent or refused.
PersistedState PersistedState::fromJsonLeniently(const QJsonValue& json, Damage& damage)
{
    PersistedState s;
    // With no object there are no fields to salvage, so this is reported as a whole and not key by
    // key.
    if (!json.isObject()) {
        damage.notJson = true;
        return s;
    }
    const QJsonObject object = json.toObject();
    LenientReader r{object, damage};
    // The strict converters for single values are wrapped once and then used both for plain fields
    // and as entry converters of the maps below.
    auto text = whole(asText);
    auto flag = whole(asBool);
    auto number = whole(asNumber);
    auto integer = whole(asInt);
    auto numberMap = someOfMap<double>(number);
    // someTexts already takes the counter, so it goes in without whole(). A profile whose list
    // holds one bad path keeps its other paths.
    auto listMap = someOfMap<QStringList>(someTexts);
    auto textMap = someOfMap<QString>(text);
    auto intMap = someOfMap<int>(integer);

    // The fields follow fromJson() one for one, with the same keys and types. A key missing here
    // would be lost from a damaged file without any note in `damage`.
    s.recent = r.required<QStringList>("recent", someTexts);
    s.progress = r.required<QHash<QString, double>>("progress", numberMap);
    s.progressSeen = r.required<QHash<QString, double>>("progressSeen", numberMap);
    // Session has no lenient form: one bad field inside it drops the session and notes "session",
    // and the rest of the state is still read.
    s.session = r.optional<Session>("session", whole(Session::fromJson));
    s.repeatMode = r.optional<QString>("repeat", text);
    s.speed = r.optional<double>("speed", number);
    s.favoritesMigrated = r.optional<bool>("favoritesMigrated", flag);
    s.person = r.optional<QString>("person", text);
    s.pinned = r.optional<QStringList>("pinned", someTexts);
    s.pinnedByProfile = r.optional<PathLists>("pinnedByProfile", listMap);
    s.recentByProfile = r.optional<PathLists>("recentByProfile", listMap);
    s.profiles = r.optional<QStringList>("profiles", someTexts);
    s.recentProfiles = r.optional<QStringList>("recentProfiles", someTexts);
    s.hiddenProfiles = r.optional<QStringList>("hiddenProfiles", someTexts);
    s.askProfileAtStartup = r.optional<bool>("askProfileAtStartup", flag);
    s.deviceHost = r.optional<QString>("deviceHost", text);
    s.device = r.optional<QString>("device", text);
    s.lastMerge = r.optional<double>("lastMerge", number);
    s.thumbnails = r.optional<bool>("thumbnails", flag);
    s.playlistStyle = r.optional<QString>("playlistStyle", text);
    s.playlistWidth = r.optional<double>("playlistWidth", number);
    s.librarySidebarWidth = r.optional<double>("librarySidebarWidth", number);
    s.playlistSort = r.optional<QString>("playlistSort", text);
    s.sortDescending = r.optional<bool>("sortDescending", flag);
    s.volume = r.optional<int>("volume", integer);
    s.discardFolders = r.optional<QHash<QString, QString>>("discardFolders", textMap);
    s.watchDupes = r.optional<bool>("watchDupes", flag);
    s.facesEnabled = r.optional<bool>("facesEnabled", flag);
    s.classifyWhilePlaying = r.optional<bool>("classifyWhilePlaying", flag);
    s.verifyDupes = r.optional<bool>("verifyDupes", flag);
    s.sparedDupes = r.optional<QStringList>("sparedDupes", someTexts);
    s.hidden = r.optional<QStringList>("hidden", someTexts);
    // When "scans" is not an array, the field stays unset and its key is noted; when it is one,
    // the good scans are kept.
    s.scans = r.optional<QList<DupeScan>>("scans", someScans);
    s.scan = r.optional<QString>("scan", text);
    s.skipSeconds = r.optional<int>("skipSeconds", integer);
    s.resumeEnabled = r.optional<bool>("resumeEnabled", flag);
    s.recentLimit = r.optional<int>("recentLimit", integer);
    s.ratings = r.optional<QHash<QString, int>>("ratings", intMap);
    s.metadataSeparated = r.optional<bool>("metadataSeparated", flag);
    s.keptCopySeen = r.optional<QString>("keptCopySeen", text);
    return s;
}

// The result can be read back by fromJson() as long as the numbers are finite. Unset optionals get
// no key at all, so they come back unset.
QJsonObject PersistedState::toJson() const
{
    QJsonObject o;
    // Three helpers, as lists and maps must first be turned into JSON arrays and objects. All of
    // them test whether the optional is set, not what it holds: a flag that is false, a number 0
    // or an empty list is still written.
    auto put = [&o](const char* key, const auto& value) {
        if (value)
            o.insert(QLatin1String(key), *value);
    };
    auto putList = [&o](const char* key, const std::optional<QStringList>& value) {
        if (value)
            o.insert(QLatin1String(key), textArray(*value));
    };
    auto putMap = [&o](const char* key, const auto& value) {
        if (value)
            o.insert(QLatin1String(key), mapObject(*value));
    };
    // These three are not optional and are written even when empty, because the strict reader
    // refuses a state without them.
    o.insert(QStringLiteral("recent"), textArray(recent));
    o.insert(QStringLiteral("progress"), mapObject(progress));
    o.insert(QStringLiteral("progressSeen"), mapObject(progressSeen));
    if (session)
        o.insert(QStringLiteral("session"), session->toJson());
    put("repeat", repeatMode);
    put("speed", speed);
    put("favoritesMigrated", favoritesMigrated);
    put("person", person);
    putList("pinned", pinned);
    putMap("pinnedByProfile", pinnedByProfile);
    putMap("recentByProfile", recentByProfile);
    putList("profiles", profiles);
    putList("recentProfiles", recentProfiles);
    putList("hiddenProfiles", hiddenProfiles);
    put("askProfileAtStartup", askProfileAtStartup);
    put("deviceHost", deviceHost);
    put("device", device);
    put("lastMerge", lastMerge);
    put("thumbnails", thumbnails);
    put("playlistStyle", playlistStyle);
    put("playlistWidth", playlistWidth);
    put("librarySidebarWidth", librarySidebarWidth);
    put("playlistSort", playlistSort);
    put("sortDescending", sortDescending);
    put("volume", volume);
    putMap("discardFolders", discardFolders);
    put("watchDupes", watchDupes);
    put("facesEnabled", facesEnabled);
    put("classifyWhilePlaying", classifyWhilePlaying);
    put("verifyDupes", verifyDupes);
    putList("sparedDupes", sparedDupes);
    putList("hidden", hidden);
    // An empty list is written as an empty array, which keeps "no scans" apart from "never set"
    // when it is read back.
    if (scans) {
        QJsonArray array;
        for (const DupeScan& scan : *scans)
            array.append(scan.toJson());
        o.insert(QStringLiteral("scans"), array);
    }
    put("scan", scan);
    put("skipSeconds", skipSeconds);
    put("resumeEnabled", resumeEnabled);
    put("recentLimit", recentLimit);
    putMap("ratings", ratings);
    put("metadataSeparated", metadataSeparated);
    put("keptCopySeen", keptCopySeen);
    return o;
}

// JSON has no NaN or infinity, and Qt writes them as null. In an optional field that would read as
// absent, but in a map entry or a scan's "ran" it would make fromJson() refuse the whole state.
// toJson() does not call this itself, so it has to run before the conversion.
void PersistedState::dropNonFiniteNumbers()
{
    const auto finiteOnly = [](QHash<QString, double>& map) {
        // The two maps are filtered separately: an entry dropped from `progress` may keep its
        // partner in `progressSeen`.
        map.removeIf([](const QHash<QString, double>::iterator it) { return !std::isfinite(it.value()); });
    };
    finiteOnly(progress);
    finiteOnly(progressSeen);
    // Pointers are listed so that reset() acts on the members themselves and not on copies. A new
    // optional double belongs in this list too.
    for (std::optional<double>* value : {&speed, &lastMerge, &playlistWidth, &librarySidebarWidth})
        if (*value && !std::isfinite(**value))
            value->reset();
    // A scan is kept and its time set to 0, because "ran" is required and cannot be left unset;
    // its name, folders and counts survive.
    if (scans)
        for (DupeScan& scan : *scans)
            if (!std::isfinite(scan.ran))
                scan.ran = 0;
}

} // namespace brc

#include "moc_PersistedState.cpp"
