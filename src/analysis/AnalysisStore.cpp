/*
 * Keeps the Safe/NSFW analysis records by video key, in memory and in two JSON files: one under
 * the root shared by all profiles, holding phases and predictions, and one in the profile's bundle
 * holding the user's marks. Loading lays the marks over the shared records, and saving takes them
 * apart again, so one profile's marks do not reach another. Changes go through putRecord(), which
 * raises the revision and signals, and the public methods then save once for the whole batch. A
 * user's label outranks a prediction throughout. Damaged files are read as far as possible and
 * written over only after a copy was kept.
 */
#include "analysis/AnalysisStore.h"

#include "library/JsonFile.h"
#include "library/JsonSalvage.h"
#include "library/ProfileBundle.h"
#include "library/VolumeMap.h"

#include <QFileInfo>
#include <cmath>

namespace brc {

namespace {

// What can be read of a file of records by video key: none when there is no file, or when it
// cannot be read or nothing of it is such a dictionary (noted in `damage`); otherwise every entry
// that decodes, with those that do not counted in `damage`.
template <class T>
std::optional<QHash<QString, T>> readDictionaryLeniently(const QString& path, Damage& damage)
{
    const std::optional<QJsonValue> json = readJsonLeniently(path, damage);
    if (!json)
        return std::nullopt;
    if (!json->isObject()) {
        damage.notJson = true;
        return std::nullopt;
    }
    const QJsonObject o = json->toObject();
    QHash<QString, T> result;
    for (auto it = o.begin(); it != o.end(); ++it) {
        // An entry that does not decode is counted, not just skipped: the count makes load() keep
        // the file aside before a save drops that entry for good.
        if (auto value = T::fromJson(it.value()))
            result.insert(it.key(), std::move(*value));
        else
            ++damage.entries;
    }
    return result;
}

template <class T> QJsonObject dictionaryToJson(const QHash<QString, T>& dictionary)
{
    QJsonObject o;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        o.insert(it.key(), it.value().toJson());
    return o;
}

// True for keys that name no file: an empty one, "/" or one such as "clips/". load() leaves them
// out, so the next save of the shared file no longer holds them.
bool droppedKey(const QString& key)
{
    return key.isEmpty() || key == QLatin1String("/") || key.endsWith(QLatin1Char('/'));
}

// An empty list passes.
bool finiteFrames(const std::vector<FrameScore>& frames)
{
    return std::all_of(frames.begin(), frames.end(),
                       [](const FrameScore& f) { return std::isfinite(f.at) && std::isfinite(f.score); });
}

} // namespace

AnalysisStore::AnalysisStore(const QString& root, const QString& profileName, QObject* parent)
    : QObject(parent), m_root(root)
{
    bind(profileName);
}

QString AnalysisStore::analysisFile() const
{
    return m_root + QLatin1Char('/') + QLatin1String(analysisFileName);
}

// One text for two sources: a failed save hides the read problems, which show again once a save
// succeeds.
QString AnalysisStore::persistenceError() const
{
    return m_saveProblem.isEmpty() ? m_readProblems : m_saveProblem;
}

void AnalysisStore::switchProfile(const QString& profileName)
{
    bind(profileName);
}

// Points the store at a profile and reads everything anew. The context id changes on each call,
// even for the same profile, so work begun before can be told from work begun after. An empty name
// means no open profile: marks are then neither read, set nor saved.
void AnalysisStore::bind(const QString& profileName)
{
    m_contextID = QUuid::createUuid();
    m_profileOpen = !profileName.isEmpty();
    m_marksFile =
        ProfileBundle::bundlePath(profileName, m_root) + QLatin1Char('/') + QLatin1String(marksFileName);
    load();
}

// Rebuilds all records from disk: first the shared ones without any user's verdict, then the marks
// of the open profile on top. The new table replaces the old one only when it is complete, and
// listeners are told once.
void AnalysisStore::load()
{
    const QString previous = persistenceError();
    QStringList problems;
    // A file that does not read in full gives what can be read of it, and is kept beside itself
    // before anything is saved over it. One that could not be kept aside is left as it is: no save
    // replaces it until the store is pointed at a profile again.
    auto writableAfter = [&](const QString& path, const Damage& damage) {
        if (!damage.any())
            return true;
        bool keptBefore = false;
        const std::optional<QString> copy = keepUnreadableAside(path, &keptBefore);
        StorageTrouble trouble{StorageTrouble::Kind::unreadable, path, damage.describe(),
                               copy.value_or(QString())};
        problems.append(trouble.detail());
        // Told when it was kept: the same damage found again at a later start is not news.
        if (!keptBefore)
            report(std::move(trouble));
        return copy.has_value();
    };

    Damage analysisDamage;
    const auto analysis = readDictionaryLeniently<VideoAnalysis>(analysisFile(), analysisDamage);
    m_analysisWritable = writableAfter(analysisFile(), analysisDamage);

    QHash<QString, VideoAnalysis> records;
    if (analysis)
        for (auto it = analysis->cbegin(); it != analysis->cend(); ++it) {
            if (droppedKey(it.key()))
                continue;
            VideoAnalysis record = it.value();
            // Labels and history belong to the marks file. Any found in the shared file are
            // dropped, or they would show up in every profile.
            record.userLabel.reset();
            record.reviewed = false;
            record.history.clear();
            records.insert(it.key(), std::move(record));
        }

    // Cleared first, so that without an open profile, or without a readable marks file, no marks
    // of the previous profile remain.
    m_marks.clear();
    m_marksWritable = true;
    if (m_profileOpen) {
        Damage marksDamage;
        auto marks = readDictionaryLeniently<VideoMark>(m_marksFile, marksDamage);
        m_marksWritable = writableAfter(m_marksFile, marksDamage);
        if (marks)
            m_marks = std::move(*marks);
    }
    for (auto it = m_marks.cbegin(); it != m_marks.cend(); ++it) {
        // A marked video without a shared record starts from a default one. The mark alone makes
        // it reviewed and done, so needsAnalysis() is false for it.
        VideoAnalysis record = records.value(it.key());
        record.userLabel = it.value().label;
        record.history = it.value().history;
        record.reviewed = true;
        record.phase = AnalysisPhase::done;
        records.insert(it.key(), std::move(record));
    }

    m_records = std::move(records);
    m_readProblems = problems.join(QLatin1Char(' '));
    m_saveProblem.clear();
    ++m_revision;
    emit recordsChanged();
    // Signalled only if the visible text differs, compared with the text taken before the load
    // began.
    if (persistenceError() != previous)
        emit persistenceErrorChanged();
}

// Writes both files on their own, so a failure of one does not keep the other from being written.
// A file that could not be kept aside when it was read is passed over. The collected failures
// become the save problem, and a save without any clears it.
void AnalysisStore::save()
{
    QStringList failures;
    if (m_analysisWritable) {
        // A copy, stripped of the user's part before writing; m_records keeps the labels.
        QHash<QString, VideoAnalysis> shared = m_records;
        for (VideoAnalysis& record : shared) {
            record.userLabel.reset();
            record.reviewed = false;
            record.history.clear();
        }
        if (auto failure = writeJSONAtomically(analysisFile(), dictionaryToJson(shared), false)) {
            failures.append(QStringLiteral("Could not save the Safe/NSFW analysis records: ") + *failure);
            report({StorageTrouble::Kind::notSaved, analysisFile(), *failure, {}});
        }
    }
    if (m_profileOpen && m_marksWritable)
        if (auto failure = writeJSONAtomically(m_marksFile, dictionaryToJson(m_marks), false)) {
            failures.append(QStringLiteral("Could not save your Safe/NSFW marks: ") + *failure);
            report({StorageTrouble::Kind::notSaved, m_marksFile, *failure, {}});
        }
    setSaveProblem(failures.join(QLatin1Char(' ')));
}

// Troubles are collected as well as signalled. Those found while the constructor loads come before
// anyone can be connected, and takeTroubles() still hands them out later.
void AnalysisStore::report(StorageTrouble trouble)
{
    m_troubles.append(std::move(trouble));
    emit troubleReported();
}

// Hands over the collected troubles and leaves the list empty, so each is taken once.
QList<StorageTrouble> AnalysisStore::takeTroubles()
{
    return std::exchange(m_troubles, {});
}

void AnalysisStore::setSaveProblem(const QString& text)
{
    if (text == m_saveProblem)
        return;
    // The text seen from outside mixes save and read problems, so that one is compared and not
    // m_saveProblem: the signal is sent only when it really changes.
    const QString previous = persistenceError();
    m_saveProblem = text;
    if (persistenceError() != previous)
        emit persistenceErrorChanged();
}

// Changes memory only. Callers save afterwards, once for all the records they touched.
void AnalysisStore::putRecord(const QString& key, const VideoAnalysis& record)
{
    m_records.insert(key, record);
    ++m_revision;
    emit recordsChanged();
}

std::optional<VideoAnalysis> AnalysisStore::record(const QString& path) const
{
    const auto it = m_records.constFind(videoKey(path));
    if (it == m_records.cend())
        return std::nullopt;
    return *it;
}

// False for a video with a user's label or a finished analysis. One that is unknown, queued,
// interrupted or failed still needs it, unless `tried` holds it; that set must contain video keys,
// not paths.
bool AnalysisStore::needsAnalysis(const QString& path, const QSet<QString>& tried) const
{
    const QString key = videoKey(path);
    const auto it = m_records.constFind(key);
    if (it != m_records.cend() && (it->userLabel || it->phase == AnalysisPhase::done))
        return false;
    return !tried.contains(key);
}

// Adds unknown videos and queues failed ones again; marked, finished and waiting ones stay as they
// are. Nothing is written when nothing changed.
void AnalysisStore::enqueue(const QStringList& paths)
{
    bool changed = false;
    for (const QString& path : paths) {
        const QString key = videoKey(path);
        const auto it = m_records.constFind(key);
        if (it == m_records.cend()) {
            putRecord(key, VideoAnalysis{});
            changed = true;
        } else if (!it->userLabel && it->phase == AnalysisPhase::failed) {
            // Copied before putRecord(), whose insert may invalidate the iterator.
            VideoAnalysis record = *it;
            record.phase = AnalysisPhase::queued;
            putRecord(key, record);
            changed = true;
        }
    }
    if (changed)
        save();
}

// Sends finished or failed videos back to the queue and returns how many. Marked ones are left
// out. A path given twice counts once: at the second turn its phase is already queued.
int AnalysisStore::requeue(const QStringList& paths)
{
    int count = 0;
    for (const QString& path : paths) {
        const QString key = videoKey(path);
        const auto it = m_records.constFind(key);
        if (it == m_records.cend() || it->userLabel ||
            (it->phase != AnalysisPhase::done && it->phase != AnalysisPhase::failed))
            continue;
        VideoAnalysis record = *it;
        record.phase = AnalysisPhase::queued;
        putRecord(key, record);
        ++count;
    }
    if (count > 0)
        save();
    return count;
}

// Puts records still in the analyzing phase, with no work behind them any more, back into the
// queue. It must not be called while an analysis runs, since that one would be queued again too.
void AnalysisStore::requeueInterrupted()
{
    QStringList keys;
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it)
        if (it->phase == AnalysisPhase::analyzing && !it->userLabel)
            keys.append(it.key());
    // Done in a second loop, because putRecord() inserts into the very table the first one walks
    // through.
    for (const QString& key : keys) {
        VideoAnalysis record = m_records.value(key);
        record.phase = AnalysisPhase::queued;
        putRecord(key, record);
    }
    if (!keys.isEmpty())
        save();
}

