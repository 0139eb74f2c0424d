/*
 * Keeps one record of suggestions and answers per video in memory and mirrors the whole map to the
 * JSON file of the open profile. Edits change the map, emit byVideoChanged and restart a
 * single-shot timer; its timeout, or an earlier flush, writes the file. Loading replaces the map,
 * so a pending save has to be flushed before the store moves to another file. Reading is strict
 * within a record and lenient across the file: one bad field drops that video's record while the
 * others stay.
 */
#include "suggestions/SuggestionStore.h"

#include "library/JsonFile.h"
#include "library/ProfileBundle.h"
#include "library/VolumeMap.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace brc {

namespace {

// Accepts only whole numbers up to 2^53 in size, the range in which a double holds each integer
// exactly, so the cast at the end loses nothing: 12.0 gives 12, while 12.5 or a string gives none.
std::optional<qint64> integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9007199254740992.0)
        return std::nullopt;
    return qint64(d);
}

} // namespace

QString suggestionVerdictRawValue(SuggestionVerdict verdict)
{
    switch (verdict) {
    case SuggestionVerdict::rejected:
        return QStringLiteral("rejected");
    case SuggestionVerdict::accepted:
        return QStringLiteral("accepted");
    case SuggestionVerdict::ignored:
        break;
    }
    return QStringLiteral("ignored");
}

// Searches by way of suggestionVerdictRawValue, so the spellings live in one place. A new verdict
// must also join this list, or records holding it would fail to read.
std::optional<SuggestionVerdict> suggestionVerdictFromRawValue(const QString& text)
{
    for (SuggestionVerdict v :
         {SuggestionVerdict::rejected, SuggestionVerdict::accepted, SuggestionVerdict::ignored}) {
        if (suggestionVerdictRawValue(v) == text)
            return v;
    }
    return std::nullopt;
}

// A value that is no object turns into an empty one here and is turned down by the isObject test
// below. The tag, confidence and a whole frame count are required.
std::optional<TagSuggestion> tagSuggestionFromJson(const QJsonValue& json)
{
    const QJsonObject o = json.toObject();
    const auto frames = integerOf(o.value("frames"));
    if (!json.isObject() || !o.value("tag").isString() || !o.value("confidence").isDouble() || !frames)
        return std::nullopt;
    TagSuggestion s{o.value("tag").toString(), o.value("confidence").toDouble(), *frames, std::nullopt};
    // A missing source stays unset and is left out again on saving; one of the wrong type rejects
    // the suggestion.
    if (o.contains("source")) {
        if (!o.value("source").isString())
            return std::nullopt;
        s.source = o.value("source").toString();
    }
    return s;
}

QJsonObject tagSuggestionToJson(const TagSuggestion& s)
{
    QJsonObject o{{"tag", s.tag}, {"confidence", s.confidence}, {"frames", qint64(s.frames)}};
    if (s.source)
        o.insert("source", *s.source);
    return o;
}

// Tags are sorted and stripped of repeats, so their order does not alter the digest. The stamps
// are hashed as given, so callers must pass them in a fixed order. The zero after each entry keeps
// "ab", "c" apart from "a", "bc". The first 16 hex digits are kept, and any change to this recipe
// puts every stored basis out of date.
QString suggestionBasis(QStringList tags, const QStringList& fileStamps)
{
    tags.sort();
    tags.removeDuplicates();
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QString& tag : std::as_const(tags))
        digest.addData((tag + QChar(0)).toUtf8());
    // Marks where the tags end; without it, tags a and b with no stamp would hash the same as tag
    // a with stamp b.
    digest.addData(QByteArrayView("\x01", 1));
    for (const QString& stamp : fileStamps)
        digest.addData((stamp + QChar(0)).toUtf8());
    return QString::fromLatin1(digest.result().toHex().left(16));
}

// Only metadata is looked at, never the content: 2048 bytes modified at millisecond 1000 give
// "2048:1000". A directory counts as no file.
QString fileStamp(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("-");
    return QString::number(info.size()) + u':' + QString::number(info.lastModified().toMSecsSinceEpoch());
}

