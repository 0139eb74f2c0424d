/*
 * Keeps the people of one profile and the videos their faces came from, and carries out the
 * actions on them. An action checks its input, then runs on the built-in FaceRegistry through
 * runNative, or goes to the PeopleEngine when nativeRegistry() gives null. Where it succeeds, both
 * routes meet in that action's finish callback; those that change people compare m_generation with
 * the value taken at the start, then reload the list before answering. The face-to-video index,
 * m_faceVideos, is kept separately in a JSON file and decides which faces may be shown while
 * hidden videos are locked.
 */
#include "people/FaceStore.h"

#include "analysis/AnalysisEngine.h"
#include "library/BackgroundWork.h"
#include "library/DiskWork.h"
#include "library/JsonFile.h"
#include "library/Library.h"
#include "library/VolumeMap.h"
#include "modelpacks/AICapability.h"
#include "people/FaceRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QVariantMap>
#include <algorithm>

namespace brc {

namespace {

// Adapts AnalysisEngine, whose replies carry an EngineError, to the PeopleEngine interface, whose
// replies carry a plain text. Each command passes its arguments on unchanged and lets wrap()
// translate the answer.
class AnalysisPeopleEngine : public PeopleEngine {
public:
    explicit AnalysisPeopleEngine(AnalysisEngine* engine) : m_engine(engine) {}
    // The connection has the engine as its context object, not this adapter, so it would outlive
    // the adapter if it were not cut here. Disconnecting a handle that was never connected does
    // nothing.
    ~AnalysisPeopleEngine() override { QObject::disconnect(m_keptAside); }

    // Turns a reply that expects a text error into one the engine can call: a value is moved
    // through as it is, an error is replaced by its description().
    template <class T> static AnalysisEngine::Reply<T> wrap(Reply<T> reply)
    {
        return [reply = std::move(reply)](std::expected<T, EngineError> result) {
            if (result)
                reply(std::move(*result));
            else
                reply(std::unexpected(result.error().description()));
        };
    }
    // Dereferencing an expected<void> gives no value to move, so the template cannot serve this
    // case. Overload resolution prefers this non-template version for Reply<void>, and {} stands
    // for success.
    static AnalysisEngine::Reply<void> wrap(Reply<void> reply)
    {
        return [reply = std::move(reply)](std::expected<void, EngineError> result) {
            if (result)
                reply({});
            else
                reply(std::unexpected(result.error().description()));
        };
    }

    void fetchPeople(Reply<std::vector<FacePerson>> reply) override
    {
        m_engine->fetchPeople(wrap(std::move(reply)));
    }
    void nameCluster(const QString& name, const QStringList& hashes, Reply<void> reply) override
    {
        m_engine->nameCluster(name, hashes, wrap(std::move(reply)));
    }
    void findSimilarFaces(const QString& name, Reply<QStringList> reply) override
    {
        m_engine->findSimilarFaces(name, wrap(std::move(reply)));
    }
    void setRepresentative(const QString& name, const QString& hash, Reply<void> reply) override
    {
        m_engine->setRepresentative(name, hash, wrap(std::move(reply)));
    }
    void setPhoto(const QString& name, const QString& path, Reply<std::optional<QString>> reply) override
    {
        m_engine->setPhoto(name, path, wrap(std::move(reply)));
    }
    void forgetPerson(const QString& name, Reply<void> reply) override
    {
        m_engine->forgetPerson(name, wrap(std::move(reply)));
    }
    void detectFaces(const QString& path, Reply<QStringList> reply) override
    {
        m_engine->detectFaces(path, wrap(std::move(reply)));
    }
    void onKeptAside(std::function<void(const QString& copy)> heard) override
    {
        // There is one listener at a time: the earlier one is cut before the new one is connected.
        // Passing an empty function therefore just ends the listening.
        QObject::disconnect(m_keptAside);
        if (m_engine && heard)
            m_keptAside = QObject::connect(m_engine, &AnalysisEngine::keptAside, m_engine, std::move(heard));
    }

private:
    QPointer<AnalysisEngine> m_engine;
    // Handle of the current listener, kept so that a later call or the destructor can cut exactly
    // that connection.
    QMetaObject::Connection m_keptAside;
};

// The engine's commands, each counted as busy work of the people model until its answer has been
// handled (an action that asks again from its answer stays busy throughout).
class CountedPeopleEngine : public PeopleEngine {
public:
    // The begin and end steps come in as functions because m_busy and its signal belong to the
    // store; setEngine builds them where it has access. Neither the engine nor the store is owned
    // here.
    CountedPeopleEngine(PeopleEngine* engine, FaceStore* store, std::function<void()> begin,
                        std::function<void()> end)
        : m_engine(engine), m_store(store), m_begin(std::move(begin)), m_end(std::move(end))
    {
    }

