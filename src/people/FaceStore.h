#pragma once
// The people model: the open profile's named people, the index of which videos each face and
// person was seen in ("face_index.json" in the support folder, shared by all profiles), and every
// people action (find faces in a file, add a person from a face, rename, forget, faces like a
// person, choose the picture). Actions go to the built-in face registry when the built-in engine
// is in use, else to the Python engine's face commands; a person's name is also a tag, kept in
// step on the open profile's library. Every action tells its caller how it ended: a failed change
// is never shown as done.
//
// Lives on the GUI thread. Built-in actions run on a worker of their own (one at a time) and post
// their outcome back; crops of hidden videos are left out of every list while the hidden list is
// locked.

#include "analysis/EngineResult.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>
#include <QVariantList>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace brc {

class AnalysisEngine;
class FaceRegistry;
class Library;

// The Python engine's face commands as the people model uses them; each answers once, on the
// GUI thread, with the reason on failure.
class PeopleEngine {
public:
    template <class T> using Reply = std::function<void(std::expected<T, QString>)>;
    virtual ~PeopleEngine() = default;
    virtual void fetchPeople(Reply<std::vector<FacePerson>> reply) = 0;
    virtual void nameCluster(const QString& name, const QStringList& hashes, Reply<void> reply) = 0;
    virtual void findSimilarFaces(const QString& name, Reply<QStringList> reply) = 0;
    virtual void setRepresentative(const QString& name, const QString& hash, Reply<void> reply) = 0;
    virtual void setPhoto(const QString& name, const QString& path, Reply<std::optional<QString>> reply) = 0;
    virtual void forgetPerson(const QString& name, Reply<void> reply) = 0;
    virtual void detectFaces(const QString& path, Reply<QStringList> reply) = 0;
    // `heard` is told of every damaged file the engine keeps aside while it answers (the copy's
    // path), on the GUI thread; until the engine is destroyed or another listener is set.
    virtual void onKeptAside(std::function<void(const QString& copy)> heard) { (void)heard; }
};
// The analysis engine's commands behind that interface.
std::unique_ptr<PeopleEngine> peopleEngineOf(AnalysisEngine* engine);

class FaceStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList people READ peopleModel NOTIFY peopleChanged)
    Q_PROPERTY(QStringList names READ names NOTIFY peopleChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool indexing READ indexing NOTIFY indexingChanged)
    Q_PROPERTY(QString indexProgress READ indexProgress NOTIFY indexingChanged)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY profileChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    template <class T> using Done = std::function<void(T)>;
    // Failure texts; none when the action was done.
    using Outcome = std::optional<QString>;

    FaceStore(const QString& root, const QString& profile, QObject* parent = nullptr);
    ~FaceStore() override;

    // Set once by the application wiring before the first action.
    void setEngine(PeopleEngine* engine);
    void setLibrary(Library* library);
    // Whether actions go to the built-in registry; default: the built-in engine is in use.
    void setUsesBuiltIn(std::function<bool()> usesBuiltIn) { m_usesBuiltIn = std::move(usesBuiltIn); }

    const std::vector<FacePerson>& people() const { return m_people; }
    QVariantList peopleModel() const;
    QStringList names() const;
    bool loading() const { return m_loading; }
    bool indexing() const { return false; }
    QString indexProgress() const { return {}; }
    bool hasProfile() const { return !m_profile.isEmpty(); }
    bool busy() const { return m_busy > 0; }
    const QString& profile() const { return m_profile; }
    const std::map<QString, QSet<QString>>& faceVideos() const { return m_faceVideos; }
    QString indexFile() const;

    // The profile's people as its "faces.json" lists them (entries without faces left out),
    // sorted by name ignoring letter case.
    static std::vector<FacePerson> loadPeopleFile(const QString& root, const QString& profile);

    void openProfile(const QString& profile);
    // The names of the people recognised in a video, or face hashes found in it.
    Q_INVOKABLE void recordPeopleSeen(const QStringList& names, const QString& video);
    Q_INVOKABLE void stopIndexing() {}
    // Waits for the face files being written, at most `timeoutMs` (no limit for a negative value);
    // false when some work was still running.
    bool finishWork(int timeoutMs = -1);
    void reload(std::function<void()> done = {});
    Q_INVOKABLE void reloadPeople() { reload(); }

    // Faces of a picture or a video (at most five hashes, largest first), or why none could be
    // looked for.
    void detectFaces(const QString& path, Done<std::expected<QStringList, QString>> done);
    void addPerson(const QString& name, const QString& face, const std::optional<QString>& video,
                   const std::optional<QString>& photo, Done<Outcome> done);
    void renamePerson(const QString& oldName, const QString& newName, Done<Outcome> done);
    void forgetPerson(const QString& name, bool deleteTag, Done<Outcome> done);
    void similarFaces(const QString& name, Done<std::expected<QStringList, QString>> done);
    void setRepresentative(const QString& name, const QString& hash, Done<Outcome> done);
    // True when the picture holds no face (nothing changed), false when it became the person's
    // picture.
    void setPhotoFromFile(const QString& name, const QString& path, Done<std::expected<bool, QString>> done);

    // The thumbnail of a face, or the empty URL when it has none or belongs to hidden videos
    // while the hidden list is locked.
    Q_INVOKABLE QUrl thumbnailUrl(const QString& hash) const;
    // Whether a face may be shown: not only seen in hidden videos, or the hidden list is open.
    Q_INVOKABLE bool isFaceShown(const QString& hash) const;
    QStringList shownFaces(const QStringList& hashes) const;

signals:
    void peopleChanged();
    void loadingChanged();
    void indexingChanged();
    void profileChanged();
    void busyChanged();
    void faceVideosChanged();
    // Something the user must hear that no caller waits for (a damaged file kept aside, a save
    // that failed).
    void notice(const QString& title, const QString& detail);

private:
    FaceRegistry* nativeRegistry();
    template <class T> void runNative(std::function<T(FaceRegistry&)> work, std::function<void(T)> then);
    void saveIndex();
    void readIndex();
    void setPeople(std::vector<FacePerson> people);
    void setLoading(bool loading);
    void tagVideo(const QString& video, const QString& name);
    void sayNotices(const QStringList& notices);
    void endEngineCall();

    QString m_root;
    QString m_profile;
    quint64 m_generation = 0;         // raised on every profile change
    PeopleEngine* m_engine = nullptr; // the engine given, counted as busy while it answers
    std::unique_ptr<PeopleEngine> m_countedEngine;
    QPointer<Library> m_library;
    std::function<bool()> m_usesBuiltIn;
    std::shared_ptr<FaceRegistry> m_registry;
    QThreadPool m_worker;
    std::vector<FacePerson> m_people;
    std::map<QString, QSet<QString>> m_faceVideos;
    bool m_indexDamaged = false;
    bool m_loading = false;
    int m_busy = 0;
};

} // namespace brc
