/*
 * Keeps the jobs in a hash in memory and rewrites the whole file for each change. Construction
 * runs load, which rebuilds the hash from the file and then hands over to takeLeftOverMarks to
 * turn leftover reading marks into stopped videos. After that, the methods that change a job work
 * on a copy of it, test its phase or fields, and pass it through save to saveAll, which replaces
 * the hash and signals only once the write has succeeded. A failed write therefore leaves memory
 * as it was, and the caller gets none back. The writable flag is settled during load and gates
 * both job writes and pass marks.
 */
#include "analysis/JobLedger.h"

#include "analysis/JsonFields.h"
#include "analysis/VideoAnalysis.h"
#include "library/JsonFile.h"
#include "library/JsonSalvage.h"
#include "library/ProfileBundle.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>

namespace brc {

namespace {

// Accepts only an object whose values are all text; one other value rejects the whole dictionary.
// A key missing from the parent object arrives here as an undefined value, which is not an object,
// so it is rejected too, while an empty object gives an empty dictionary.
std::optional<QHash<QString, QString>> textDictionary(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    QHash<QString, QString> result;
    const QJsonObject o = json.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        result.insert(it.key(), it.value().toString());
    }
    return result;
}

// The hash has no fixed order, but QJsonObject keeps its keys sorted, so equal dictionaries give
// equal JSON.
QJsonObject textDictionaryToJson(const QHash<QString, QString>& dictionary)
{
    QJsonObject o;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// The jobs of the file that read whole; an entry that does not is left out and counted.
QHash<QString, JobLedger::Job> jobsFromJsonLeniently(const QJsonValue& json, Damage& damage)
{
    // A top level that is not an object is reported as damage to the whole file; one bad job costs
    // only itself. With three entries of which one lacks its phase, two jobs are returned and
    // damage.entries grows by 1.
    QHash<QString, JobLedger::Job> jobs;
    if (!json.isObject()) {
        damage.notJson = true;
        return jobs;
    }
    const QJsonObject o = json.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (auto job = JobLedger::Job::fromJson(it.value()))
            jobs.insert(it.key(), std::move(*job));
        else
            ++damage.entries;
    }
    return jobs;
}

} // namespace

// These texts are what the file stores and what phaseFromRawValue compares with, so changing one
// makes jobs already saved under the old text unreadable.
QString JobLedger::phaseRawValue(Phase phase)
{
    switch (phase) {
    case Phase::requested:
        return QStringLiteral("requested");
    case Phase::running:
        return QStringLiteral("running");
    case Phase::done:
        return QStringLiteral("done");
    case Phase::cancelled:
        return QStringLiteral("cancelled");
    case Phase::failed:
        return QStringLiteral("failed");
    }
    return {};
}

// Searches the phases by their stored text, so the two directions cannot disagree. A new phase has
// to be added to this list as well as to the switch, or jobs saved with it would be rejected at
// the next load. The match is exact, including case.
std::optional<JobLedger::Phase> JobLedger::phaseFromRawValue(const QString& text)
{
    for (Phase phase : {Phase::requested, Phase::running, Phase::done, Phase::cancelled, Phase::failed})
        if (phaseRawValue(phase) == text)
            return phase;
    return std::nullopt;
}

// All three fields are required. Calling toObject on something that is not an object gives an
// empty object, so the lookups are harmless before the type is tested below.
std::optional<JobLedger::Checkpoint> JobLedger::Checkpoint::fromJson(const QJsonValue& json)
{
    const QJsonObject o = json.toObject();
    const auto stage = json::text(o.value("stage"));
    const auto completedAt = json::number(o.value("completedAt"));
    auto summary = textDictionary(o.value("summary"));
    if (!json.isObject() || !stage || !completedAt || !summary)
        return std::nullopt;
    return Checkpoint{*stage, *completedAt, std::move(*summary)};
}

QJsonObject JobLedger::Checkpoint::toJson() const
{
    return QJsonObject{
        {"stage", stage}, {"completedAt", completedAt}, {"summary", textDictionaryToJson(summary)}};
}