void AnalysisStore::markAnalyzing(const QString& path)
{
    const QString key = videoKey(path);
    const auto it = m_records.constFind(key);
    // Only a queued record moves on to analyzing, so a video that was marked or finished meanwhile
    // is not pulled back.
    if (it == m_records.cend() || it->phase != AnalysisPhase::queued)
        return;
    VideoAnalysis record = *it;
    record.phase = AnalysisPhase::analyzing;
    putRecord(key, record);
    save();
}

void AnalysisStore::markFailed(const QString& path)
{
    const QString key = videoKey(path);
    const auto it = m_records.constFind(key);
    // A failure says nothing about a video the user has marked, so its record stays done.
    if (it == m_records.cend() || it->userLabel)
        return;
    VideoAnalysis record = *it;
    record.phase = AnalysisPhase::failed;
    putRecord(key, record);
    save();
}

// Stores the outcome of an analysis and returns whether it was taken. It is refused, with the
// record unchanged, when a number is not finite or when the file no longer matches the `expected`
// revision. An existing label and its history survive, because the new values are set on the
// existing record.
bool AnalysisStore::recordResult(const QString& path, const NsfwPrediction& prediction,
                                 const std::vector<FrameScore>& frames,
                                 const std::optional<SourceRevision>& expected)
{
    // JSON cannot hold such a number: stored, it would fail every later save of the file.
    if (!prediction.isFinite() || !finiteFrames(frames))
        return false;
    // The scores belong to the file as it was when the analysis began; if it was replaced or has
    // gone since, they would describe other content.
    if (expected) {
        const auto now = SourceRevision::current(path);
        if (!now || !now->matches(*expected))
            return false;
    }
    const QString key = videoKey(path);
    VideoAnalysis record = m_records.value(key);
    // Without a user's label a new result always counts as not reviewed.
    record.reviewed = record.userLabel && record.reviewed;
    record.phase = AnalysisPhase::done;
    record.prediction = prediction;
    record.frameScores = frames;
    record.sourceRevision = expected ? expected : SourceRevision::current(path);
    putRecord(key, record);
    save();
    return true;
}

