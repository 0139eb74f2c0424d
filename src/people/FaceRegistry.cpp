/*
 * Turns pictures and sampled video frames into stored faces, and keeps the named groups of those
 * faces for one profile. An image is scaled, searched by the detector, cropped per face and
 * embedded; the vector and thumbnail then go to disk under the crop's hash. That hash is the only
 * link between the shared face files and a profile's "faces.json". Changes to people load that
 * whole file, edit it in memory and write it back through saveBindings, which first protects a
 * damaged file. Finding faces needs both models, loaded on first use, while matching and
 * similarity work from stored vectors alone.
 */
#include "people/FaceRegistry.h"

#include "library/JsonFile.h"
#include "library/ProfileBundle.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <cmath>

namespace brc {

// With both models absent the two parts are joined by " and " and the verb becomes "are missing";
// with one absent it is "is missing".
QString missingFaceModelsText(const QString& root)
{
    QStringList missing;
    if (!FaceDetector::isInstalled(root))
        missing << QStringLiteral("the BlazeFace face detector (") +
                       QDir(root).filePath(facepaths::detector) + QLatin1Char(')');
    if (!FaceEmbedder::isInstalled(root))
        missing << QStringLiteral("the FaceRes face recogniser (") +
                       QDir(root).filePath(facepaths::embedder) + QLatin1Char(')');
    if (missing.isEmpty())
        return {};
    return QStringLiteral("the face models are not installed: ") + missing.join(QStringLiteral(" and ")) +
           (missing.size() == 1 ? QStringLiteral(" is missing") : QStringLiteral(" are missing"));
}

// How `detail` is used depends on the kind: modelsMissing and failed already carry a finished
// text, most others carry a path, name or hash to put in a sentence, and noName and cancelled
// ignore it.
QString RegistryError::text() const
{
    switch (kind) {
    case RegistryErrorKind::modelsMissing:
        return detail;
    case RegistryErrorKind::noThumbnail:
        return QStringLiteral("face %1 has no thumbnail on disk").arg(detail);
    case RegistryErrorKind::noSuchFile:
        return QStringLiteral("there is no file at %1").arg(detail);
    case RegistryErrorKind::notAnImage:
        return detail + QStringLiteral(" is not an image");
    case RegistryErrorKind::unreadableImage:
        return QStringLiteral("could not read the image at %1").arg(detail);
    case RegistryErrorKind::noSuchPerson:
        return QStringLiteral("there is no person named “%1” to rename").arg(detail);
    case RegistryErrorKind::personExists:
        return QStringLiteral(
                   "there is already a person named “%1” — removing or merging them is a deliberate "
                   "act, not a side effect of a rename")
            .arg(detail);
    case RegistryErrorKind::noName:
        return QStringLiteral("a person needs a name, and a binding needs at least one face");
    case RegistryErrorKind::notSaved:
        return QStringLiteral("the people could not be saved: %1").arg(detail);
    case RegistryErrorKind::failed:
        return detail;
    case RegistryErrorKind::cancelled:
        return QStringLiteral("stopped");
    }
    // Reached only by a value outside the enumerators, as the listed kinds all return above.
    return detail;
}

// The first matching entry wins. The pointer leads into `people`, so it holds only until that
// vector is changed or destroyed.
const QStringList* Bindings::find(const QString& name) const
{
    for (const auto& [key, hashes] : people)
        if (namesMatch(key, name))
            return &hashes;
    return nullptr;
}

QString faceHash(const QByteArray& bytes)
{
    // The digest is cut to 16 bytes before the conversion, and two digits per byte make the 32
    // characters.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).left(16).toHex());
}

QString trimmedName(const QString& name)
{
    return name.trimmed();
}

// " Anna" and "ANNA" match. Lookups by name go through here, so a key keeps the spelling it was
// stored with.
bool namesMatch(const QString& a, const QString& b)
{
    return trimmedName(a).toCaseFolded() == trimmedName(b).toCaseFolded();
}

void keepLargestFace(const std::vector<FoundFace>& found, FaceTable& table)
{
    for (const FoundFace& face : found) {
        const auto at = table.find(face.hash);
        // On equal areas the entry already in the table stays, so the result depends on the order
        // of finding only for ties.
        if (at != table.end() && at->second.area >= face.area)
            continue;
        table[face.hash] = FaceTableEntry{face.area, face.vector};
    }
}

namespace {

// For unit-length vectors this is their cosine. Vectors of different lengths, or empty ones, score
// 0 rather than being compared in part.
double dot(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t j = 0; j < a.size(); ++j)
        sum += double(a[j]) * double(b[j]);
    return sum;
}

} // namespace