    void fetchPeople(Reply<std::vector<FacePerson>> reply) override
    {
        m_engine->fetchPeople(counted(std::move(reply)));
    }
    void nameCluster(const QString& name, const QStringList& hashes, Reply<void> reply) override
    {
        m_engine->nameCluster(name, hashes, counted(std::move(reply)));
    }
    void findSimilarFaces(const QString& name, Reply<QStringList> reply) override
    {
        m_engine->findSimilarFaces(name, counted(std::move(reply)));
    }
    void setRepresentative(const QString& name, const QString& hash, Reply<void> reply) override
    {
        m_engine->setRepresentative(name, hash, counted(std::move(reply)));
    }
    void setPhoto(const QString& name, const QString& path, Reply<std::optional<QString>> reply) override
    {
        m_engine->setPhoto(name, path, counted(std::move(reply)));
    }
    void forgetPerson(const QString& name, Reply<void> reply) override
    {
        m_engine->forgetPerson(name, counted(std::move(reply)));
    }
    void detectFaces(const QString& path, Reply<QStringList> reply) override
    {
        m_engine->detectFaces(path, counted(std::move(reply)));
    }
    void onKeptAside(std::function<void(const QString& copy)> heard) override
    {
        m_engine->onKeptAside(std::move(heard));
    }

private:
    // Raises the count at once, while the command's arguments are being built, and lowers it after
    // the reply has returned. If a reply starts another command, the count goes 1, 2, 1 and only
    // reaches 0 when that one is answered too. The whole expected is handed on untouched, so one
    // template serves void as well.
    template <class T> Reply<T> counted(Reply<T> reply)
    {
        m_begin();
        // The reply may destroy the store, and end() works on the store, so it is tested after the
        // reply. The closure copies m_end rather than using this object, which setEngine may
        // replace while a command is still out.
        QPointer<FaceStore> store(m_store);
        return [store, end = m_end, reply = std::move(reply)](std::expected<T, QString> answer) {
            reply(std::move(answer));
            if (store)
                end();
        };
    }