// All or nothing: a wrong type anywhere, even in one path or one checkpoint, gives none, and
// jobsFromJsonLeniently then counts the entry as damaged. The times, the reading mark and the
// stopped list may be absent; the other fields must be there, even if empty.
std::optional<JobLedger::Job> JobLedger::Job::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    Job job;
    const auto id = json::text(o.value("id"));
    const auto createdAt = json::number(o.value("createdAt"));
    const auto phaseText = json::text(o.value("phase"));
    const auto phase = phaseText ? phaseFromRawValue(*phaseText) : std::nullopt;
    auto outcomes = textDictionary(o.value("outcomes"));
    if (!id || !createdAt || !phase || !outcomes || !o.value("paths").isArray() ||
        !o.value("checkpoints").isArray())
        return std::nullopt;
    job.id = *id;
    job.createdAt = *createdAt;
    job.phase = *phase;
    job.outcomes = std::move(*outcomes);
    // An absent time leaves its field unset, as for a job that never started; one that is present
    // but not a number rejects the job.
    for (const char* key : {"startedAt", "finishedAt"}) {
        const QJsonValue value = o.value(key);
        if (json::isAbsent(value))
            continue;
        const auto time = json::number(value);
        if (!time)
            return std::nullopt;
        (QLatin1String(key) == QLatin1String("startedAt") ? job.startedAt : job.finishedAt) = *time;
    }
    for (const QJsonValue& path : o.value("paths").toArray()) {
        if (!path.isString())
            return std::nullopt;
        job.paths.append(path.toString());
    }
    for (const QJsonValue& item : o.value("checkpoints").toArray()) {
        auto checkpoint = Checkpoint::fromJson(item);
        if (!checkpoint)
            return std::nullopt;
        job.checkpoints.push_back(std::move(*checkpoint));
    }
    // The marks came later than the other fields: a file without them is whole.
    if (const QJsonValue reading = o.value("reading"); !json::isAbsent(reading)) {
        if (!reading.isString())
            return std::nullopt;
        job.reading = reading.toString();
    }
    if (const QJsonValue stopped = o.value("stopped"); !json::isAbsent(stopped)) {
        if (!stopped.isArray())
            return std::nullopt;
        for (const QJsonValue& path : stopped.toArray()) {
            if (!path.isString())
                return std::nullopt;
            job.stopped.append(path.toString());
        }
    }
    return job;
}

// Unset times, an unset mark and an empty stopped list are left out instead of written as null or
// empty; fromJson reads their absence back as the same state. jobList hands out these same maps,
// so views must expect those keys to be missing.
QJsonObject JobLedger::Job::toJson() const
{
    QJsonArray checkpointList;
    for (const Checkpoint& checkpoint : checkpoints)
        checkpointList.append(checkpoint.toJson());
    QJsonObject o{{"id", id},
                  {"createdAt", createdAt},
                  {"phase", phaseRawValue(phase)},
                  {"paths", QJsonArray::fromStringList(paths)},
                  {"checkpoints", checkpointList},
                  {"outcomes", textDictionaryToJson(outcomes)}};
    if (startedAt)
        o.insert("startedAt", *startedAt);
    if (finishedAt)
        o.insert("finishedAt", *finishedAt);
    if (reading)
        o.insert("reading", *reading);
    if (!stopped.isEmpty())
        o.insert("stopped", QJsonArray::fromStringList(stopped));
    return o;
}

JobLedger::JobLedger(const QString& root, const QString& profile, QObject* parent)
    : QObject(parent),
      m_file(ProfileBundle::bundlePath(profile, root) + QLatin1Char('/') + QLatin1String(fileName)),
      m_profile(profile)
{
    load();
}

// Derived from the folder that holds the file, not from m_profile, and used as the first half of
// every new job id. A folder "main.brcprofile" gives "main"; a folder named by the extension alone
// is kept whole, so the result does not become empty that way.
QString JobLedger::profilePart() const
{
    const QString folder = QFileInfo(QFileInfo(m_file).path()).fileName();
    const QString extension = QLatin1String(ProfileBundle::bundleExtension);
    if (folder.endsWith(extension) && folder.size() > extension.size())
        return folder.left(folder.size() - extension.size());
    return folder;
}