QStringList clusterFaces(const FaceTable& table, double threshold)
{
    struct Entry {
        QString hash;
        double area;
        const std::vector<float>* vector;
    };
    // Entries point at the vectors inside `table` instead of copying them, so the table must stay
    // unchanged until the grouping is done.
    std::vector<Entry> entries;
    for (const auto& [hash, entry] : table)
        entries.push_back({hash, entry.area, &entry.vector});
    // The map yields faces in hash order and the sort is stable, so equal areas stay in hash order
    // and the same table gives the same groups.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.area > b.area; });
    struct Cluster {
        std::vector<float> centroid;
        int count = 0;
        QString representative;
        double area = 0;
    };
    std::vector<Cluster> clusters;
    for (const Entry& e : entries) {
        int best = -1;
        double bestScore = 0;
        for (size_t i = 0; i < clusters.size(); ++i) {
            const double s = dot(clusters[i].centroid, *e.vector);
            // `best < 0` lets the first passing group in whatever its score, as `bestScore` means
            // nothing until a group has been chosen.
            if (s >= threshold && (best < 0 || s > bestScore)) {
                best = int(i);
                bestScore = s;
            }
        }
        if (best < 0) {
            clusters.push_back({*e.vector, 1, e.hash, e.area});
            continue;
        }
        Cluster& c = clusters[size_t(best)];
        const size_t n = std::min(c.centroid.size(), e.vector->size());
        // Running mean: a value of 0.6 over 2 faces joined by 0.9 becomes (0.6 × 2 + 0.9) / 3 =
        // 0.7. The mean is not scaled back to unit length, so for unit vectors a later score is
        // the average cosine with the group's members. The count must be raised after this loop,
        // not before.
        for (size_t j = 0; j < n; ++j)
            c.centroid[j] = (c.centroid[j] * float(c.count) + (*e.vector)[j]) / float(c.count + 1);
        ++c.count;
        if (e.area > c.area) {
            c.representative = e.hash;
            c.area = e.area;
        }
    }
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const Cluster& a, const Cluster& b) { return a.area > b.area; });
    QStringList result;
    for (size_t i = 0; i < clusters.size() && i < 5; ++i)
        result << clusters[i].representative;
    return result;
}

// Only the descriptor is read here; the models wait for loadModels. Without an installed embedder
// `m_space` stays empty, and loadVector then finds nothing.
FaceRegistry::FaceRegistry(const QString& root, const QString& profile)
    : m_root(root), m_profile(profile), m_space(FaceSpace::installed(root))
{
}

FaceRegistry::~FaceRegistry() = default;

// The first two characters of the hash pick the folder: "ab12…" lies at "faces/ab/ab12….f32".
QString FaceRegistry::vectorPath(const QString& root, const QString& hash)
{
    return QDir(root).filePath(QStringLiteral("faces/%1/%2.f32").arg(hash.left(2), hash));
}

QString FaceRegistry::thumbnailPath(const QString& root, const QString& hash)
{
    return QDir(root).filePath(QStringLiteral("faces/%1/%2.jpg").arg(hash.left(2), hash));
}

