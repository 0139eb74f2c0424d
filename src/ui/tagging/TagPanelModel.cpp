#include "TagPanelModel.h"

#include "TagPanelRules.h"
#include "app/AppModel.h"
#include "library/Library.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"
#include "playback/PlaybackController.h"

#include <QSettings>

namespace brc {

TagPanelModel::TagPanelModel(QObject* parent) : QObject(parent)
{
    connect(this, &TagPanelModel::changed, this, &TagPanelModel::updateChips);
}

void TagPanelModel::updateChips()
{
    if (!m_library) {
        m_ownChips.setTexts({});
        m_otherChips.setTexts({});
        return;
    }
    const auto lists = profileTagLists(m_library->userTags(), sharedTags());
    m_ownChips.setTexts(lists.own);
    m_otherChips.setTexts(lists.others);
}

QObject* TagPanelModel::playerObject() const
{
    return m_player;
}

void TagPanelModel::setPlayerObject(QObject* player)
{
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = qobject_cast<PlaybackController*>(player);
    if (m_player)
        connect(m_player, &PlaybackController::currentChanged, this, &TagPanelModel::changed);
    emit attached();
    emit changed();
}

QObject* TagPanelModel::libraryObject() const
{
    return m_library;
}

void TagPanelModel::setLibraryObject(QObject* library)
{
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = qobject_cast<Library*>(library);
    if (m_library)
        connect(m_library, &Library::tagsChanged, this, &TagPanelModel::changed);
    emit attached();
    emit changed();
}

QObject* TagPanelModel::appObject() const
{
    return m_app;
}

void TagPanelModel::setAppObject(QObject* app)
{
    if (m_app)
        disconnect(m_app, nullptr, this, nullptr);
    m_app = qobject_cast<AppModel*>(app);
    if (m_app)
        connect(m_app, &AppModel::selectionChanged, this, &TagPanelModel::changed);
    emit attached();
    emit changed();
}

void TagPanelModel::setTyped(const QString& text)
{
    if (m_typed != text) {
        m_typed = text;
        emit typedChanged();
    }
}

bool TagPanelModel::canApply() const
{
    for (const QChar c : m_typed) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return true;
    }
    return false;
}

bool TagPanelModel::tagsOpen() const
{
    return QSettings().value(QLatin1String(tagsOpenKey), true).toBool();
}

void TagPanelModel::setTagsOpen(bool open)
{
    if (open != tagsOpen()) {
        QSettings().setValue(QLatin1String(tagsOpenKey), open);
        emit tagsOpenChanged();
    }
}

QStringList TagPanelModel::targets() const
{
    if (m_app && m_app->selection().size() >= 2)
        return m_app->selection();
    if (m_player) {
        if (const auto current = m_player->currentPath())
            return {*current};
    }
    return {};
}

QString TagPanelModel::title() const
{
    return tagPanelTitle(targets(), m_app ? int(m_app->selection().size()) : 0);
}

QStringList TagPanelModel::sharedTags() const
{
    if (!m_library)
        return {};
    QList<QStringList> lists;
    for (const QString& path : targets())
        lists.append(m_library->tags().value(videoKey(path)));
    return sharedTagsOf(lists);
}

QStringList TagPanelModel::ownTags() const
{
    return m_library ? profileTagLists(m_library->userTags(), sharedTags()).own : QStringList();
}

QStringList TagPanelModel::otherTags() const
{
    return m_library ? profileTagLists(m_library->userTags(), sharedTags()).others : QStringList();
}

QStringList TagPanelModel::fileTags() const
{
    const QStringList paths = targets();
    if (!m_library || paths.size() != 1)
        return {};
    const QString key = videoKey(paths.first());
    return TagProvenance::metadataTags(key, m_library->getTags(paths.first()),
                                       m_library->provenance().origins);
}

bool TagPanelModel::hasUserTags() const
{
    return m_library && !m_library->userTags().isEmpty();
}

QString TagPanelModel::countText() const
{
    return sharedCountText(int(sharedTags().size()));
}

void TagPanelModel::refreshPlaylist()
{
    if (m_player)
        m_player->refreshPlaylist();
}

void TagPanelModel::applyTyped()
{
    const QStringList items = splitTagList(m_typed);
    if (items.isEmpty() || !m_library)
        return;
    for (const QString& path : targets()) {
        const QStringList current = m_library->tags().value(videoKey(path));
        const QStringList updated = withTypedTags(current, items);
        if (updated != current)
            m_library->setTags(updated, path);
    }
    m_library->saveTags();
    refreshPlaylist();
    setTyped(QString());
}

void TagPanelModel::untag(const QString& tag)
{
    if (!m_library)
        return;
    m_library->removeTag(tag, targets());
    refreshPlaylist();
}

void TagPanelModel::tagTargets(const QString& tag)
{
    if (!m_library)
        return;
    m_library->addTag(tag, targets());
    refreshPlaylist();
}

} // namespace brc