// Empty pieces are kept so that the count is exact: with the profile part "main", "main/AB12" is
// owned, while "main/" (empty second piece), "main/a/b" (three pieces) and "other/AB12" are not.
bool JobLedger::owns(const QString& id) const
{
    const QStringList pieces = id.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    return pieces.size() == 2 && !pieces[1].isEmpty() && pieces[0] == profilePart();
}

QVariantList JobLedger::jobList() const
{
    // Sorts pointers to avoid copying jobs; they stay valid because m_jobs is not touched before
    // the list is built.
    std::vector<const Job*> ordered;
    for (const Job& job : m_jobs)
        ordered.push_back(&job);
    // Equal creation times fall back to the id, since the hash order is arbitrary and would
    // otherwise let such jobs change places between calls.
    std::sort(ordered.begin(), ordered.end(), [](const Job* a, const Job* b) {
        return a->createdAt != b->createdAt ? a->createdAt > b->createdAt : a->id < b->id;
    });
    QVariantList list;
    for (const Job* job : ordered)
        list.append(job->toJson().toVariantMap());
    return list;
}

void JobLedger::load()
{
    // What can be read of a damaged file is used, and the file is kept beside itself before
    // anything is written over it: the marks that keep a video that stops the program from being
    // read again at every start must go on being written. Only a file that could not be kept
    // aside is left untouched, and then the ledger writes nothing.
    Damage damage;
    const std::optional<QJsonValue> json = readJsonLeniently(m_file, damage);
    const QHash<QString, Job> read = json ? jobsFromJsonLeniently(*json, damage) : QHash<QString, Job>();
    if (damage.any()) {
        bool keptBefore = false;
        const std::optional<QString> copy = keepUnreadableAside(m_file, &keptBefore);
        // Decided before any write can happen. When it is false, saveAll returns before it reaches
        // the error text, so the message set here is not cleared later.
        m_writable = copy.has_value();
        if (!m_writable)
            m_persistenceError =
                QStringLiteral("The analysis history could not be read. It has been preserved: ") +
                damage.describe() + QLatin1Char('.');
        // A damaged file whose copy already existed from an earlier load is not reported again.
        // When no copy could be made, the trouble carries an empty path for it.
        if (!keptBefore)
            m_troubles.append(
                {StorageTrouble::Kind::unreadable, m_file, damage.describe(), copy.value_or(QString())});
    }
    const double now = unixTimeNow();
    for (auto it = read.begin(); it != read.end(); ++it) {
        Job job = it.value();
        // The entry's key must repeat the job's own id, and the id must belong to this folder;
        // otherwise the entry is left out without counting as damage.
        if (it.key() != job.id || !owns(job.id))
            continue;
        // A job that was running when the program last ended did not finish.
        if (job.phase == Phase::running) {
            // Changed in memory only; it reaches the file with the next successful saveAll. The
            // reading mark is left in place here, because takeLeftOverMarks still needs it.
            job.phase = Phase::failed;
            if (!job.finishedAt)
                job.finishedAt = now;
        }
        m_jobs.insert(job.id, job);
    }
    takeLeftOverMarks();
}

QList<StorageTrouble> JobLedger::takeTroubles()
{
    return std::exchange(m_troubles, {});
}