// All or nothing: the suggestions array and the verdicts object must be there, and one unreadable
// entry in either rejects the record. Verdicts for tags that are not among the suggestions are
// kept.
std::optional<VideoSuggestions> VideoSuggestions::fromJson(const QJsonValue& json)
{
    const QJsonObject o = json.toObject();
    if (!json.isObject() || !o.value("suggestions").isArray() || !o.value("verdicts").isObject())
        return std::nullopt;
    VideoSuggestions r;
    for (const QJsonValue& item : o.value("suggestions").toArray()) {
        auto s = tagSuggestionFromJson(item);
        if (!s)
            return std::nullopt;
        r.suggestions.push_back(std::move(*s));
    }
    const QJsonObject verdicts = o.value("verdicts").toObject();
    for (auto it = verdicts.begin(); it != verdicts.end(); ++it) {
        const auto v = suggestionVerdictFromRawValue(it->toString());
        if (!it->isString() || !v)
            return std::nullopt;
        r.verdicts[it.key()] = *v;
    }
    // An absent key passes and leaves its field unset, while a present one must have the right
    // type; a null counts as present and fails. The comma expressions below make the outcome
    // depend on the type alone, so a stored false or 0 is accepted.
    const auto optionalOf = [&](const char* key, auto read) -> bool {
        if (!o.contains(QLatin1String(key)))
            return true;
        return read(o.value(QLatin1String(key)));
    };
    const bool ok =
        optionalOf(
            "suggestedAt",
            [&](const QJsonValue& v) { return v.isDouble() && (r.suggestedAt = v.toDouble(), true); }) &&
        optionalOf("model",
                   [&](const QJsonValue& v) { return v.isString() && (r.model = v.toString(), true); }) &&
        optionalOf(
            "framesSeen",
            [&](const QJsonValue& v) { return integerOf(v) && (r.framesSeen = *integerOf(v), true); }) &&
        optionalOf(
            "orientationCovered",
            [&](const QJsonValue& v) { return v.isBool() && (r.orientationCovered = v.toBool(), true); }) &&
        optionalOf(
            "facesDetected",
            [&](const QJsonValue& v) { return integerOf(v) && (r.facesDetected = *integerOf(v), true); }) &&
        optionalOf(
            "evidenceCovered",
            [&](const QJsonValue& v) { return v.isBool() && (r.evidenceCovered = v.toBool(), true); }) &&
        optionalOf("basis",
                   [&](const QJsonValue& v) { return v.isString() && (r.basis = v.toString(), true); });
    if (!ok)
        return std::nullopt;
    return r;
}

// Unset fields are left out rather than written as null, which fromJson would reject.
QJsonObject VideoSuggestions::toJson() const
{
    QJsonArray list;
    for (const TagSuggestion& s : suggestions)
        list.append(tagSuggestionToJson(s));
    QJsonObject verdictObject;
    for (const auto& [tag, v] : verdicts)
        verdictObject.insert(tag, suggestionVerdictRawValue(v));
    QJsonObject o{{"suggestions", list}, {"verdicts", verdictObject}};
    if (suggestedAt)
        o.insert("suggestedAt", *suggestedAt);
    if (model)
        o.insert("model", *model);
    if (framesSeen)
        o.insert("framesSeen", *framesSeen);
    if (orientationCovered)
        o.insert("orientationCovered", *orientationCovered);
    if (facesDetected)
        o.insert("facesDetected", *facesDetected);
    if (evidenceCovered)
        o.insert("evidenceCovered", *evidenceCovered);
    if (basis)
        o.insert("basis", *basis);
    return o;
}

SuggestionStore::SuggestionStore(QString root, const QString& profileName,
                                 const std::optional<QString>& explicitFile, QObject* parent)
    : QObject(parent), m_root(std::move(root))
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &SuggestionStore::write);
    // An explicit file takes precedence over the profile's and counts as open even when the name
    // is empty.
    m_file = explicitFile.value_or(fileFor(profileName));
    m_profileOpen = explicitFile || !profileName.isEmpty();
    load();
}

SuggestionStore::~SuggestionStore()
{
    // Saves an edit whose delay has not run out, since the timer goes away with the object.
    flush();
}

QString SuggestionStore::fileFor(const QString& profileName) const
{
    return ProfileBundle::bundlePath(profileName, m_root) + QLatin1Char('/') + QLatin1String(fileName);
}

QString SuggestionStore::persistenceError() const
{
    // A save problem hides the read problem, which shows again once a save succeeds.
    return m_saveProblem.isEmpty() ? m_readProblem : m_saveProblem;
}

// Listeners are told only when the visible text changes, so a read problem that changes behind a
// save problem emits nothing.
void SuggestionStore::setProblems(const QString& read, const QString& save)
{
    const QString before = persistenceError();
    m_readProblem = read;
    m_saveProblem = save;
    if (persistenceError() != before)
        emit persistenceErrorChanged();
}