// Found by vector file, so a thumbnail alone does not count as a stored face. Both levels are
// listed by name, which gives a repeatable order; without a "faces" folder the list is empty.
QStringList FaceRegistry::storedFaceHashes(const QString& root)
{
    QStringList result;
    const QDir faces(QDir(root).filePath(QStringLiteral("faces")));
    for (const QString& folder : faces.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        for (const QString& file : QDir(faces.filePath(folder)).entryList({"*.f32"}, QDir::Files, QDir::Name))
            result << file.chopped(4);
    return result;
}

// Values are written as little-endian floats whatever the machine, four bytes each, so 1024
// numbers make 4096 bytes. loadVector relies on exactly this layout.
void FaceRegistry::saveFace(const QString& hash, const std::vector<float>& vector, const QImage& crop)
{
    QByteArray bytes(qsizetype(vector.size() * 4), '\0');
    for (size_t i = 0; i < vector.size(); ++i)
        qToLittleEndian(vector[i], bytes.data() + i * 4);
    writeFileAtomically(vectorPath(m_root, hash), bytes);
    // The JPEG is encoded in memory first, so a failed encoding writes no thumbnail and leaves an
    // existing one alone.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (crop.save(&buffer, "JPEG", 82))
        writeFileAtomically(thumbnailPath(m_root, hash), jpeg);
}

std::optional<std::vector<float>> FaceRegistry::loadVector(const QString& hash) const
{
    if (hash.isEmpty() || !m_space)
        return std::nullopt;
    const auto bytes = readFileBytes(vectorPath(m_root, hash));
    // The file has no header, so its size is the only sign of which embedder wrote it: for a
    // dimension of 1024 it must be exactly 4096 bytes.
    if (!bytes || bytes->size() != qsizetype(m_space->dimension) * 4)
        return std::nullopt;
    std::vector<float> values(size_t(m_space->dimension));
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = qFromLittleEndian<float>(bytes->constData() + i * 4);
        // One infinite or NaN value discards the whole vector, as it would carry through the dot
        // products and make the scores and their sorting meaningless.
        if (!std::isfinite(values[i]))
            return std::nullopt;
    }
    return values;
}

QString FaceRegistry::bindingsPath() const
{
    return QDir(ProfileBundle::bundlePath(m_profile, m_root)).filePath(QStringLiteral("faces.json"));
}

// Reads as much as it can and never fails outright: what cannot be used is left out and marked by
// `damaged`, which callers must pass on unchanged to saveBindings.
Bindings FaceRegistry::loadPeople() const
{
    Bindings result;
    const auto bytes = readFileBytes(bindingsPath());
    if (!bytes) {
        // A missing file is the normal state before anyone is bound. Other read problems count as
        // damage, so that a save does not simply replace a file that may still hold people.
        result.damaged = bytes.error() != ReadProblem::missing;
        return result;
    }
    const auto json = parseJSON(*bytes);
    if (!json || !json->isObject()) {
        result.damaged = true;
        return result;
    }
    const QJsonObject object = json->toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isArray()) {
            result.damaged = true;
            continue;
        }
        QStringList hashes;
        bool good = true;
        for (const auto& v : it.value().toArray()) {
            good = good && v.isString();
            hashes << v.toString();
        }
        // One entry that is not a string drops this person's whole list, but the people after it
        // are still read.
        if (!good) {
            result.damaged = true;
            continue;
        }
        result.people.emplace_back(it.key(), hashes);
    }
    return result;
}

// The picture is the first hash whose thumbnail exists. If none has one, the first hash stands in;
// only an empty list leaves the person without a representative.
FacePerson FaceRegistry::personRecord(const QString& name, const QStringList& hashes) const
{
    FacePerson person{name, hashes.size(), std::nullopt};
    for (const QString& hash : hashes)
        if (!hash.isEmpty() && QFileInfo::exists(thumbnailPath(m_root, hash))) {
            person.representative = hash;
            break;
        }
    if (!person.representative && !hashes.isEmpty())
        person.representative = hashes.first();
    return person;
}

QString keptAsideNotice(const QString& path, const QString& copy)
{
    return QStringLiteral("%1 could not be read in full; a copy was kept as %2 and the people that could be "
                          "read were saved")
        .arg(path, copy);
}

// Writes the whole set of people, replacing what the file held, so `bindings` must come from
// loadPeople and not be a partial list.
std::expected<void, RegistryError> FaceRegistry::saveBindings(const Bindings& bindings)
{
    const QString path = bindingsPath();
    if (bindings.damaged && QFileInfo::exists(path)) {
        const auto copy = keepUnreadableAside(path);
        // An overwrite needs some copy to exist: a new one, or one kept earlier. With neither, the
        // save is refused and the file stays as it is. A notice is added only for a new copy.
        if (!copy && keptAsideCopies(path).isEmpty())
            return std::unexpected(
                RegistryError{RegistryErrorKind::notSaved,
                              QStringLiteral("%1 could not be read in full and could not be kept "
                                             "aside, so it was left as it is")
                                  .arg(path)});
        if (copy)
            m_notices << keptAsideNotice(path, *copy);
    }
    // QJsonObject orders its keys itself, so the position of a person in the vector is not kept.
    // The order of the hashes is, and it matters because the first one pictures the person.
    QJsonObject object;
    for (const auto& [name, hashes] : bindings.people)
        object.insert(name, QJsonArray::fromStringList(hashes));
    // The writer returns a problem text on failure and nothing on success, so a value here means
    // the save failed.
    if (const auto problem = writeJSONAtomically(path, object, false))
        return std::unexpected(RegistryError{RegistryErrorKind::notSaved, *problem});
    return {};
}

