#pragma once
// The people of the run: the one people model (FaceStore), following the open profile and
// speaking to the analysis engine's face commands on the Python route. A damaged people file kept
// aside or a save that failed reaches the user through the function the program hands in.
// Lives on the GUI thread.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

Q_MOC_INCLUDE("people/FaceStore.h")

namespace brc {

class AnalysisEngine;
class FaceStore;
class Library;
class PeopleEngine;

class PeopleController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(brc::FaceStore* faceStore READ faceStore NOTIFY faceStoreChanged)

public:
    // Where the people model's notices go.
    using NoticeSink = std::function<void(const QString& title, const QString& detail)>;

    explicit PeopleController(NoticeSink tellNotice, QObject* parent = nullptr);
    ~PeopleController() override;

    // Makes the people model once, on the library's support folder and open profile; later calls
    // change nothing.
    void attachLibrary(Library& library);
    // The analysis engine whose face commands serve the Python route; taken once, after the
    // library.
    void attachEngine(AnalysisEngine* engine);
    // The people model; none before the library is attached.
    FaceStore* faceStore() const { return m_faceStore; }
    // Notes the people (or the faces) seen in a video; nothing before the library is attached.
    void notePeopleSeen(const QStringList& names, const QString& video);

signals:
    void faceStoreChanged();

private:
    NoticeSink m_tellNotice;
    Library* m_library = nullptr;
    FaceStore* m_faceStore = nullptr; // a child, made with the library
    std::unique_ptr<PeopleEngine> m_peopleEngine;
};

} // namespace brc