    PeopleEngine* m_engine;
    FaceStore* m_store;
    std::function<void()> m_begin, m_end;
};

const QString noBackEnd =
    QStringLiteral("Face recognition is not running: install the face recognition model in "
                   "Settings ▸ AI, or start the analysis engine.");
const QString noProfile = QStringLiteral("Open a profile first.");
// Answered when m_generation moved while the work ran. What was already written for the earlier
// profile stays; the later steps, such as library tags and the reload, are skipped.
const QString profileChangedText =
    QStringLiteral("The profile changed while this was being done, so nothing more was changed.");

// Compares case-folded names, so "anna" and "Anna" rank as equal; the stable sorts that use it
// then leave such names in the order they were read.
bool lessByName(const FacePerson& a, const FacePerson& b)
{
    return a.name.toCaseFolded() < b.name.toCaseFolded();
}

} // namespace

// The adapter class is local to this source, so this is how other code obtains one. The caller
// owns the adapter but the adapter does not own the engine.
std::unique_ptr<PeopleEngine> peopleEngineOf(AnalysisEngine* engine)
{
    return std::make_unique<AnalysisPeopleEngine>(engine);
}

// Reads the index and the people file at once, so the list is filled before the first reload. The
// choice of back end is stored as a function, not a value, because nativeRegistry() asks it again
// on each call.
FaceStore::FaceStore(const QString& root, const QString& profile, QObject* parent)
    : QObject(parent), m_root(root), m_profile(profile),
      m_usesBuiltIn([] { return AICapability::usesLocal(); })
{
    // One thread makes the registry jobs run one after another in the order they were started, so
    // two jobs never work on the registry at the same time.
    m_worker.setMaxThreadCount(1);
    // An idle thread is let go after 30000 ms, which is 30 seconds; the pool starts one again for
    // the next job.
    m_worker.setExpiryTimeout(30000);
    readIndex();
    m_people = loadPeopleFile(m_root, m_profile);
}

// Puts the counting wrapper around the given engine, so that commands sent through m_engine show
// up in m_busy. A null engine leaves m_engine null, and actions that need it then answer with an
// error text. The engine itself stays the caller's.
void FaceStore::setEngine(PeopleEngine* engine)
{
    m_countedEngine.reset();
    if (engine)
        m_countedEngine = std::make_unique<CountedPeopleEngine>(
            engine, this,
            [this] {
                ++m_busy;
                emit busyChanged();
            },
            [this] { endEngineCall(); });
    m_engine = m_countedEngine.get();
    if (engine) {
        // The engine keeps a damaged "faces.json" aside as the built-in registry does; the user
        // hears of it the same way.
        QPointer<FaceStore> self(this);
        engine->onKeptAside([self](const QString& copy) {
            if (!self)
                return;
            // The original path is found by cutting the copy's name at the last marker:
            // "faces.json.unreadable-1" has it at position 10, which leaves "faces.json". If the
            // marker is absent, the copy's own name is used for both.
            const qsizetype suffix = copy.lastIndexOf(QStringLiteral(".unreadable-"));
            self->sayNotices({keptAsideNotice(suffix > 0 ? copy.left(suffix) : copy, copy)});
        });
    }
}

// Counterpart of the increment in setEngine; CountedPeopleEngine calls it once an answer has been
// handled.
void FaceStore::endEngineCall()
{
    --m_busy;
    emit busyChanged();
}

// Registry jobs still queued or running are waited for before the members go. Their answers are
// posted to this object, and Qt discards posted calls together with their receiver.
FaceStore::~FaceStore()
{
    finishWork();
}

// Returns false if the time ran out with jobs unfinished. It covers the registry's worker only,
// not engine commands or reads started with runDiskWork, and it does not deliver results: those
// still need the event loop.
bool FaceStore::finishWork(int timeoutMs)
{
    return m_worker.waitForDone(timeoutMs);
}

// The library is optional. Without one, adding and renaming people are refused, removing a person
// leaves tags alone, and isFaceShown() treats every face as shown.
void FaceStore::setLibrary(Library* library)
{
    m_library = library;
    if (!library)
        return;
    // What may be shown changes with the hidden set and its lock.
    connect(library, &Library::hiddenChanged, this, &FaceStore::peopleChanged);
    connect(library->lock(), &HiddenLock::isUnlockedChanged, this, &FaceStore::peopleChanged);
}

// The index lies directly under the root and not under a profile, which is why openProfile() does
// not read it again.
QString FaceStore::indexFile() const
{
    return QDir(m_root).filePath(QStringLiteral("face_index.json"));
}

// Builds a registry of its own for one read, so it works whichever back end is in use, or none.
// This is also what reload() falls back on when the engine cannot deliver the people.
std::vector<FacePerson> FaceStore::loadPeopleFile(const QString& root, const QString& profile)
{
    if (profile.isEmpty())
        return {};
    const FaceRegistry registry(root, profile);
    std::vector<FacePerson> people;
    // Entries with an empty name or without any face are left out of the list.
    for (const auto& [name, hashes] : registry.loadPeople().people)
        if (!name.isEmpty() && !hashes.isEmpty())
            people.push_back(registry.personRecord(name, hashes));
    std::stable_sort(people.begin(), people.end(), lessByName);
    return people;
}

// Loads what can be understood and notes in m_indexDamaged whether something was lost. For {"a":
// ["x"], "b": 3} the entry "a" is kept, "b" is dropped and the flag is set, which makes
// saveIndex() preserve the file before writing over it.
void FaceStore::readIndex()
{
    m_faceVideos.clear();
    m_indexDamaged = false;
    const auto bytes = readFileBytes(indexFile());
    if (!bytes) {
        // A missing file is the normal start and means an empty index. Any other read problem
        // means there may be content that was not seen.
        m_indexDamaged = bytes.error() != ReadProblem::missing;
        return;
    }
    const auto json = parseJSON(*bytes);
    if (!json || !json->isObject()) {
        m_indexDamaged = true;
        return;
    }
    const QJsonObject object = json->toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        QSet<QString> paths;
        // An entry counts only as a whole: one element that is not a string drops all its paths.
        // For a value that is not an array, toArray() is empty and the loop does not run.
        bool good = it.value().isArray();
        for (const auto& v : it.value().toArray()) {
            good = good && v.isString();
            paths.insert(v.toString());
        }
        if (good)
            m_faceVideos[it.key()] = paths;
        else
            m_indexDamaged = true;
    }
}

void FaceStore::saveIndex()
{
    const QString path = indexFile();
    // Memory holds only the readable part of a damaged file, so writing now would destroy the
    // rest. A copy has to exist first.
    if (m_indexDamaged && QFileInfo::exists(path)) {
        const auto copy = keepUnreadableAside(path);
        // If no new copy can be made, an earlier one is enough to go on. Only when there is none
        // at all is the file left as it is; the new entries then live in memory alone and the next
        // save tries again.
        if (!copy && keptAsideCopies(path).isEmpty()) {
            emit notice(
                QStringLiteral("Face index"),
                QStringLiteral("%1 could not be read in full and could not be kept aside, so it was not "
                               "changed.")
                    .arg(path));
            return;
        }
        if (copy)
            emit notice(
                QStringLiteral("Face index"),
                QStringLiteral("%1 could not be read in full; a copy was kept as %2.").arg(path, *copy));
    }
    QJsonObject object;
    for (const auto& [key, paths] : m_faceVideos) {
        QStringList list(paths.begin(), paths.end());
        // A QSet has no fixed order; sorting gives the same file for the same content.
        list.sort();
        object.insert(key, QJsonArray::fromStringList(list));
    }
    // On failure m_indexDamaged keeps its value, so a damaged file that was not replaced is still
    // treated as damaged at the next save.
    if (const auto problem = writeJSONAtomically(path, object, false)) {
        emit notice(QStringLiteral("Face index"),
                    QStringLiteral("Could not save %1: %2").arg(path, *problem));
        return;
    }
    // The file now holds exactly what memory holds, so nothing unread is left in it to preserve.
    m_indexDamaged = false;
}

