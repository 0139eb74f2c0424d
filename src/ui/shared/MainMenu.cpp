/*
 * Turns the state of the app model, the library and the player into the titles, check marks and
 * indices the menu binds to, and turns menu choices into calls on those three. The getters keep no
 * copies: they read the current state, and the one changed signal, fed from many sources, makes
 * the view read them again. Actions on the player first pass guard. A chosen order or speed is set
 * in the library and saved before the player hears of it.
 */
#include "MainMenu.h"

#include "AppModel.h"
#include "library/Library.h"
#include "library/PersistedState.h"
#include "playback/PlaybackController.h"
#include "playback/TransportBar.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QVariantMap>
#include <array>

namespace brc {

QString menuSpeedLabel(double speed)
{
    if (speed == 1.0)
        return QStringLiteral("Normal");
    // The shortest form drops trailing zeros, and the locale picks the decimal sign: 1.5 gives
    // "1.5×" in English and "1,5×" in German.
    return QLocale().toString(speed, 'g', QLocale::FloatingPointShortest) + QStringLiteral("×");
}

MainMenu::MainMenu(AppModel& app, Library& library, QObject* parent)
    : QObject(parent), m_app(app), m_library(library)
{
    for (auto signal : {&AppModel::readyChanged, &AppModel::fullScreenChanged, &AppModel::selectionChanged,
                        &AppModel::showLibraryChanged})
        connect(&m_app, signal, this, &MainMenu::changed);
    // A player can turn up after this menu was built, so its signals are hooked up whenever
    // readiness changes.
    connect(&m_app, &AppModel::readyChanged, this, &MainMenu::followPlayer);
    for (auto signal : {&Library::recentChanged, &Library::tagsChanged, &Library::profileOpenChanged,
                        &Library::skipSecondsChanged, &Library::orderChanged, &Library::speedChanged,
                        &Library::hiddenChanged, &Library::indexRevisionChanged})
        connect(&m_library, signal, this, &MainMenu::changed);
    // Covers a player that exists already, for which readyChanged may not come again.
    followPlayer();
}

// Runs again with each readyChanged. Qt::UniqueConnection keeps a repeated run from connecting the
// same player twice, which would emit changed several times for one event; it works only with
// member functions, so a lambda could not stand in here.
void MainMenu::followPlayer()
{
    if (PlaybackController* player = m_app.player()) {
        connect(player->head(), &Playhead::playingChanged, this, &MainMenu::changed, Qt::UniqueConnection);
        connect(player, &PlaybackController::currentChanged, this, &MainMenu::changed, Qt::UniqueConnection);
        connect(player, &PlaybackController::modeChanged, this, &MainMenu::changed, Qt::UniqueConnection);
        connect(player, &PlaybackController::playlistChanged, this, &MainMenu::changed, Qt::UniqueConnection);
    }
}

// Callers dereference the player right after this check, so the null test matters as much as
// readiness.
bool MainMenu::guard() const
{
    return m_app.ready() && m_app.player();
}

QString MainMenu::playTitle() const
{
    return guard() && m_app.player()->head()->playing() ? QStringLiteral("Pause") : QStringLiteral("Play");
}

QString MainMenu::skipForwardTitle() const
{
    return QStringLiteral("Skip Forward %1 s").arg(m_library.skipSeconds());
}

QString MainMenu::skipBackTitle() const
{
    return QStringLiteral("Skip Back %1 s").arg(m_library.skipSeconds());
}

QString MainMenu::fullScreenTitle() const
{
    return m_app.fullScreen() ? QStringLiteral("Leave Full Screen") : QStringLiteral("Full Screen");
}

QString MainMenu::libraryTitle() const
{
    return m_app.showLibrary() ? QStringLiteral("Hide Library") : QStringLiteral("Show Library");
}

QVariantList MainMenu::recentFolders() const
{
    QVariantList folders;
    for (const QString& path : m_library.recent())
        folders.append(QVariantMap{{QStringLiteral("name"), QFileInfo(path).fileName()},
                                   {QStringLiteral("path"), path}});
    return folders;
}

QUrl MainMenu::openFolderStart() const
{
    if (!m_library.recent().isEmpty()) {
        // With "/videos/trips/2024" opened last, the chooser starts in "/videos/trips". Only this
        // holder has to exist; the folder itself may be gone.
        const QString holder = QFileInfo(m_library.recent().constFirst()).absolutePath();
        if (QFileInfo(holder).isDir())
            return QUrl::fromLocalFile(holder);
    }
    return QUrl::fromLocalFile(QDir::homePath());
}

bool MainMenu::canPlayFiveStars() const
{
    // The same tag that playFiveStars opens, so the two names must change together. A missing
    // entry and a count of 0 both disable the item.
    const auto it = m_library.tagCounts().constFind(QStringLiteral("Favorite"));
    return it != m_library.tagCounts().cend() && it.value() != 0 && m_library.profileOpen();
}

bool MainMenu::profileOpen() const
{
    return m_library.profileOpen();
}

int MainMenu::currentRating() const
{
    if (!guard())
        return 0;
    // No current video reads as 0, the same as having no player.
    const auto path = m_app.player()->currentPath();
    return path ? m_library.getRating(*path) : 0;
}

QStringList MainMenu::orderNames() const
{
    return playOrderNames();
}

int MainMenu::orderIndex() const
{
    return pickerIndex(m_library.order());
}

QStringList MainMenu::speedNames() const
{
    QStringList names;
    for (double speed : speedChoices)
        names.append(menuSpeedLabel(speed));
    return names;
}

int MainMenu::speedIndex() const
{
    // Exact comparison with the table: a speed that is not one of speedChoices gives -1, so no
    // item matches.
    const auto it = std::find(speedChoices.begin(), speedChoices.end(), m_library.speed());
    return it == speedChoices.end() ? -1 : int(it - speedChoices.begin());
}

void MainMenu::openFolder(const QString& path)
{
    if (guard() && !path.isEmpty())
        m_app.player()->openFolder(path);
}

void MainMenu::clearRecentFolders()
{
    m_library.setRecent({});
    m_library.saveState();
}

void MainMenu::toggleLibrary()
{
    m_app.setShowLibrary(!m_app.showLibrary());
}

void MainMenu::playFiveStars()
{
    if (!guard())
        return;
    m_app.player()->openTag(QStringLiteral("Favorite"));
}

void MainMenu::togglePlayPause()
{
    if (guard())
        m_app.player()->togglePlayPause();
}

void MainMenu::next()
{
    // The step is taken from the player's present position; which index follows at either end of
    // the list is left to stepIndex and playAt.
    if (guard())
        m_app.player()->playAt(m_app.player()->stepIndex(1));
}

void MainMenu::previous()
{
    if (guard())
        m_app.player()->playAt(m_app.player()->stepIndex(-1));
}

void MainMenu::skipForward()
{
    if (guard())
        m_app.player()->skip(m_library.skipSeconds());
}

void MainMenu::skipBack()
{
    if (guard())
        m_app.player()->skip(-m_library.skipSeconds());
}

void MainMenu::chooseOrder(int index)
{
    // Must come before the cast to size_t, which would turn -1 into a huge index.
    if (index < 0 || index >= int(pickerOrders.size()))
        return;
    // The order is stored even without a player; only the reshuffle below needs one.
    m_library.setOrder(pickerOrders[size_t(index)]);
    m_library.saveState();
    // The former order is not compared, so choosing shuffle while it is already on shuffles again,
    // with the current index handed over.
    if (pickerOrders[size_t(index)] == PlayOrder::shuffle && guard())
        m_app.player()->reshuffle(m_app.player()->index());
}

void MainMenu::chooseSpeed(int index)
{
    // Unlike the order, a speed chosen without a ready player is dropped and not saved.
    if (!guard() || index < 0 || index >= int(speedChoices.size()))
        return;
    const double speed = speedChoices[size_t(index)];
    m_library.setSpeed(speed);
    m_library.saveState();
    // The library remembers the speed; the running engine has to be told separately.
    m_app.player()->engine().setRate(speed);
}

void MainMenu::stop()
{
    if (guard())
        m_app.player()->stop();
}

void MainMenu::rate(int stars)
{
    if (!guard())
        return;
    // Rates the video whose rating currentRating shows, not the selection; with nothing playing,
    // nothing is stored.
    if (const auto path = m_app.player()->currentPath())
        m_library.setRating(stars, {*path});
}

} // namespace brc

#include "moc_MainMenu.cpp"