QStringList FaceRegistry::takeNotices()
{
    return std::exchange(m_notices, {});
}

// Returns how many hashes were new: binding b, c, c to a person holding a, b adds one. New hashes
// go to the end, so the person's picture stays the same.
std::expected<int, RegistryError> FaceRegistry::bind(const QString& name, const QStringList& hashes)
{
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty() || hashes.isEmpty())
        return std::unexpected(RegistryError{RegistryErrorKind::noName, {}});
    // Loaded afresh for this change, because the save rewrites the whole file and an older copy
    // would drop people written in the meantime by another registry.
    Bindings bindings = loadPeople();
    QStringList* list = nullptr;
    for (auto& [key, value] : bindings.people)
        if (namesMatch(key, trimmed)) {
            list = &value;
            break;
        }
    if (!list) {
        bindings.people.emplace_back(trimmed, QStringList{});
        // The pointer is taken after the insertion, as growing the vector may move its elements.
        list = &bindings.people.back().second;
    }
    int added = 0;
    for (const QString& hash : hashes)
        if (!hash.isEmpty() && !list->contains(hash)) {
            *list << hash;
            ++added;
        }
    if (auto saved = saveBindings(bindings); !saved)
        return std::unexpected(saved.error());
    return added;
}

std::expected<QString, RegistryError> FaceRegistry::rename(const QString& oldName, const QString& newName)
{
    const QString from = trimmedName(oldName), to = trimmedName(newName);
    // Blank names, and two names that match each other, are turned down before the file is read.
    if (from.isEmpty() || to.isEmpty() || namesMatch(from, to))
        return std::unexpected(RegistryError{RegistryErrorKind::noName, {}});
    Bindings bindings = loadPeople();
    auto at = std::find_if(bindings.people.begin(), bindings.people.end(),
                           [&](const auto& p) { return namesMatch(p.first, from); });
    if (at == bindings.people.end())
        return std::unexpected(RegistryError{RegistryErrorKind::noSuchPerson, from});
    // `from` and `to` are known not to match, so a hit here is another person, whose faces must
    // not be mixed with these.
    if (bindings.find(to))
        return std::unexpected(RegistryError{RegistryErrorKind::personExists, to});
    at->first = to;
    if (auto saved = saveBindings(bindings); !saved)
        return std::unexpected(saved.error());
    return to;
}

// Removes all keys that match, such as "Ann" and "ann" side by side, and returns the number of
// hashes they held. Vectors and thumbnails stay on disk, as other profiles share them.
std::expected<int, RegistryError> FaceRegistry::forget(const QString& name)
{
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return std::unexpected(RegistryError{RegistryErrorKind::noName, {}});
    Bindings bindings = loadPeople();
    int removed = 0, keys = 0;
    std::erase_if(bindings.people, [&](const auto& p) {
        if (!namesMatch(p.first, trimmed))
            return false;
        removed += int(p.second.size());
        ++keys;
        return true;
    });
    // Keys are counted apart from hashes because a person with an empty list removes 0 hashes and
    // still has to be saved away. With no match the file is not written.
    if (keys == 0)
        return 0;
    if (auto saved = saveBindings(bindings); !saved)
        return std::unexpected(saved.error());
    return removed;
}

// The picture is simply the first hash, so choosing c in a, b, c gives c, a, b. A hash the person
// lacks is added, and an unknown person is created.
std::expected<QString, RegistryError> FaceRegistry::setRepresentative(const QString& name,
                                                                      const QString& hash)
{
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty() || hash.isEmpty())
        return std::unexpected(RegistryError{RegistryErrorKind::noName, {}});
    if (!QFileInfo::exists(thumbnailPath(m_root, hash)))
        return std::unexpected(RegistryError{RegistryErrorKind::noThumbnail, hash});
    Bindings bindings = loadPeople();
    QStringList* list = nullptr;
    for (auto& [key, value] : bindings.people)
        if (namesMatch(key, trimmed)) {
            list = &value;
            break;
        }
    if (!list) {
        bindings.people.emplace_back(trimmed, QStringList{});
        list = &bindings.people.back().second;
    }
    list->removeOne(hash);
    list->prepend(hash);
    if (auto saved = saveBindings(bindings); !saved)
        return std::unexpected(saved.error());
    return hash;
}