// Must run after load has filled m_jobs. Moves each job's mark to its stopped list, adds a failed
// job for a leftover pass mark, and gathers the paths for the notice.
void JobLedger::takeLeftOverMarks()
{
    QHash<QString, Job> updated = m_jobs;
    for (Job& job : updated) {
        if (!job.reading)
            continue;
        if (!job.stopped.contains(*job.reading))
            job.stopped.append(*job.reading);
        m_stoppedAtLoad.append(*job.reading);
        job.reading.reset();
    }
    const QString passMark = passMarkFile();
    // The path comes from the object that markPassReading writes; an empty path counts as no mark.
    const auto mark = readJSON<QString>(
        passMark, [](const QJsonValue& value) { return json::text(value.toObject().value("path")); });
    if (mark && !mark->isEmpty()) {
        const double now = unixTimeNow();
        Job job;
        // Same form of id as request gives, so that owns accepts the job when the file is next
        // loaded.
        job.id =
            profilePart() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        job.createdAt = now;
        job.startedAt = now;
        job.finishedAt = now;
        job.phase = Phase::failed;
        job.paths = {*mark};
        job.outcomes.insert(*mark, QStringLiteral("interrupted"));
        job.stopped = {*mark};
        updated.insert(job.id, job);
        m_stoppedAtLoad.append(*mark);
    }
    // Nothing was found, so `updated` still equals m_jobs and an ordinary start writes no jobs
    // file.
    if (m_stoppedAtLoad.isEmpty()) {
        // The mark is written whole in one step: a file that does not read as one is no mark.
        if (!mark && mark.error() != ReadProblem::missing && m_writable)
            QFile::remove(passMark);
        return;
    }
    // Taken over before the write, unlike elsewhere: even if saving fails, stoppedPaths must name
    // these videos during this run. The pass mark is deleted only after its job is stored, so a
    // failed save leaves it to be found at the next load.
    m_jobs = updated;
    // Recorded at once: the program may stop on the next video before any other save.
    if (m_writable && saveAll(updated))
        QFile::remove(passMark);
}

bool JobLedger::save(const Job& job)
{
    QHash<QString, Job> updated = m_jobs;
    updated.insert(job.id, job);
    return saveAll(updated);
}

// The only place that writes the jobs file. The order matters: write, then replace m_jobs, then
// signal, so that listeners reading the ledger see what is on disk.
bool JobLedger::saveAll(const QHash<QString, Job>& updated)
{
    if (!m_writable)
        return false;
    QJsonObject all;
    for (auto it = updated.cbegin(); it != updated.cend(); ++it)
        all.insert(it.key(), it.value().toJson());
    if (auto failure = writeJSONAtomically(m_file, all, false)) {
        setPersistenceError(QStringLiteral("Could not save analysis history: ") + *failure);
        return false;
    }
    m_jobs = updated;
    setPersistenceError(std::nullopt);
    emit jobsChanged();
    return true;
}

// Signals only on a real change, so repeated successful saves do not notify views each time.
void JobLedger::setPersistenceError(const std::optional<QString>& text)
{
    if (text == m_persistenceError)
        return;
    m_persistenceError = text;
    emit persistenceErrorChanged();
}

JobLedger::Job JobLedger::request(const QStringList& paths)
{
    Job job;
    job.id = profilePart() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    job.createdAt = unixTimeNow();
    // Keeps the first of each repeated path: a, b, a becomes a, b. The comparison is of exact
    // text, as in the later checks of a path against the job.
    for (const QString& path : paths)
        if (!job.paths.contains(path))
            job.paths.append(path);
    save(job);
    return job;
}

std::optional<JobLedger::Job> JobLedger::job(const QString& id) const
{
    const auto it = m_jobs.constFind(id);
    if (it == m_jobs.cend())
        return std::nullopt;
    return *it;
}

std::optional<JobLedger::Job> JobLedger::ownJob(const QString& id) const
{
    return owns(id) ? job(id) : std::nullopt;
}

// Works only from requested, so a second start of the same job gives none and startedAt is set
// once.
std::optional<JobLedger::Job> JobLedger::start(const QString& id)
{
    auto job = ownJob(id);
    if (!job || job->phase != Phase::requested)
        return std::nullopt;
    job->phase = Phase::running;
    job->startedAt = unixTimeNow();
    return save(*job) ? job : std::nullopt;
}

std::optional<JobLedger::Job> JobLedger::addCheckpoint(const QString& id, const QString& stage,
                                                       const QHash<QString, QString>& summary)
{
    auto job = ownJob(id);
    if (!job || job->phase != Phase::running)
        return std::nullopt;
    // A stage already reached keeps its first time and summary; the job is returned as a success
    // without a write.
    if (std::any_of(job->checkpoints.begin(), job->checkpoints.end(),
                    [&](const Checkpoint& c) { return c.stage == stage; }))
        return job;
    job->checkpoints.push_back(Checkpoint{stage, unixTimeNow(), summary});
    return save(*job) ? job : std::nullopt;
}