// The generation goes up first, so answers still on their way for the earlier profile can be told
// apart. Dropping m_registry does not disturb running jobs, which hold their own share of it. The
// new people are in place before profileChanged is emitted.
void FaceStore::openProfile(const QString& profile)
{
    ++m_generation;
    m_profile = profile;
    m_registry.reset();
    setPeople(loadPeopleFile(m_root, m_profile));
    emit profileChanged();
}

void FaceStore::setPeople(std::vector<FacePerson> people)
{
    m_people = std::move(people);
    emit peopleChanged();
}

void FaceStore::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void FaceStore::sayNotices(const QStringList& notices)
{
    for (const QString& text : notices)
        emit notice(QStringLiteral("People"), text);
}

// The keys of m_faceVideos may be face hashes as well as names: addPerson() passes a hash here,
// and isFaceShown() looks up by hash. Nothing is recorded without a profile or while the library
// has faces switched off.
void FaceStore::recordPeopleSeen(const QStringList& names, const QString& video)
{
    if (m_profile.isEmpty())
        return;
    if (m_library && !m_library->facesEnabled())
        return;
    if (names.isEmpty())
        return;
    // The paths form a set, so seeing the same video again adds nothing, though the file is still
    // rewritten.
    for (const QString& name : names)
        m_faceVideos[name].insert(video);
    saveIndex();
    emit faceVideosChanged();
}

// Decides the route of an action: null means that the engine has to be asked. The registry is
// created on first use and kept until openProfile() drops it.
FaceRegistry* FaceStore::nativeRegistry()
{
    if (m_profile.isEmpty() || !m_usesBuiltIn || !m_usesBuiltIn())
        return nullptr;
    if (!m_registry)
        m_registry = std::make_shared<FaceRegistry>(m_root, m_profile);
    return m_registry.get();
}