// Replaces the map with the file's content. A missing file is a normal empty start and no problem;
// with no profile open the map just stays empty.
void SuggestionStore::load()
{
    m_byVideo.clear();
    QString problem;
    if (m_profileOpen) {
        const auto bytes = readFileBytes(m_file);
        if (bytes) {
            const auto json = parseJSON(*bytes);
            int skipped = 0;
            if (!json || !json->isObject()) {
                // Negative marks a file that is unreadable as a whole, as opposed to a count of
                // skipped records.
                skipped = -1;
            } else {
                const QJsonObject o = json->toObject();
                for (auto it = o.begin(); it != o.end(); ++it) {
                    if (auto record = VideoSuggestions::fromJson(*it))
                        m_byVideo.insert(it.key(), std::move(*record));
                    else
                        ++skipped;
                }
            }
            // This has to come before the next write, which replaces the file with only the
            // records held in memory.
            if (skipped != 0) {
                // The file as it was stays beside itself; what did read is kept and saved.
                const auto aside = keepUnreadableAside(m_file);
                problem =
                    (skipped < 0    ? QStringLiteral("Your tag suggestions could not be read")
                     : skipped == 1 ? QStringLiteral("The tag suggestions of 1 video could not be read")
                                    : QStringLiteral("The tag suggestions of %1 videos could not be read")
                                          .arg(skipped)) +
                    (aside ? QStringLiteral("; the file as it was is kept as “%1”")
                                 .arg(QFileInfo(*aside).fileName())
                           : QString()) +
                    QLatin1Char('.');
            }
        } else if (bytes.error() != ReadProblem::missing) {
            problem = QStringLiteral("Your tag suggestions could not be read.");
        }
    }
    // The save problem is cleared too, as the state now comes from a fresh read.
    setProblems(problem, {});
    emit byVideoChanged();
}

// Asking for the profile that is already open does nothing, so the file is not reread. Otherwise
// the flush must come before the assignments, because write uses whatever m_file and m_profileOpen
// hold at that moment.
void SuggestionStore::openProfile(const QString& profileName)
{
    const QString next = fileFor(profileName);
    const bool open = !profileName.isEmpty();
    if (next == m_file && open == m_profileOpen)
        return;
    // A pending change belongs to the profile it was made in: written there, never carried over.
    flush();
    m_file = next;
    m_profileOpen = open;
    load();
}

// Must be called while the old folder is still in place, since the flush writes there. That also
// stops the timer, so no later timeout writes to the old path. Renames of other profiles are
// ignored.
void SuggestionStore::profileRenamed(const QString& oldName, const QString& newName)
{
    if (!m_profileOpen || fileFor(oldName) != m_file)
        return;
    // Written into the old folder, which then moves with the profile; the content in memory is
    // already the new folder's.
    flush();
    m_file = fileFor(newName);
}

// Replaces the whole record, verdicts included, so a caller that wants to keep earlier answers
// must put them into the new record first.
void SuggestionStore::putRecord(const QString& path, const VideoSuggestions& record)
{
    m_byVideo.insert(videoKey(path), record);
    emit byVideoChanged();
    scheduleSave();
}

void SuggestionStore::scheduleSave()
{
    if (!m_profileOpen)
        return;
    // Starting a running timer begins its delay anew, so a burst of edits is written once: edits
    // at 0, 300 and 600 ms lead to one write at about 1000 ms.
    m_saveTimer.start();
}

void SuggestionStore::flush()
{
    // The running timer is the only mark of an unsaved change; when it is idle there is nothing to
    // write.
    if (m_saveTimer.isActive()) {
        m_saveTimer.stop();
        write();
    }
}

void SuggestionStore::write()
{
    if (!m_profileOpen)
        return;
    QJsonObject o;
    for (auto it = m_byVideo.cbegin(); it != m_byVideo.cend(); ++it)
        o.insert(it.key(), it->toJson());
    const auto failed = writeJSONAtomically(m_file, o, false);
    // The read problem is passed back unchanged, since a save does not undo what failed to load; a
    // successful save clears only the save problem.
    setProblems(m_readProblem,
                failed ? QStringLiteral("Your tag suggestions could not be saved: ") + *failed : QString());
}

// Hands out a copy, which stays valid when the map changes. None means no record at all, unlike a
// record with an empty list.
std::optional<VideoSuggestions> SuggestionStore::suggestions(const QString& path) const
{
    const auto found = m_byVideo.constFind(videoKey(path));
    if (found == m_byVideo.cend())
        return std::nullopt;
    return *found;
}

