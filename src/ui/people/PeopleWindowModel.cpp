/*
 * Presents the people known to a face store as sorted rows and passes the window's edits on to
 * that store. Requests that can fail or take time go out with a callback, and their problems come
 * back as one alert with a title and a text. Three groups of state are kept apart, each with its
 * own signal: the alert, the faces detected in a chosen file, and the picker of similar faces. The
 * list itself is not cached; people() reads the store and the library's tag counts afresh whenever
 * `changed` makes the view ask again.
 */
#include "ui/people/PeopleWindowModel.h"

#include "library/Library.h"
#include "library/Support.h"
#include "people/FaceRegistry.h"
#include "people/FaceStore.h"

#include <QFileInfo>
#include <QVariantMap>
#include <algorithm>

namespace brc {

namespace {

// Judges by the last suffix alone, in lower case, and never opens the file: "clip.MP4" is looked
// up as "mp4". A path without a suffix is looked up as an empty string.
bool isVideoFile(const QString& path)
{
    return videoExtensions().contains(QFileInfo(path).suffix().toLower());
}

} // namespace

// Each noun takes its own plural, so 1 and 3 give "1 video · 3 faces", and 0 counts as plural.
QString personCaption(qint64 videos, qint64 faces)
{
    return QStringLiteral("%1 video%2 · %3 face%4")
        .arg(videos)
        .arg(videos == 1 ? "" : "s")
        .arg(faces)
        .arg(faces == 1 ? "" : "s");
}

QString removeWithTagTitle(qint64 videos)
{
    return QStringLiteral("Remove Person and Tag (%1 video%2)").arg(videos).arg(videos == 1 ? "" : "s");
}

// Anything that could alter a row or the window's state is funnelled into the single signal
// `changed`. Tag changes are included because the video counts come from the library's tags, not
// from the store.
PeopleWindowModel::PeopleWindowModel(FaceStore& store, Library& library, QObject* parent)
    : QObject(parent), m_store(store), m_library(library)
{
    connect(&store, &FaceStore::peopleChanged, this, &PeopleWindowModel::changed);
    connect(&store, &FaceStore::loadingChanged, this, &PeopleWindowModel::changed);
    connect(&store, &FaceStore::profileChanged, this, &PeopleWindowModel::changed);
    connect(&library, &Library::facesEnabledChanged, this, &PeopleWindowModel::changed);
    connect(&library, &Library::tagsChanged, this, &PeopleWindowModel::changed);
    checkModels();
}

// Turns a fragment into the first sentence of the notice by raising its first letter and adding
// the full stop. Empty input means nothing is missing and gives an empty text, which checkModels
// stores as the "all present" state.
QString facesPackMissingText(const QString& missing)
{
    if (missing.isEmpty())
        return {};
    return missing.left(1).toUpper() + missing.mid(1) +
           QStringLiteral(". Install “Face recognition” in Settings ▸ AI to find people in your videos "
                          "and photos.");
}

// Looks at the support folder again, since nothing here is signalled when models are installed or
// removed. Comparing with the stored text keeps repeated checks from refreshing the view for
// nothing.
void PeopleWindowModel::checkModels()
{
    const QString text = facesPackMissingText(missingFaceModelsText(m_library.support()));
    if (text == m_modelsMissing)
        return;
    m_modelsMissing = text;
    emit changed();
}

bool PeopleWindowModel::facesEnabled() const
{
    return m_library.facesEnabled();
}

bool PeopleWindowModel::loading() const
{
    return m_store.loading();
}

bool PeopleWindowModel::hasProfile() const
{
    return m_store.hasProfile();
}

// A person's videos are those carrying a tag spelled exactly like the name. No such tag counts as
// 0.
int PeopleWindowModel::videoCount(const QString& name) const
{
    return m_library.tagCounts().value(name, 0);
}

// Sorts a copy, leaving the store's own order alone. Case is folded before the locale-aware
// comparison, and the stable sort keeps names that compare equal in the store's order, so rows do
// not swap places between two readings.
QVariantList PeopleWindowModel::people() const
{
    auto sorted = m_store.people();
    std::stable_sort(sorted.begin(), sorted.end(), [](const FacePerson& a, const FacePerson& b) {
        return QString::localeAwareCompare(a.name.toCaseFolded(), b.name.toCaseFolded()) < 0;
    });
    QVariantList rows;
    for (const FacePerson& person : sorted) {
        const int videos = videoCount(person.name);
        // A person without a representative face asks for the thumbnail of an empty hash.
        rows << QVariantMap{{"name", person.name},
                            {"caption", personCaption(videos, person.faces)},
                            {"videos", videos},
                            {"thumbnail", m_store.thumbnailUrl(person.representative.value_or(QString()))}};
    }
    return rows;
}

QUrl PeopleWindowModel::thumbnail(const QString& hash) const
{
    return m_store.thumbnailUrl(hash);
}

// There is one alert at a time: a new one overwrites the last. Two empty strings, as dismissAlert
// sends, stand for no alert.
void PeopleWindowModel::say(const QString& title, const QString& text)
{
    m_alertTitle = title;
    m_alertText = text;
    emit alertChanged();
}

void PeopleWindowModel::dismissAlert()
{
    say({}, {});
}

// Reloads only when there is nobody to show and recognition is on, so reopening a filled window
// costs no reload. refresh() reloads regardless.
void PeopleWindowModel::appeared()
{
    checkModels();
    if (m_store.people().empty() && m_library.facesEnabled())
        m_store.reload();
}

void PeopleWindowModel::refresh()
{
    checkModels();
    m_store.reload();
}

// The save follows the change so that the state written already holds the new setting.
void PeopleWindowModel::turnFaceRecognitionOn()
{
    m_library.setFacesEnabled(true);
    m_library.saveState();
}

void PeopleWindowModel::rename(const QString& oldName, const QString& newName)
{
    // The answer may arrive after this model is gone; the guarded pointer then reads null and the
    // callback does nothing. The other store requests below rely on the same guard. Success is
    // silent here.
    QPointer<PeopleWindowModel> self(this);
    m_store.renamePerson(oldName, newName, [self, oldName](std::optional<QString> problem) {
        if (self && problem)
            self->say(QStringLiteral("Could not rename “%1”").arg(oldName), *problem);
    });
}

QString PeopleWindowModel::removeTitle(const QString& name) const
{
    return removeWithTagTitle(videoCount(name));
}

void PeopleWindowModel::remove(const QString& name, bool deleteTag)
{
    QPointer<PeopleWindowModel> self(this);
    m_store.forgetPerson(name, deleteTag, [self, name](std::optional<QString> problem) {
        if (self && problem)
            self->say(QStringLiteral("Could not remove “%1”").arg(name), *problem);
    });
}

// Ignores a URL that is not a local file without raising an alert. The outcome has three cases: an
// error means the picture could not be used, true means it held no face, and false means there is
// nothing to report.
void PeopleWindowModel::setPhotoFromFile(const QString& name, const QUrl& file)
{
    if (!file.isLocalFile())
        return;
    QPointer<PeopleWindowModel> self(this);
    m_store.setPhotoFromFile(name, file.toLocalFile(), [self, name](std::expected<bool, QString> outcome) {
        if (!self)
            return;
        if (!outcome)
            self->say(
                QStringLiteral("Could not change the photo"),
                QStringLiteral("Could not use that picture (%1). Choose a jpg, png or other image file.")
                    .arg(outcome.error()));
        else if (*outcome)
            self->say(
                QStringLiteral("Could not change the photo"),
                QStringLiteral("No face found in that picture — %1's thumbnail was not changed.").arg(name));
    });
}

QVariantList PeopleWindowModel::foundFaces() const
{
    QVariantList list;
    for (const QString& hash : m_found)
        list << QVariantMap{{"hash", hash}, {"thumbnail", m_store.thumbnailUrl(hash)}};
    return list;
}

bool PeopleWindowModel::isVideo(const QUrl& file) const
{
    return isVideoFile(file.toLocalFile());
}

// Starts a new search and makes earlier ones obsolete. Each call takes the next number, and an
// answer counts only if its number is still current: if file A takes 1 and file B takes 2 before A
// answers, A's faces are dropped because 1 is not 2.
void PeopleWindowModel::detectFaces(const QUrl& file)
{
    const quint64 detection = ++m_detection;
    m_found.clear();
    m_detectProblem.clear();
    // A URL that is not local ends here with the previous results cleared, no search running and
    // no problem text.
    m_detecting = file.isLocalFile();
    emit sheetChanged();
    if (!m_detecting)
        return;
    QPointer<PeopleWindowModel> self(this);
    m_store.detectFaces(file.toLocalFile(), [self, detection](std::expected<QStringList, QString> found) {
        if (!self || self->m_detection != detection)
            return;
        self->m_detecting = false;
        if (found)
            self->m_found = self->m_store.shownFaces(*found);
        else
            self->m_detectProblem = found.error();
        emit self->sheetChanged();
    });
}

// Raising the number matters as much as clearing the fields: without it, a search still under way
// could fill the emptied sheet when it answers.
void PeopleWindowModel::clearFaces()
{
    ++m_detection;
    m_found.clear();
    m_detectProblem.clear();
    m_detecting = false;
    emit sheetChanged();
}

// A name of nothing but spaces, or no chosen face, makes this return silently. The trimmed name is
// the one stored and the one quoted in an alert.
void PeopleWindowModel::addPerson(const QString& name, const QString& face, const QUrl& source,
                                  const QUrl& photo)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || face.isEmpty())
        return;
    // The source is handed on only when it is a local file with a video suffix; for a still
    // picture the store receives no video. The separate photo only has to be local, and its type
    // is not checked here.
    std::optional<QString> video;
    if (source.isLocalFile() && isVideoFile(source.toLocalFile()))
        video = source.toLocalFile();
    std::optional<QString> picture;
    if (photo.isLocalFile())
        picture = photo.toLocalFile();
    QPointer<PeopleWindowModel> self(this);
    m_store.addPerson(trimmed, face, video, picture, [self, trimmed](std::optional<QString> problem) {
        if (self && problem)
            self->say(QStringLiteral("Could not add “%1”").arg(trimmed), *problem);
    });
}

