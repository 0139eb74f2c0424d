// The People section of the tag panel: the chips of the people in the videos being tagged, and
// Add Face…, a person named from a face in the video through the same add-person sheet as the
// People window.

#include "TagPanelModel.h"
#include "TagPanelRules.h"
#include "library/Library.h"
#include "people/FaceStore.h"
#include "suggestions/AIController.h"
#include "suggestions/SuggestionStore.h"
#include "ui/people/PeopleWindowModel.h"
#include "ui/shared/AppModel.h"

#include <QSettings>

namespace brc {

bool TagPanelModel::facesEnabled() const
{
    return m_library && m_library->facesEnabled();
}

bool TagPanelModel::peopleOpen() const
{
    return QSettings().value(QLatin1String(peopleOpenKey), true).toBool();
}

void TagPanelModel::setPeopleOpen(bool open)
{
    if (open != peopleOpen()) {
        QSettings().setValue(QLatin1String(peopleOpenKey), open);
        emit peopleOpenChanged();
    }
}

QVariantList TagPanelModel::people() const
{
    if (!m_faces)
        return {};
    const QStringList shared = sharedTags();
    std::optional<VideoSuggestions> record;
    if (const auto path = soleTarget(); path && m_store)
        record = m_store->suggestions(*path);
    QVariantList list;
    for (const FacePerson& person : peopleShown(m_faces->people(), shared, record ? &*record : nullptr))
        list.append(QVariantMap{
            {QStringLiteral("name"), person.name},
            {QStringLiteral("tagged"), shared.contains(person.name, Qt::CaseInsensitive)},
            {QStringLiteral("thumbnail"), m_faces->thumbnailUrl(person.representative.value_or(QString()))}});
    return list;
}

bool TagPanelModel::indexing() const
{
    return m_faces && m_faces->indexing();
}

QString TagPanelModel::indexProgress() const
{
    return m_faces ? m_faces->indexProgress() : QString();
}

void TagPanelModel::togglePersonTag(const QString& name)
{
    if (!m_library)
        return;
    const QStringList paths = targets();
    if (sharedTags().contains(name, Qt::CaseInsensitive)) {
        m_library->removeTag(name, paths);
    } else {
        m_library->addTag(name, paths);
    }
    refreshPlaylist();
}

void TagPanelModel::rejectPerson(const QString& name)
{
    const QStringList paths = targets();
    if (m_library) {
        QStringList carrying;
        for (const QString& path : paths) {
            if (m_library->getTags(path).contains(name, Qt::CaseInsensitive))
                carrying.append(path);
        }
        if (!carrying.isEmpty()) {
            m_library->removeTag(name, carrying);
            refreshPlaylist();
        }
    }
    if (!m_store)
        return;
    for (const QString& path : paths) {
        // Under the suggestion's own spelling when the AI suggested the person in another letter
        // case, so that the suggestion, and the person with it, goes away.
        QString tag = name;
        if (const auto record = m_store->suggestions(path)) {
            for (const TagSuggestion& suggestion : record->suggestions) {
                if (suggestion.tag.compare(name, Qt::CaseInsensitive) == 0) {
                    tag = suggestion.tag;
                    break;
                }
            }
        }
        m_store->setVerdict(path, tag, SuggestionVerdict::rejected);
    }
}

void TagPanelModel::clickPerson(const QString& name)
{
    if (altHeld() && !sharedTags().contains(name, Qt::CaseInsensitive))
        rejectPerson(name);
    else
        togglePersonTag(name);
}

void TagPanelModel::stopIndexing()
{
    if (m_faces)
        m_faces->stopIndexing();
}

bool TagPanelModel::mayAddFace()
{
    return m_ai && m_ai->ensureFeatureReady(AICapability::Feature::faces);
}

QObject* TagPanelModel::addFaceModel()
{
    if (!m_faces || !m_library)
        return nullptr;
    if (!m_addFace) {
        m_addFace = new PeopleWindowModel(*m_faces, *m_library, this);
        // The panel has no alert of its own: a person that could not be added is the app's notice.
        PeopleWindowModel* sheet = m_addFace;
        connect(sheet, &PeopleWindowModel::alertChanged, this, [this, sheet] {
            if (sheet->alertText().isEmpty())
                return;
            if (m_app)
                m_app->showNotice(sheet->alertTitle(), sheet->alertText());
            sheet->dismissAlert();
        });
    }
    return m_addFace;
}

QUrl TagPanelModel::addFaceVideo() const
{
    const QStringList paths = targets();
    return paths.isEmpty() ? QUrl() : QUrl::fromLocalFile(paths.first());
}

} // namespace brc