// Does nothing once both models are held, so the methods that find faces can call it freely.
std::expected<void, RegistryError> FaceRegistry::loadModels()
{
    if (m_detector && m_embedder)
        return {};
    if (!FaceDetector::isInstalled(m_root) || !FaceEmbedder::isInstalled(m_root))
        return std::unexpected(
            RegistryError{RegistryErrorKind::modelsMissing, missingFaceModelsText(m_root)});
    auto detector = FaceDetector::load(m_root);
    if (!detector)
        return std::unexpected(RegistryError{RegistryErrorKind::failed, detector.error().text()});
    auto embedder = FaceEmbedder::load(m_root);
    if (!embedder)
        return std::unexpected(RegistryError{RegistryErrorKind::failed, embedder.error().text()});
    // The members are set only after both loads succeed, so a failure leaves no half-loaded pair
    // behind.
    m_detector = std::move(*detector);
    m_embedder = std::move(*embedder);
    // Takes the space from the loaded model, so that loadVector and threshold agree with it even
    // if the pack was installed after this registry was made.
    m_space = m_embedder->space();
    return {};
}

// Stores the faces it finds at once, bound to a person or not, which is what gives similarFaces
// something to search. Faces saved before a cancellation or an error stay on disk.
std::expected<std::vector<FoundFace>, RegistryError>
FaceRegistry::facesInImage(const QImage& source, const std::atomic_bool& cancel)
{
    if (auto models = loadModels(); !models)
        return std::unexpected(models.error());
    // Detection and cropping must use this same scaled image, as the landmarks are positions in
    // it.
    const QImage image = limitedForFaces(source);
    auto detected = m_detector->detect(image);
    if (!detected)
        return std::unexpected(RegistryError{RegistryErrorKind::failed, detected.error()});
    std::vector<FoundFace> result;
    for (const DetectedFace& face : *detected) {
        if (cancel)
            return std::unexpected(RegistryError{RegistryErrorKind::cancelled, {}});
        auto crop = alignFace(image, face.landmarks, m_embedder->space().side);
        if (!crop)
            continue;
        auto vectors = m_embedder->embed({crop->image});
        if (!vectors)
            return std::unexpected(RegistryError{RegistryErrorKind::failed, vectors.error()});
        std::vector<float> vector = unitLength(std::move(vectors->front()));
        // A vector of another width is not stored, as loadVector would refuse to read it back.
        if (int(vector.size()) != m_embedder->space().dimension)
            continue;
        // The hash covers the crop's pixel bytes, not the JPEG, so an identical crop found again
        // maps to the same files instead of adding new ones.
        const QString hash = faceHash(crop->bgr);
        saveFace(hash, vector, crop->image);
        result.push_back(FoundFace{hash, std::move(vector), face.width * face.height});
    }
    return result;
}

namespace {

// Rounding up keeps the examined frames within frameLimit: 100 frames give 100 / 40 = 2.5, so a
// step of 3 and 34 frames. The lower bound of 1 keeps the step from being 0 when there are no
// frames.
int examinedStep(size_t count)
{
    return std::max(1, int(std::ceil(double(count) / double(FaceRegistry::frameLimit))));
}

} // namespace