// Runs work on the worker thread and then on the store's own thread. nativeRegistry() must have
// returned non-null just before, because m_registry is used here without being created. Since work
// is off the store's thread, it should touch only the registry and its own captured values.
template <class T>
void FaceStore::runNative(std::function<T(FaceRegistry&)> work, std::function<void(T)> then)
{
    // The job holds its own share, so a profile switch in the meantime cannot destroy the registry
    // under it; the job finishes on the profile it was started for.
    std::shared_ptr<FaceRegistry> registry = m_registry;
    ++m_busy;
    emit busyChanged();
    QPointer<FaceStore> self(this);
    m_worker.start([registry, work = std::move(work), then = std::move(then), self]() mutable {
        // The result sits behind a shared pointer so that the queued lambda stays copyable and can
        // still move the value out to then, even though the lambda is not mutable.
        auto result = std::make_shared<T>(work(*registry));
        // Taken on the worker right after the work, before the next job can add notices of its
        // own.
        auto notices = registry->takeNotices();
        QMetaObject::invokeMethod(
            self.data(),
            [self, result, then = std::move(then), notices] {
                if (!self)
                    return;
                // The count falls and the notices are told before then runs, so the user hears of
                // a file kept aside ahead of the action's own outcome.
                --self->m_busy;
                emit self->busyChanged();
                self->sayNotices(notices);
                then(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

// Refreshes m_people from whichever back end is active. With the built-in registry, done is called
// before this function returns; with the engine, when its answer arrives. Without a profile or a
// back end the list stays as it is, but done is still called, since callers give their own answer
// from it.
void FaceStore::reload(std::function<void()> done)
{
    if (m_profile.isEmpty()) {
        if (done)
            done();
        return;
    }
    const quint64 generation = m_generation;
    if (FaceRegistry* registry = nativeRegistry()) {
        setLoading(true);
        std::vector<FacePerson> people;
        for (const auto& [name, hashes] : registry->loadPeople().people)
            people.push_back(registry->personRecord(name, hashes));
        std::stable_sort(people.begin(), people.end(), lessByName);
        setPeople(std::move(people));
        setLoading(false);
        if (done)
            done();
        return;
    }
    if (!m_engine) {
        if (done)
            done();
        return;
    }
    setLoading(true);
    QPointer<FaceStore> self(this);
    m_engine->fetchPeople([self, generation, done](std::expected<std::vector<FacePerson>, QString> reply) {
        if (!self)
            return;
        // After a profile switch openProfile() has already loaded the right list, so a late answer
        // must not replace it. If the engine failed, the people file is read instead. Loading ends
        // and done is called in either case.
        if (self->m_generation == generation)
            self->setPeople(reply ? std::move(*reply) : loadPeopleFile(self->m_root, self->m_profile));
        self->setLoading(false);
        if (done)
            done();
    });
}

// Finds the faces in a photo or video by one of three routes: a network file through the disk
// workers and then the registry, a local file in one registry job, or the engine. All three end in
// finish, which records where a video's faces came from.
void FaceStore::detectFaces(const QString& path, Done<std::expected<QStringList, QString>> done)
{
    if (m_profile.isEmpty())
        return done(std::unexpected(noProfile));
    // Whatever does not have a known image extension is treated as a video. The suffix is
    // lowercased first, so "a.JPG" is looked up as "jpg".
    const bool isVideo = !FaceRegistry::imageExtensions.contains(QFileInfo(path).suffix().toLower());
    QPointer<FaceStore> self(this);
    // Photos, failures and empty results leave the index alone. The generation is not compared,
    // because the index is shared by all profiles.
    auto finish = [self, path, isVideo, done](std::expected<QStringList, QString> result) {
        if (self && result && isVideo && !result->isEmpty()) {
            // The crops found in a video are known to come from it, so that they stay out of sight
            // while the video is hidden.
            for (const QString& hash : *result)
                self->m_faceVideos[hash].insert(path);
            self->saveIndex();
            emit self->faceVideosChanged();
        }
        done(std::move(result));
    };
    if (nativeRegistry() && networkVolumeOf(path)) {
        // A file on a share is read on the share's own workers, and only what was read reaches the
        // one worker of the people: a share that stops answering holds none of the faces found
        // in local videos.
        runDiskWork(DiskWork::frames, path, [self, path, finish] {
            // This flag is never set, so the read runs to its end; it is there because the call
            // takes one.
            const std::atomic_bool cancel = false;
            auto read = FaceRegistry::readForFaces(path, cancel);
            postToGui(self, [read = std::move(read), finish](FaceStore& store) mutable {
                if (!read)
                    return finish(std::unexpected(read.error().text()));
                // The profile or the back end may have changed during the read. Asking again
                // covers that, and it also creates the registry anew if openProfile() dropped it,
                // which runNative relies on.
                if (!store.nativeRegistry())
                    return finish(std::unexpected(noBackEnd));
                store.runNative<std::expected<QStringList, QString>>(
                    [read = std::move(*read)](FaceRegistry& registry) -> std::expected<QStringList, QString> {
                        const std::atomic_bool cancel = false;
                        auto found = registry.facesInRead(read, cancel);
                        if (!found)
                            return std::unexpected(found.error().text());
                        return *found;
                    },
                    finish);
            });
        });
        return;
    }
    if (nativeRegistry()) {
        runNative<std::expected<QStringList, QString>>(
            [path](FaceRegistry& registry) -> std::expected<QStringList, QString> {
                const std::atomic_bool cancel = false;
                auto found = registry.facesInFile(path, cancel);
                if (!found)
                    return std::unexpected(found.error().text());
                return *found;
            },
            finish);
        return;
    }
    if (!m_engine)
        return done(std::unexpected(noBackEnd));
    m_engine->detectFaces(path, finish);
}

void FaceStore::tagVideo(const QString& video, const QString& name)
{
    m_library->addTag(name, {video});
}

// Binds a face hash to a name, then optionally takes a picture from a photo, tags and records the
// video, and reloads. The binding is the step that counts: if it fails, nothing else is done.
void FaceStore::addPerson(const QString& name, const QString& face, const std::optional<QString>& video,
                          const std::optional<QString>& photo, Done<Outcome> done)
{
    if (m_profile.isEmpty())
        return done(noProfile);
    if (!m_library)
        return done(QStringLiteral("The library is not ready."));
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return done(QStringLiteral("Type a name."));
    if (face.isEmpty())
        return done(QStringLiteral("Choose a face."));
    if (trimmed.contains(QLatin1Char(',')))
        return done(QStringLiteral("A name cannot contain a comma — that would become two tags."));
    const quint64 generation = m_generation;
    // A separate picture is taken only from a file other than the video itself. With both set to
    // "a.mp4" this is false; with "b.jpg" as photo, or with a photo and no video, it is true.
    const bool picture = photo && (!video || *photo != *video);
    QPointer<FaceStore> self(this);
    // After the binding: the video is tagged and recorded, the people reloaded.
    auto finish = [self, generation, trimmed, face, video, done](std::optional<QString> pictureProblem) {
        if (!self)
            return;
        if (self->m_generation != generation)
            return done(profileChangedText);
        if (video) {
            self->recordPeopleSeen({face}, *video);
            self->tagVideo(*video, trimmed);
        }
        // A failed picture does not undo the person, so the text given here means "added, but
        // without the picture". It is passed on only after the list has been reloaded.
        self->reload([done, pictureProblem] {
            done(pictureProblem
                     ? std::optional<QString>(QStringLiteral("The person was added, but their picture "
                                                             "could not be taken from the photo: ") +
                                              *pictureProblem)
                     : std::nullopt);
        });
    };
    if (nativeRegistry()) {
        const QString photoPath = picture ? *photo : QString();
        // The first part of the pair is a failed binding, the second a failed picture after a good
        // binding. A photo without a face gives {nothing, "no face was found in it"}, and the
        // result handler then still tags the video.
        runNative<std::pair<Outcome, Outcome>>(
            [trimmed, face, photoPath](FaceRegistry& registry) -> std::pair<Outcome, Outcome> {
                auto bound = registry.bind(trimmed, {face});
                if (!bound)
                    return {bound.error().text(), std::nullopt};
                if (photoPath.isEmpty())
                    return {};
                const std::atomic_bool cancel = false;
                auto set = registry.setPhoto(trimmed, photoPath, cancel);
                if (!set)
                    return {std::nullopt, set.error().text()};
                if (!*set)
                    return {std::nullopt, QStringLiteral("no face was found in it")};
                return {};
            },
            [self, done, finish, trimmed](std::pair<Outcome, Outcome> result) {
                if (!self)
                    return;
                if (result.first)
                    return done(QStringLiteral("Could not add “%1”: %2").arg(trimmed, *result.first));
                finish(result.second);
            });
        return;
    }
    if (!m_engine)
        return done(noBackEnd);
    PeopleEngine* engine = m_engine;
    const QString photoPath = picture ? *photo : QString();
    engine->nameCluster(
        trimmed, {face},
        [self, engine, trimmed, photoPath, done, finish](std::expected<void, QString> bound) {
            if (!self)
                return;
            if (!bound)
                return done(QStringLiteral("Could not add “%1”: %2").arg(trimmed, bound.error()));
            if (photoPath.isEmpty())
                return finish(std::nullopt);
            // Sent only after the engine has confirmed the name, so a refused binding never leads
            // to a picture request.
            engine->setPhoto(
                trimmed, photoPath, [finish](std::expected<std::optional<QString>, QString> set) {
                    if (!set)
                        return finish(set.error());
                    finish(*set ? std::nullopt
                                : std::optional<QString>(QStringLiteral("no face was found in it")));
                });
        });
}

// Moves a person's faces to a new name and then renames the library tag. The registry does the
// first part in one call; the engine route builds it from naming, forgetting and, if needed,
// taking back.
void FaceStore::renamePerson(const QString& oldName, const QString& newName, Done<Outcome> done)
{
    if (m_profile.isEmpty())
        return done(noProfile);
    if (!m_library)
        return done(QStringLiteral("The library is not ready."));
    const QString from = trimmedName(oldName), to = trimmedName(newName);
    if (to.isEmpty())
        return done(QStringLiteral("Type a name."));
    // Matching names have to stop here: the engine route stores the faces under the new name and
    // then forgets the old one, which would remove the name just given.
    if (namesMatch(from, to))
        return done(QStringLiteral("That is already their name."));
    if (to.contains(QLatin1Char(',')))
        return done(QStringLiteral("A name cannot contain a comma — that would become two tags."));
    const quint64 generation = m_generation;
    QPointer<FaceStore> self(this);
    // Runs only once the faces carry the new name, so a refused rename leaves the tags untouched.
    auto finish = [self, generation, from, to, done]() {
        if (!self)
            return;
        if (self->m_generation != generation)
            return done(profileChangedText);
        if (self->m_library)
            self->m_library->renameTag(from, to);
        self->reload([done] { done(std::nullopt); });
    };
    if (nativeRegistry()) {
        runNative<std::expected<QString, RegistryError>>(
            [from, to](FaceRegistry& registry) { return registry.rename(from, to); },
            [self, from, done, finish](std::expected<QString, RegistryError> renamed) {
                if (!self)
                    return;
                if (!renamed)
                    return done(renamed.error().text());
                finish();
            });
        return;
    }
    if (!m_engine)
        return done(QStringLiteral("The face engine is not running."));
    // The engine interface has no rename command, so the person's faces are read from the stored
    // bindings and handed to it under the new name.
    const Bindings bindings = FaceRegistry(m_root, m_profile).loadPeople();
    const QStringList* hashes = bindings.find(from);
    if (!hashes || hashes->isEmpty())
        return done(QStringLiteral("No faces are stored for “%1”.").arg(from));
    // A rename never merges two people; it would also make undoing a half-done rename lose faces.
    if (bindings.find(to))
        return done(RegistryError{RegistryErrorKind::personExists, to}.text());
    const QString refused = QStringLiteral("Could not rename “%1” — the engine refused.").arg(from);
    PeopleEngine* engine = m_engine;
    // The new name is stored before the old one is forgotten, so the faces are never without a
    // name. For "Ann" with two faces becoming "Anna": both are stored as "Anna", then "Ann" is
    // forgotten; if that fails, "Anna" is forgotten again.
    engine->nameCluster(
        to, *hashes, [self, engine, from, to, refused, done, finish](std::expected<void, QString> named) {
            if (!self)
                return;
            if (!named)
                return done(refused);
            engine->forgetPerson(
                from, [self, engine, to, refused, done, finish](std::expected<void, QString> forgot) {
                    if (!self)
                        return;
                    if (forgot)
                        return finish();
                    // Two names must never share the faces: the new one is taken back.
                    engine->forgetPerson(to, [self, to, refused, done](std::expected<void, QString> undone) {
                        if (!self)
                            return;
                        if (undone) {
                            // The engine's people were changed and changed back, so the list is
                            // fetched again. The refusal is answered at once, without waiting for
                            // it.
                            self->reload();
                            return done(refused);
                        }
                        self->reload();
                        done(refused +
                             QStringLiteral(" Taking the new name “%1” back also failed (%2): remove “%1” in "
                                            "the People window.")
                                 .arg(to, undone.error()));
                    });
                });
        });
}

// Removes a person's faces and, if asked, the library tag of the same name. Unlike adding and
// renaming, this works without a library; then only the tag step is left out.
void FaceStore::forgetPerson(const QString& name, bool deleteTag, Done<Outcome> done)
{
    if (m_profile.isEmpty())
        return done(noProfile);
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return done(QStringLiteral("Type a name."));
    const quint64 generation = m_generation;
    QPointer<FaceStore> self(this);
    auto finish = [self, generation, trimmed, deleteTag, done](std::optional<QString> failure) {
        if (!self)
            return;
        // Looked at before the generation, so a failure is reported as such even if the profile
        // was changed meanwhile. Only success has further steps that a switch must stop.
        if (failure)
            return done(QStringLiteral("Could not remove “%1”: %2").arg(trimmed, *failure));
        if (self->m_generation != generation)
            return done(profileChangedText);
        if (deleteTag && self->m_library)
            self->m_library->deleteTag(trimmed);
        self->reload([done] { done(std::nullopt); });
    };
    if (nativeRegistry()) {
        runNative<Outcome>(
            [trimmed](FaceRegistry& registry) -> Outcome {
                auto forgot = registry.forget(trimmed);
                return forgot ? std::nullopt : Outcome(forgot.error().text());
            },
            finish);
        return;
    }
    if (!m_engine)
        return done(noBackEnd);
    m_engine->forgetPerson(trimmed, [finish](std::expected<void, QString> forgot) {
        finish(forgot ? std::nullopt : std::optional<QString>(forgot.error()));
    });
}

// Asks for more faces like those of a person. It changes nothing stored, so there is no reload.
void FaceStore::similarFaces(const QString& name, Done<std::expected<QStringList, QString>> done)
{
    if (m_profile.isEmpty())
        return done(std::unexpected(noProfile));
    QPointer<FaceStore> self(this);
    auto finish = [self, done](std::expected<QStringList, QString> result) {
        // Faces seen only in hidden videos are taken out while the library is locked, whichever
        // back end found them.
        if (self && result)
            result = self->shownFaces(*result);
        done(std::move(result));
    };
    if (nativeRegistry()) {
        runNative<std::expected<QStringList, QString>>(
            [name](FaceRegistry& registry) -> std::expected<QStringList, QString> {
                return registry.similarFaces(name).first;
            },
            finish);
        return;
    }
    if (!m_engine)
        return done(std::unexpected(noBackEnd));
    m_engine->findSimilarFaces(name, finish);
}

void FaceStore::setRepresentative(const QString& name, const QString& hash, Done<Outcome> done)
{
    if (m_profile.isEmpty())
        return done(noProfile);
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty() || hash.isEmpty())
        return done(QStringLiteral("Choose a person and a face."));
    const quint64 generation = m_generation;
    QPointer<FaceStore> self(this);
    // The list is reloaded because each FacePerson carries its representative, from which
    // peopleModel() makes the thumbnail address.
    auto finish = [self, generation, trimmed, done](std::optional<QString> failure) {
        if (!self)
            return;
        if (failure)
            return done(QStringLiteral("Could not change the picture of “%1”: %2").arg(trimmed, *failure));
        if (self->m_generation != generation)
            return done(profileChangedText);
        self->reload([done] { done(std::nullopt); });
    };
    if (nativeRegistry()) {
        runNative<Outcome>(
            [trimmed, hash](FaceRegistry& registry) -> Outcome {
                auto set = registry.setRepresentative(trimmed, hash);
                return set ? std::nullopt : Outcome(set.error().text());
            },
            finish);
        return;
    }
    if (!m_engine)
        return done(noBackEnd);
    m_engine->setRepresentative(trimmed, hash, [finish](std::expected<void, QString> set) {
        finish(set ? std::nullopt : std::optional<QString>(set.error()));
    });
}

// The value answered is true when no face was found in the photo, not when the picture was set.
// That case is not an error; errors travel in the unexpected part.
void FaceStore::setPhotoFromFile(const QString& name, const QString& path,
                                 Done<std::expected<bool, QString>> done)
{
    if (m_profile.isEmpty())
        return done(std::unexpected(noProfile));
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return done(std::unexpected(QStringLiteral("Choose a person.")));
    const quint64 generation = m_generation;
    QPointer<FaceStore> self(this);
    auto finish = [self, generation, done](std::expected<std::optional<QString>, QString> set) {
        if (!self)
            return;
        if (!set)
            return done(std::unexpected(set.error()));
        if (self->m_generation != generation)
            return done(std::unexpected(profileChangedText));
        // An empty optional gives done(true), one that holds a text gives done(false). The list is
        // reloaded in both cases.
        const bool noFace = !set->has_value();
        self->reload([done, noFace] { done(noFace); });
    };
    if (nativeRegistry()) {
        runNative<std::expected<std::optional<QString>, QString>>(
            [trimmed, path](FaceRegistry& registry) -> std::expected<std::optional<QString>, QString> {
                const std::atomic_bool cancel = false;
                auto set = registry.setPhoto(trimmed, path, cancel);
                if (!set)
                    return std::unexpected(set.error().text());
                return *set;
            },
            finish);
        return;
    }
    if (!m_engine)
        return done(std::unexpected(noBackEnd));
    m_engine->setPhoto(trimmed, path, finish);
}

// A face is held back only if the library is locked and all videos recorded for it are hidden.
// Seen in a hidden A and a visible B, it is shown; seen in A alone, it is not.
bool FaceStore::isFaceShown(const QString& hash) const
{
    if (!m_library || m_library->lock()->isUnlocked())
        return true;
    const auto at = m_faceVideos.find(hash);
    // A face with no recorded video, such as one found in a photo, has nothing that could hide it.
    if (at == m_faceVideos.end() || at->second.isEmpty())
        return true;
    const QSet<QString>& hidden = m_library->hidden();
    for (const QString& video : at->second)
        if (!hidden.contains(videoKey(video)))
            return true;
    return false;
}

QStringList FaceStore::shownFaces(const QStringList& hashes) const
{
    QStringList result;
    for (const QString& hash : hashes)
        if (isFaceShown(hash))
            result << hash;
    return result;
}

// Gives an empty address for an empty hash, for a face that may not be shown and for a thumbnail
// that is not on disk, so callers need only one test.
QUrl FaceStore::thumbnailUrl(const QString& hash) const
{
    if (hash.isEmpty() || !isFaceShown(hash))
        return {};
    const QString path = FaceRegistry::thumbnailPath(m_root, hash);
    return QFileInfo::exists(path) ? QUrl::fromLocalFile(path) : QUrl();
}

// People stay in the list even when their picture may not be shown; only the thumbnail turns
// empty. As that depends on the hidden set and the lock, setLibrary() ties both to peopleChanged.
QVariantList FaceStore::peopleModel() const
{
    QVariantList list;
    for (const FacePerson& person : m_people) {
        const QString representative = person.representative.value_or(QString());
        list << QVariantMap{{"name", person.name},
                            {"faces", qint64(person.faces)},
                            {"representative", representative},
                            {"thumbnail", thumbnailUrl(representative)}};
    }
    return list;
}

// Gives the names in the order of m_people, whatever is hidden.
QStringList FaceStore::names() const
{
    QStringList list;
    for (const FacePerson& person : m_people)
        list << person.name;
    return list;
}

} // namespace brc

#include "moc_FaceStore.cpp"