std::vector<TagSuggestion> SuggestionStore::undecidedSuggestions(const QString& path) const
{
    const auto record = suggestions(path);
    if (!record)
        return {};
    std::vector<TagSuggestion> out;
    for (const TagSuggestion& s : record->suggestions) {
        // Any verdict settles a tag, ignored included.
        if (!record->verdicts.contains(s.tag))
            out.push_back(s);
    }
    // Equal confidences keep their stored order: 0.9, 0.4, 0.9 comes out as first, third, second.
    std::stable_sort(out.begin(), out.end(), [](const TagSuggestion& a, const TagSuggestion& b) {
        return a.confidence > b.confidence;
    });
    return out;
}

// Models are compared only when both are known. Orientation must match exactly, an unset flag
// counting as false, so a run that covered it is out of date for a request without it. For faces
// it is enough that a count was stored, even 0. A record without a basis never matches.
bool SuggestionStore::isUpToDate(const QString& path, const std::optional<QString>& model, bool orientation,
                                 const QString& basis) const
{
    const auto r = suggestions(path);
    return r && r->suggestedAt && (!model || !r->model || *model == *r->model) &&
           r->orientationCovered.value_or(false) == orientation && r->facesDetected &&
           r->evidenceCovered.value_or(false) && r->basis == basis;
}

void SuggestionStore::setVerdict(const QString& path, const QString& tag, SuggestionVerdict verdict)
{
    if (!m_profileOpen)
        return;
    // Creates the record when the video has none, so a tag can be answered without a run; with no
    // suggestedAt, such a record still does not count as up to date.
    VideoSuggestions& record = m_byVideo[videoKey(path)];
    record.verdicts[tag] = verdict;
    emit byVideoChanged();
    scheduleSave();
    if (onVerdict)
        onVerdict(videoKey(path), tag, verdict);
}

// Never creates a record: an unknown video returns without signal or callback. For a known one
// both follow even if the tag had no verdict.
void SuggestionStore::clearVerdict(const QString& path, const QString& tag)
{
    const auto found = m_byVideo.find(videoKey(path));
    if (found == m_byVideo.end())
        return;
    found->verdicts.erase(tag);
    emit byVideoChanged();
    scheduleSave();
    if (onVerdict)
        onVerdict(videoKey(path), tag, std::nullopt);
}

void SuggestionStore::ignoreUndecided(const QString& path)
{
    const auto found = m_byVideo.find(videoKey(path));
    if (found == m_byVideo.end())
        return;
    // The tags are gathered first and reported after the loop, so a callback that changes the
    // store cannot disturb the iteration. A tag suggested twice is marked and reported once.
    QStringList marked;
    for (const TagSuggestion& s : found->suggestions) {
        if (!found->verdicts.contains(s.tag)) {
            found->verdicts[s.tag] = SuggestionVerdict::ignored;
            marked << s.tag;
        }
    }
    emit byVideoChanged();
    scheduleSave();
    if (onVerdict) {
        for (const QString& tag : marked)
            onVerdict(videoKey(path), tag, SuggestionVerdict::ignored);
    }
}

// Ignored answers are left out, being neither a yes nor a no. Videos come in hash order, which
// callers must not rely on; the tags within one video are sorted.
std::vector<std::tuple<QString, QString, SuggestionVerdict>> SuggestionStore::decidedVerdicts() const
{
    std::vector<std::tuple<QString, QString, SuggestionVerdict>> out;
    for (auto it = m_byVideo.cbegin(); it != m_byVideo.cend(); ++it) {
        for (const auto& [tag, v] : it->verdicts) {
            if (v != SuggestionVerdict::ignored)
                out.emplace_back(it.key(), tag, v);
        }
    }
    return out;
}

// A tag gets an entry only once it is accepted or rejected, so one that was merely ignored does
// not appear.
std::vector<std::tuple<QString, int, int>> SuggestionStore::verdictCounts() const
{
    std::map<QString, std::pair<int, int>> counts;
    for (const VideoSuggestions& r : m_byVideo) {
        for (const auto& [tag, v] : r.verdicts) {
            if (v == SuggestionVerdict::accepted)
                ++counts[tag].first;
            else if (v == SuggestionVerdict::rejected)
                ++counts[tag].second;
        }
    }
    std::vector<std::tuple<QString, int, int>> out;
    for (const auto& [tag, c] : counts)
        out.emplace_back(tag, c.first, c.second);
    // Sorts by the sum of both counts, ties staying in the map's tag order: a (2, 1), b (0, 5), c
    // (3, 0) gives b, a, c.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::get<1>(a) + std::get<2>(a) > std::get<1>(b) + std::get<2>(b);
    });
    return out;
}

} // namespace brc

#include "moc_SuggestionStore.cpp"