// Keeps the first sighting of a hash together with its time, unlike facesInRead, which keeps the
// largest and groups them.
std::expected<std::vector<FoundFace>, RegistryError>
FaceRegistry::facesInFrames(const std::vector<FrameSampler::SampledFrame>& frames,
                            const std::function<void(const QString&)>& progress,
                            const std::atomic_bool& cancel)
{
    std::vector<FoundFace> result;
    if (frames.empty())
        return result;
    const size_t step = size_t(examinedStep(frames.size()));
    QSet<QString> seen;
    for (size_t k = 0; k < frames.size(); k += step) {
        if (cancel)
            return std::unexpected(RegistryError{RegistryErrorKind::cancelled, {}});
        // The number is the frame's place among all frames, not among the examined ones, so with a
        // step of 3 it runs 1, 4, 7.
        if (progress)
            progress(QStringLiteral("%1/%2").arg(k + 1).arg(frames.size()));
        auto found = facesInImage(frames[k].image, cancel);
        if (!found)
            return std::unexpected(found.error());
        for (FoundFace& face : *found)
            if (!seen.contains(face.hash)) {
                seen.insert(face.hash);
                face.at = frames[k].time;
                result.push_back(std::move(face));
            }
        // Tested between frames, so the faces of the frame that reaches the limit are all kept.
        if (result.size() >= size_t(faceLimit))
            break;
    }
    return result;
}

std::expected<QImage, RegistryError> FaceRegistry::readImage(const QString& path)
{
    QImageReader reader(path);
    // Applies the orientation stored in the file, so that a photo taken sideways reaches the
    // detector upright. Reader settings must come before read().
    reader.setAutoTransform(true);
    // Decoding stops at a size that a camera photo never needs; limitedForFaces scales further.
    reader.setAllocationLimit(1024);
    QImage image = reader.read();
    if (image.isNull())
        return std::unexpected(RegistryError{RegistryErrorKind::unreadableImage, path});
    return image;
}

std::expected<QStringList, RegistryError> FaceRegistry::facesInFile(const QString& path,
                                                                    const std::atomic_bool& cancel)
{
    // A video's frames are not read for models that are not there.
    const QFileInfo file(path);
    // A path that is no file passes through, so that readForFaces can report it as noSuchFile. A
    // picture is read first and meets the models later, in facesInImage.
    if (file.isFile() && !imageExtensions.contains(file.suffix().toLower()))
        if (auto models = loadModels(); !models)
            return std::unexpected(models.error());
    auto read = readForFaces(path, cancel);
    if (!read)
        return std::unexpected(read.error());
    return facesInRead(*read, cancel);
}

std::expected<FaceRegistry::FileRead, RegistryError>
FaceRegistry::readForFaces(const QString& path, const std::atomic_bool& cancel)
{
    if (!QFileInfo(path).isFile())
        return std::unexpected(RegistryError{RegistryErrorKind::noSuchFile, path});
    FileRead read;
    // The suffix alone decides, in any letter case: "A.JPG" is read as a picture, and a file with
    // a suffix not in the list goes to the frame sampler.
    if (imageExtensions.contains(QFileInfo(path).suffix().toLower())) {
        auto image = readImage(path);
        if (!image)
            return std::unexpected(image.error());
        read.picture = std::move(*image);
        return read;
    }
    auto frames = FrameSampler::sampleFrames(path, std::nullopt, 250, cancel);
    // A stop keeps its own kind, so that callers can tell it from a sampler failure.
    if (!frames)
        return std::unexpected(frames.error().kind == FrameSampler::SamplerErrorKind::cancelled
                                   ? RegistryError{RegistryErrorKind::cancelled, {}}
                                   : RegistryError{RegistryErrorKind::failed, frames.error().text()});
    read.frames = std::move(*frames);
    return read;
}

std::expected<QStringList, RegistryError> FaceRegistry::facesInRead(const FileRead& read,
                                                                    const std::atomic_bool& cancel)
{
    FaceTable table;
    if (read.picture) {
        auto found = facesInImage(*read.picture, cancel);
        if (!found)
            return std::unexpected(found.error());
        keepLargestFace(*found, table);
        return clusterFaces(table, threshold());
    }
    // Checked here as well, so that a video without sampled frames still reports missing models
    // instead of an empty result.
    if (auto models = loadModels(); !models)
        return std::unexpected(models.error());
    const size_t step = size_t(examinedStep(read.frames.size()));
    for (size_t k = 0; k < read.frames.size(); k += step) {
        if (cancel)
            return std::unexpected(RegistryError{RegistryErrorKind::cancelled, {}});
        auto found = facesInImage(read.frames[k].image, cancel);
        if (!found)
            return std::unexpected(found.error());
        keepLargestFace(*found, table);
        // The table holds one entry per hash, so an identical crop seen again does not count
        // towards the limit.
        if (table.size() >= size_t(faceLimit))
            break;
    }
    return clusterFaces(table, threshold());
}