// Sets the user's label on the videos and notes each change in their history. Without an open
// profile it does nothing, as there is no file to hold the marks. Marking an unmarked video NSFW
// and then Safe leaves two history entries; marking it Safe once more adds none.
void AnalysisStore::mark(NsfwLabel label, const QStringList& paths)
{
    if (!m_profileOpen || paths.isEmpty())
        return;
    bool changed = false;
    for (const QString& path : paths) {
        const QString key = videoKey(path);
        VideoAnalysis record = m_records.value(key);
        if (record.userLabel == label)
            continue;
        // Before the label is set below, because the entry records what stood there until now: the
        // earlier label or the prediction.
        record.history.push_back(Correction{Correction::previousText(record.userLabel, record.prediction),
                                            label, unixTimeNow(), QLatin1String(Correction::userSource)});
        record.userLabel = label;
        record.reviewed = true;
        record.phase = AnalysisPhase::done;
        // The mark goes into m_marks, which save() writes to the profile's file, and with the same
        // history into the record that is shown.
        m_marks.insert(key, VideoMark{label, record.history});
        putRecord(key, record);
        changed = true;
    }
    if (!changed)
        return;
    save();
    // Told after the save, and for each path given, including those that already had this label.
    for (const QString& path : paths)
        emit marked(path);
}

