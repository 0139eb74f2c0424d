// The hidden videos as the user meets them: which password sheet is needed, the request that
// waits for it, and the outcome of hiding, unhiding, playing and locking the hidden list. The
// hidden set and the lock belong to the library; the playlist to the playback controller.

#include "AppModel.h"
#include "library/Library.h"
#include "playback/PlaybackController.h"

#include <utility>

namespace brc {

namespace {

QString hiddenDetail(int count)
{
    if (count == 1)
        return QStringLiteral("The video is out of the app's sight. Its tags, marks and progress are kept — "
                              "and the file manager still shows the file.");
    return QString::number(count) +
           QStringLiteral(" videos are out of the app's sight. Their tags, marks and progress are kept — "
                          "and the file manager still shows the files.");
}

QString unhiddenDetail(int count)
{
    if (count == 1)
        return QStringLiteral("The video is back in the library, exactly as it was.");
    return QString::number(count) + QStringLiteral(" videos are back in the library, exactly as they were.");
}

} // namespace

QString AppModel::hiddenSheetKindText(HiddenSheetKind kind)
{
    switch (kind) {
    case HiddenSheetKind::create:
        return QStringLiteral("create");
    case HiddenSheetKind::unlock:
        return QStringLiteral("unlock");
    case HiddenSheetKind::change:
        return QStringLiteral("change");
    }
    return {};
}

std::optional<AppModel::HiddenSheetKind> AppModel::hiddenSheetKindFromText(const QString& text)
{
    for (HiddenSheetKind kind : {HiddenSheetKind::create, HiddenSheetKind::unlock, HiddenSheetKind::change})
        if (text == hiddenSheetKindText(kind))
            return kind;
    return std::nullopt;
}

void AppModel::setHiddenSheet(std::optional<HiddenSheetKind> kind)
{
    if (m_hiddenSheet == kind)
        return;
    m_hiddenSheet = kind;
    emit hiddenSheetChanged();
}

QString AppModel::hiddenSheetText() const
{
    return m_hiddenSheet ? hiddenSheetKindText(*m_hiddenSheet) : QString();
}

void AppModel::setHiddenSheetText(const QString& text)
{
    setHiddenSheet(hiddenSheetKindFromText(text));
}

void AppModel::showHiddenVideos()
{
    if (!m_library)
        return;
    if (m_library->hidden().isEmpty()) {
        showNotice(
            QStringLiteral("Nothing is hidden"),
            QStringLiteral("Hide a video from its right-click menu (or File → Hide Videos) and it will be "
                           "here. Hiding is app-only — the file itself is untouched."));
        return;
    }
    HiddenLock& lock = *m_library->lock();
    if (lock.hasPassword() && lock.isUnlocked()) {
        playHiddenVideos();
        return;
    }
    // Weakly held: a request that waits for a sheet must not keep the model alive.
    m_afterUnlock = [model = QPointer<AppModel>(this)] {
        if (model)
            model->playHiddenVideos();
    };
    setHiddenSheet(lock.hasPassword() ? HiddenSheetKind::unlock : HiddenSheetKind::create);
}

void AppModel::playHiddenVideos()
{
    if (m_ready && m_player)
        m_player->openHiddenVideos();
}

void AppModel::lockHiddenList()
{
    if (m_library)
        m_library->lock()->setUnlocked(false);
    if (m_ready && m_player)
        m_player->closePlaylist();
    showNotice(QStringLiteral("Hidden list locked"),
               QStringLiteral("The password will be asked for again next time."));
}

void AppModel::hideVideos(const QStringList& paths)
{
    if (!m_library || paths.isEmpty())
        return;
    m_pendingHide = paths;
    // Once a password exists hiding never asks for it, even while the list is locked.
    if (m_library->lock()->hasPassword())
        performHide();
    else
        setHiddenSheet(HiddenSheetKind::create);
}

void AppModel::performHide()
{
    const QStringList paths = std::exchange(m_pendingHide, {});
    setHiddenSheet(std::nullopt);
    if (!m_library || paths.isEmpty())
        return;
    const int count = m_library->hideVideos(paths);
    if (count < 1)
        return;
    clearSelection();
    if (m_ready && m_player)
        m_player->refreshPlaylist();
    showNotice(QStringLiteral("Hidden"), hiddenDetail(count));
}

void AppModel::unhideVideos(const QStringList& paths)
{
    if (!m_library || paths.isEmpty())
        return;
    const int count = m_library->unhideVideos(paths);
    if (count < 1)
        return;
    clearSelection();
    if (m_ready && m_player) {
        m_player->refreshPlaylist();
        // The refreshed hidden list would be empty.
        if (m_library->hidden().isEmpty())
            m_player->closePlaylist();
    }
    showNotice(QStringLiteral("Unhidden"), unhiddenDetail(count));
}

void AppModel::finishHiddenSheet(HiddenSheetKind kind)
{
    setHiddenSheet(std::nullopt);
    // The first password was chosen in order to hide these paths.
    if (kind == HiddenSheetKind::create && !m_pendingHide.isEmpty()) {
        performHide();
        return;
    }
    if (const std::function<void()> then = std::exchange(m_afterUnlock, nullptr))
        then();
}

void AppModel::finishHiddenSheet(const QString& kind)
{
    if (const auto known = hiddenSheetKindFromText(kind))
        finishHiddenSheet(*known);
}

void AppModel::abandonHiddenSheet()
{
    setHiddenSheet(std::nullopt);
    m_pendingHide.clear();
    m_afterUnlock = nullptr;
}

} // namespace brc
