#pragma once
// The built-in store behind face recognition. Face files are shared by every profile: for each
// face ever found, its vector (raw little-endian floats, as many as the installed embedder gives)
// and a JPEG thumbnail of its crop, named by the face's hash, under "faces/<2 chars>/" of the
// support folder. Each profile binds faces to people in "faces.json" in its bundle folder: an
// object from person name to face hashes, the first hash picturing the person.
//
// A registry is used by one thread at a time (the people model runs it on its own worker; the
// classifier keeps its own).

#include "analysis/EngineResult.h"
#include "people/FaceDetector.h"
#include "people/FaceEmbedder.h"
#include "suggestions/FrameSampler.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace brc {

enum class RegistryErrorKind {
    modelsMissing,   // which models are missing (missingFaceModelsText)
    noThumbnail,     // the face hash
    noSuchFile,      // the path
    notAnImage,      // the path
    unreadableImage, // the path
    noSuchPerson,    // the name
    personExists,    // the name
    noName,
    notSaved,  // the reason
    failed,    // a model's or the frame sampler's own text
    cancelled, // the work was stopped
};

// Which of the faces pack's two models are missing under the support folder `root`, as the user
// reads it ("the face models are not installed: …", naming each missing model and its folder);
// empty when both are installed.
QString missingFaceModelsText(const QString& root);

struct RegistryError {
    RegistryErrorKind kind = RegistryErrorKind::failed;
    QString detail;
    QString text() const;
};

// What a person's hashes and names are, as read from "faces.json".
struct Bindings {
    std::vector<std::pair<QString, QStringList>> people; // in the file's key order
    // The file could not be read in full (not JSON, not an object, or entries that are not lists
    // of hashes, which were skipped): the next save keeps the file aside first.
    bool damaged = false;
    const QStringList* find(const QString& name) const;
};

struct FoundFace {
    QString hash;
    std::vector<float> vector;
    double area = 0;
    double at = 0; // seconds into the video of the frame it was first found in
};

// A face found per hash, the largest kept.
struct FaceTableEntry {
    double area = 0;
    std::vector<float> vector;
};
using FaceTable = std::map<QString, FaceTableEntry>;
void keepLargestFace(const std::vector<FoundFace>& found, FaceTable& table);
// The pictures of the at most five largest groups of faces that are alike from `threshold` on.
QStringList clusterFaces(const FaceTable& table, double threshold);

// The first 32 hexadecimal digits of the SHA-256 digest of the bytes.
QString faceHash(const QByteArray& bytes);
// Trimmed of white space at both ends; two names match when equal ignoring letter case.
QString trimmedName(const QString& name);
bool namesMatch(const QString& a, const QString& b);
// What the user is told when a damaged "faces.json" at `path` was kept aside as `copy` before the
// people that could be read were saved.
QString keptAsideNotice(const QString& path, const QString& copy);

class FaceRegistry {
public:
    FaceRegistry(const QString& root, const QString& profile);
    ~FaceRegistry();

    const QString& root() const { return m_root; }
    const QString& profile() const { return m_profile; }

    static inline const QStringList imageExtensions{"jpg", "jpeg", "png", "bmp", "webp", "tiff"};
    static QString vectorPath(const QString& root, const QString& hash);
    static QString thumbnailPath(const QString& root, const QString& hash);
    static QStringList storedFaceHashes(const QString& root);

    // ---- face files
    void saveFace(const QString& hash, const std::vector<float>& vector, const QImage& crop);
    // The vector of the installed embedder's width; none when missing or of another length.
    std::optional<std::vector<float>> loadVector(const QString& hash) const;

    // ---- bindings
    QString bindingsPath() const;
    Bindings loadPeople() const;
    FacePerson personRecord(const QString& name, const QStringList& hashes) const;
    std::expected<int, RegistryError> bind(const QString& name, const QStringList& hashes);
    std::expected<QString, RegistryError> rename(const QString& oldName, const QString& newName);
    std::expected<int, RegistryError> forget(const QString& name);
    std::expected<QString, RegistryError> setRepresentative(const QString& name, const QString& hash);
    // What the user must hear of the last saves (a damaged file kept aside), emptied by the call.
    QStringList takeNotices();

    // ---- finding faces
    std::expected<void, RegistryError> loadModels();
    std::expected<std::vector<FoundFace>, RegistryError> facesInImage(const QImage& image,
                                                                      const std::atomic_bool& cancel);
    std::expected<std::vector<FoundFace>, RegistryError>
    facesInFrames(const std::vector<FrameSampler::SampledFrame>& frames,
                  const std::function<void(const QString&)>& progress, const std::atomic_bool& cancel);
    // At most five face hashes of a picture or a video, largest first.
    std::expected<QStringList, RegistryError> facesInFile(const QString& path,
                                                          const std::atomic_bool& cancel);
    // What facesInFile reads of a file before it looks for faces: the picture, or the video's
    // sampled frames. Touches no model and no other file, so it may run anywhere (on the workers
    // of the share the file lies on).
    struct FileRead {
        std::optional<QImage> picture;
        std::vector<FrameSampler::SampledFrame> frames;
    };
    static std::expected<FileRead, RegistryError> readForFaces(const QString& path,
                                                               const std::atomic_bool& cancel);
    // facesInFile's faces of what readForFaces read.
    std::expected<QStringList, RegistryError> facesInRead(const FileRead& read,
                                                          const std::atomic_bool& cancel);
    // The largest face of the picture becomes the person's picture; none when it has no face.
    std::expected<std::optional<QString>, RegistryError> setPhoto(const QString& name, const QString& path,
                                                                  const std::atomic_bool& cancel);

    // ---- matching
    // Stored faces most like the person's, best first (at most 48, the person's own left out),
    // and how many stored faces were scored.
    std::pair<QStringList, int> similarFaces(const QString& name) const;
    // Person → best cosine between the given vectors and the person's faces, for the people whose
    // best reaches the threshold.
    std::map<QString, double> matchPeople(const std::vector<std::vector<float>>& vectors,
                                          const Bindings& people) const;
    // Each person's stored face vectors, in the bindings' order, read once so that many faces
    // can be matched against them; a face whose vector cannot be read is left out.
    using PeopleVectors = std::vector<std::pair<QString, std::vector<std::vector<float>>>>;
    PeopleVectors peopleVectors(const Bindings& people) const;
    // As above, against vectors read once.
    std::map<QString, double> matchPeople(const std::vector<std::vector<float>>& vectors,
                                          const PeopleVectors& people) const;
    // The installed embedder's threshold (the pack's calibrated one), 0.65 when none is installed.
    double threshold() const;

    // At most this many faces are taken from a video, and frames examined per video.
    static constexpr int faceLimit = 48;
    static constexpr int frameLimit = 40;

private:
    std::expected<void, RegistryError> saveBindings(const Bindings& bindings);
    static std::expected<QImage, RegistryError> readImage(const QString& path);

    QString m_root;
    QString m_profile;
    std::optional<FaceSpace> m_space;
    std::unique_ptr<FaceDetector> m_detector;
    std::unique_ptr<FaceEmbedder> m_embedder;
    QStringList m_notices;
};

} // namespace brc
