/*
 * Carries out hiding, unhiding, playing and locking of the hidden list, and holds back a request
 * that needs a password sheet first. A waiting request is either a list of paths to hide or a
 * function to run after the sheet. Finishing the sheet carries the request out, while abandoning
 * it drops both kinds. The library changes first, and the selection, the playlist and the notice
 * follow only if it reports a change.
 */
#include "HiddenVideosController.h"

#include "PlaybackController.h"
#include "library/Library.h"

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

HiddenVideosController::HiddenVideosController(Library& library, Notify notify,
                                               std::function<void()> clearSelection, QObject* parent)
    : QObject(parent), m_library(library), m_notify(std::move(notify)),
      m_clearSelection(std::move(clearSelection))
{
}

HiddenVideosController::~HiddenVideosController() = default;

void HiddenVideosController::attachPlayer(PlaybackController& player)
{
    m_player = &player;
}

QString HiddenVideosController::sheetKindText(SheetKind kind)
{
    switch (kind) {
    case SheetKind::create:
        return QStringLiteral("create");
    case SheetKind::unlock:
        return QStringLiteral("unlock");
    case SheetKind::change:
        return QStringLiteral("change");
    }
    return {};
}

std::optional<HiddenVideosController::SheetKind>
HiddenVideosController::sheetKindFromText(const QString& text)
{
    // Compares with the texts of sheetKindText, so both directions share one spelling. The match
    // is exact: "unlock" gives a kind, "Unlock" gives none.
    for (SheetKind kind : {SheetKind::create, SheetKind::unlock, SheetKind::change})
        if (text == sheetKindText(kind))
            return kind;
    return std::nullopt;
}

void HiddenVideosController::setSheet(std::optional<SheetKind> kind)
{
    // Setting the same kind again emits nothing, so listeners hear real changes only.
    if (m_sheet == kind)
        return;
    m_sheet = kind;
    emit sheetChanged();
}

QString HiddenVideosController::sheetText() const
{
    return m_sheet ? sheetKindText(*m_sheet) : QString();
}

void HiddenVideosController::setSheetText(const QString& text)
{
    // An empty text matches no kind and so closes the sheet. Waiting requests stay as they are;
    // abandonSheet is what drops them.
    setSheet(sheetKindFromText(text));
}

void HiddenVideosController::show()
{
    // Checked before the lock, so nobody is asked for a password just to see an empty list.
    if (m_library.hidden().isEmpty()) {
        m_notify(
            QStringLiteral("Nothing is hidden"),
            QStringLiteral("Hide a video from its right-click menu (or File → Hide Videos) and it will be "
                           "here. Hiding is app-only — the file itself is untouched."));
        return;
    }
    const HiddenLock& passwords = *m_library.lock();
    if (passwords.hasPassword() && passwords.isUnlocked()) {
        play();
        return;
    }
    // Weakly held: a request that waits for a sheet must not outlive the controller.
    m_afterUnlock = [model = QPointer<HiddenVideosController>(this)] {
        if (model)
            model->play();
    };
    setSheet(passwords.hasPassword() ? SheetKind::unlock : SheetKind::create);
}

void HiddenVideosController::play()
{
    // The player is held weakly, so this does nothing before one is attached or after it is
    // destroyed.
    if (m_player)
        m_player->openHiddenVideos();
}

void HiddenVideosController::lock()
{
    m_library.lock()->setUnlocked(false);
    if (m_player)
        m_player->closePlaylist();
    m_notify(QStringLiteral("Hidden list locked"),
             QStringLiteral("The password will be asked for again next time."));
}

void HiddenVideosController::hide(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    // Replaces paths still waiting from an earlier call. With no password, hiding two videos
    // stores both and opens the create sheet; finishSheet then reaches performHide, which reports
    // the number the library hid.
    m_pendingHide = paths;
    // Once a password exists hiding never asks for it, even while the list is locked.
    if (m_library.lock()->hasPassword())
        performHide();
    else
        setSheet(SheetKind::create);
}

void HiddenVideosController::performHide()
{
    // Taken out before the sheet closes, so whoever reacts to sheetChanged finds nothing pending
    // and a repeated call has nothing left to hide.
    const QStringList paths = std::exchange(m_pendingHide, {});
    setSheet(std::nullopt);
    if (paths.isEmpty())
        return;
    const int count = m_library.hideVideos(paths);
    // When the library hid nothing, the selection and playlist stay and no notice is given.
    if (count < 1)
        return;
    m_clearSelection();
    if (m_player)
        m_player->refreshPlaylist();
    m_notify(QStringLiteral("Hidden"), hiddenDetail(count));
}

void HiddenVideosController::unhide(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    const int count = m_library.unhideVideos(paths);
    if (count < 1)
        return;
    m_clearSelection();
    if (m_player) {
        // Refreshing comes after the library has changed, so the playlist is rebuilt from the new
        // hidden set.
        m_player->refreshPlaylist();
        // The refreshed hidden list would be empty.
        if (m_library.hidden().isEmpty())
            m_player->closePlaylist();
    }
    m_notify(QStringLiteral("Unhidden"), unhiddenDetail(count));
}

void HiddenVideosController::finishSheet(SheetKind kind)
{
    setSheet(std::nullopt);
    // The first password was chosen in order to hide these paths.
    if (kind == SheetKind::create && !m_pendingHide.isEmpty()) {
        performHide();
        return;
    }
    // Emptied before it runs, so a request is carried out once at most and may itself store a new
    // one. After a change sheet there is usually nothing here, and the sheet just closes.
    if (const std::function<void()> then = std::exchange(m_afterUnlock, nullptr))
        then();
}

void HiddenVideosController::finishSheet(const QString& kind)
{
    // An unknown text is ignored: the sheet stays open and the waiting request is kept.
    if (const auto known = sheetKindFromText(kind))
        finishSheet(*known);
}

void HiddenVideosController::abandonSheet()
{
    setSheet(std::nullopt);
    m_pendingHide.clear();
    m_afterUnlock = nullptr;
}

} // namespace brc

#include "moc_HiddenVideosController.cpp"