void AnalysisStore::setVerdictCorrection(VerdictCorrection correction)
{
    // An empty function switches the correction off. The records stay as they are, but the labels
    // derived from them may change, hence the call below.
    m_correction = std::move(correction);
    correctionChanged();
}

// The correction is asked only when the record has a predicted label to correct.
AnalysisStore::CorrectedScore AnalysisStore::correctedScore(const VideoAnalysis& record) const
{
    if (!m_correction || !record.predictedLabel())
        return {};
    return m_correction(record);
}

bool AnalysisStore::verdictPending(const VideoAnalysis& record) const
{
    // A user's label is final, so a marked video is never pending, whatever the correction says.
    return !record.userLabel && correctedScore(record).pending;
}

// The order decides: the user's label, then nothing while a correction is pending, then the
// corrected probability, and last the plain prediction. A record with none of these shows no
// label.
std::optional<NsfwLabel> AnalysisStore::shownLabel(const VideoAnalysis& record) const
{
    if (record.userLabel)
        return record.userLabel;
    const CorrectedScore corrected = correctedScore(record);
    if (corrected.pending)
        return std::nullopt;
    // The limit itself counts as NSFW: 0.5 gives nsfw, 0.49 gives safe.
    if (corrected.probability)
        return *corrected.probability >= 0.5 ? NsfwLabel::nsfw : NsfwLabel::safe;
    return record.predictedLabel();
}

// For a correction that now answers differently: views must read the labels again although no
// record changed, so nothing is saved.
void AnalysisStore::correctionChanged()
{
    ++m_revision;
    emit recordsChanged();
}

} // namespace brc

#include "moc_AnalysisStore.cpp"