QVariantList PeopleWindowModel::pickerFaces() const
{
    QVariantList list;
    for (const QString& hash : m_picker)
        list << QVariantMap{{"hash", hash}, {"thumbnail", m_store.thumbnailUrl(hash)}};
    return list;
}

// Empties the picker before asking, so one person's faces are not shown while another's load. It
// also resets the applying flag left from an earlier choice.
void PeopleWindowModel::loadSimilarFaces(const QString& name)
{
    m_picker.clear();
    m_pickerLoading = true;
    m_applying = false;
    emit pickerChanged();
    QPointer<PeopleWindowModel> self(this);
    m_store.similarFaces(name, [self](std::expected<QStringList, QString> faces) {
        if (!self)
            return;
        self->m_pickerLoading = false;
        // A failed search leaves an empty list, which looks the same as finding no similar faces;
        // the error text is not shown.
        self->m_picker = faces.value_or(QStringList{});
        emit self->pickerChanged();
    });
}

// The flag stays up from the request until the store answers, and pickerChanged reports both edges
// so the view can follow it.
void PeopleWindowModel::applyFace(const QString& name, const QString& hash)
{
    m_applying = true;
    emit pickerChanged();
    QPointer<PeopleWindowModel> self(this);
    m_store.setRepresentative(name, hash, [self](std::optional<QString> problem) {
        if (!self)
            return;
        self->m_applying = false;
        emit self->pickerChanged();
        if (problem)
            self->say(QStringLiteral("Could not change the photo"), *problem);
        // Sent after failure as well as success, so it means the attempt is over. Any alert has
        // been set by then.
        emit self->faceApplied();
    });
}

} // namespace brc

#include "moc_PeopleWindowModel.cpp"