// An empty optional means the picture was read but shows no face; the person is then left
// unchanged. Errors are kept for input or work that failed.
std::expected<std::optional<QString>, RegistryError>
FaceRegistry::setPhoto(const QString& name, const QString& path, const std::atomic_bool& cancel)
{
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return std::unexpected(RegistryError{RegistryErrorKind::noName, {}});
    if (!QFileInfo(path).isFile())
        return std::unexpected(RegistryError{RegistryErrorKind::noSuchFile, path});
    if (!imageExtensions.contains(QFileInfo(path).suffix().toLower()))
        return std::unexpected(RegistryError{RegistryErrorKind::notAnImage, path});
    auto image = readImage(path);
    if (!image)
        return std::unexpected(image.error());
    auto found = facesInImage(*image, cancel);
    if (!found)
        return std::unexpected(found.error());
    if (found->empty())
        return std::optional<QString>{};
    const FoundFace* largest = &found->front();
    for (const FoundFace& face : *found)
        if (face.area > largest->area)
            largest = &face;
    // setRepresentative insists on a thumbnail on disk, which facesInImage has just saved for this
    // hash, so the search has to come first.
    auto chosen = setRepresentative(trimmed, largest->hash);
    if (!chosen)
        return std::unexpected(chosen.error());
    return std::optional<QString>(*chosen);
}

// Scores a stored face by its best cosine with any of the person's faces, so resembling one of
// them is enough. No threshold applies; the result is a ranking.
std::pair<QStringList, int> FaceRegistry::similarFaces(const QString& name) const
{
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return {};
    const Bindings bindings = loadPeople();
    const QStringList* own = bindings.find(trimmed);
    if (!own)
        return {};
    std::vector<std::vector<float>> mine;
    // The set makes a hash listed twice load only once.
    for (const QString& hash : QSet<QString>(own->begin(), own->end()))
        if (auto v = loadVector(hash))
            mine.push_back(std::move(*v));
    if (mine.empty())
        return {};
    std::vector<std::pair<double, QString>> scored;
    for (const QString& hash : storedFaceHashes(m_root)) {
        const auto v = loadVector(hash);
        if (!v)
            continue;
        double best = -1;
        for (const auto& m : mine)
            best = std::max(best, dot(*v, m));
        scored.emplace_back(best, hash);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList result;
    // The person's own faces are left out after the cut and so use up places: they score about 1
    // against themselves and usually lead, so 10 of them leave 38 places for others.
    for (size_t i = 0; i < scored.size() && i < size_t(faceLimit); ++i)
        if (!own->contains(scored[i].second))
            result << scored[i].second;
    return {result, int(scored.size())};
}

std::map<QString, double> FaceRegistry::matchPeople(const std::vector<std::vector<float>>& vectors,
                                                    const Bindings& people) const
{
    // Returns before peopleVectors would read vector files for nothing.
    if (vectors.empty() || people.people.empty())
        return {};
    return matchPeople(vectors, peopleVectors(people));
}

FaceRegistry::PeopleVectors FaceRegistry::peopleVectors(const Bindings& people) const
{
    PeopleVectors out;
    out.reserve(people.people.size());
    for (const auto& [name, hashes] : people.people) {
        std::vector<std::vector<float>> stored;
        for (const QString& hash : hashes)
            if (auto vector = loadVector(hash))
                stored.push_back(std::move(*vector));
        // A person without a readable vector is still added, with an empty list, so positions keep
        // matching the bindings.
        out.emplace_back(name, std::move(stored));
    }
    return out;
}

std::map<QString, double> FaceRegistry::matchPeople(const std::vector<std::vector<float>>& vectors,
                                                    const PeopleVectors& people) const
{
    std::map<QString, double> result;
    if (vectors.empty())
        return result;
    const double cut = threshold();
    for (const auto& [name, stored] : people) {
        // −1 is the lowest cosine, so a person without vectors stays below a positive threshold.
        // Cosines of 0.58 and 0.71 against a cut of 0.65 list the person with 0.71.
        double best = -1;
        for (const auto& face : stored)
            for (const auto& v : vectors)
                best = std::max(best, dot(v, face));
        if (best >= cut)
            result[name] = best;
    }
    return result;
}

double FaceRegistry::threshold() const
{
    return m_space ? m_space->threshold : FaceSpace{}.threshold;
}

} // namespace brc