std::optional<JobLedger::Job> JobLedger::recordOutcome(const QString& id, const QString& path,
                                                       const QString& outcome)
{
    auto job = ownJob(id);
    if (!job || job->phase != Phase::running || !job->paths.contains(path))
        return std::nullopt;
    // The first outcome of a path stands; a later, different one is ignored and the unchanged job
    // is returned.
    if (job->outcomes.contains(path))
        return job;
    job->outcomes.insert(path, outcome);
    return save(*job) ? job : std::nullopt;
}

// Only a running job can finish, and only in one of the three final phases, so a requested job
// must be started first and finishedAt is not overwritten. The reading mark is not touched.
std::optional<JobLedger::Job> JobLedger::finish(const QString& id, Phase phase)
{
    auto job = ownJob(id);
    if (!job || job->phase != Phase::running ||
        (phase != Phase::done && phase != Phase::cancelled && phase != Phase::failed))
        return std::nullopt;
    job->phase = phase;
    job->finishedAt = unixTimeNow();
    return save(*job) ? job : std::nullopt;
}

// A job holds one mark at a time, so marking another path replaces the earlier one. The caller
// must not start reading when this gives none, as the mark is then not on disk.
std::optional<JobLedger::Job> JobLedger::markReading(const QString& id, const QString& path)
{
    auto job = ownJob(id);
    if (!job || job->phase != Phase::running || !job->paths.contains(path))
        return std::nullopt;
    job->reading = path;
    return save(*job) ? job : std::nullopt;
}

// Asks for no phase, so a mark can still be removed after finish. Without a mark the job comes
// back unchanged and nothing is written.
std::optional<JobLedger::Job> JobLedger::clearReading(const QString& id)
{
    auto job = ownJob(id);
    if (!job || !job->reading)
        return job;
    job->reading.reset();
    return save(*job) ? job : std::nullopt;
}

QString JobLedger::passMarkFile() const
{
    return QFileInfo(m_file).dir().filePath(QLatin1String(passMarkFileName));
}

// Uses its own small file, so the job list is neither rewritten nor signalled. A second call
// replaces the earlier path.
bool JobLedger::markPassReading(const QString& path)
{
    if (!m_writable)
        return false;
    if (auto failure = writeJSONAtomically(passMarkFile(), QJsonObject{{"path", path}}, false)) {
        setPersistenceError(QStringLiteral("Could not save analysis history: ") + *failure);
        return false;
    }
    return true;
}

void JobLedger::clearPassReading()
{
    QFile::remove(passMarkFile());
}

QSet<QString> JobLedger::stoppedPaths() const
{
    QSet<QString> paths;
    for (const Job& job : m_jobs)
        for (const QString& path : job.stopped)
            paths.insert(path);
    return paths;
}

// Removes the paths from the stopped lists only; the jobs and their outcomes remain. True when
// nothing had to change, even in a ledger that cannot write; if the write fails, the videos stay
// stopped.
bool JobLedger::forgetStopped(const QStringList& paths)
{
    QHash<QString, Job> updated = m_jobs;
    bool changed = false;
    for (Job& job : updated) {
        const qsizetype before = job.stopped.size();
        job.stopped.removeIf([&paths](const QString& path) { return paths.contains(path); });
        changed = changed || job.stopped.size() != before;
    }
    return !changed || saveAll(updated);
}

// Shows only the file name, so "/v/a.mp4" appears as "a.mp4"; an empty list gives an empty text.
QString stoppedReadingText(const QStringList& paths)
{
    QStringList lines;
    for (const QString& path : paths)
        lines << QFileInfo(path).fileName() +
                     QStringLiteral(" was not analysed: the program stopped while reading it");
    return lines.join(QLatin1Char('\n'));
}

QString notMarkedText(const QString& why)
{
    return why +
           QStringLiteral("\n\nBrindlecast reads a video only once it has noted that it does, so that a "
                          "video that stops the program is not read again at every start.");
}

} // namespace brc

#include "moc_JobLedger.cpp"
