/*
 * Turns the state of the player and the library into the texts, numbers and picker positions that
 * the QML bar shows, and passes the bar's actions back to them. The getters compute their values
 * from the playhead and the library at each read, and signals from those objects are relayed as a
 * few grouped change signals. Both objects are held in QPointers, so ready() turns false when
 * either is unset or destroyed; methods that use them check it first and otherwise return a
 * default or do nothing. A drag runs through beginScrub, scrubTo and endScrub, and only the last
 * of these seeks.
 */
#include "TransportBar.h"

#include "library/Library.h"
#include "library/TextFormat.h"
#include "playback/PlaybackController.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace brc {

QString starButtonText(int stars, int current)
{
    if (stars == current)
        return QStringLiteral("Clear the rating");
    return QStringLiteral("Rate %1 star%2").arg(stars).arg(stars == 1 ? QString() : QStringLiteral("s"));
}

// Uses the default locale's decimal sign and as few digits as identify the value, so 1.25 reads
// "1.25×" or "1,25×".
QString speedLabel(double speed)
{
    return QLocale().toString(speed, 'g', QLocale::FloatingPointShortest) + QStringLiteral("×");
}

// These names must stay in step with pickerOrders: chooseOrder uses the position picked here as an
// index into that array.
QStringList playOrderNames()
{
    return {QStringLiteral("Repeat All"), QStringLiteral("Repeat One"), QStringLiteral("Shuffle"),
            QStringLiteral("Play Once")};
}

// Shuffle gives 2, for example. An order missing from pickerOrders would give the array's size,
// one past the last valid position.
int pickerIndex(PlayOrder order)
{
    return int(std::find(pickerOrders.begin(), pickerOrders.end(), order) - pickerOrders.begin());
}

QString skipIconName(bool forward, int seconds)
{
    const QString base = forward ? QStringLiteral("fast-forward") : QStringLiteral("rewind");
    if (seconds == 15 || seconds == 30 || seconds == 60)
        return base + QLatin1Char('-') + QString::number(seconds);
    return base;
}

TransportBar::TransportBar(QObject* parent) : QObject(parent) {}

TransportBar::TransportBar(PlaybackController& playback, Library& library, QObject* parent)
    : QObject(parent), m_playback(&playback), m_library(&library)
{
    connectModels();
}

QObject* TransportBar::playerObject() const
{
    return m_playback;
}

// A null object or one of another type leaves m_playback null, which makes ready() false.
void TransportBar::setPlayerObject(QObject* player)
{
    m_playback = qobject_cast<PlaybackController*>(player);
    connectModels();
}

QObject* TransportBar::libraryObject() const
{
    return m_library;
}

void TransportBar::setLibraryObject(QObject* library)
{
    m_library = qobject_cast<Library*>(library);
    connectModels();
}

// Runs from both setters and from the two-object constructor. With only one object set it returns
// early, so the setters may be called in either order and the second one does the wiring.
void TransportBar::connectModels()
{
    if (!ready())
        return;
    disconnect();
    Playhead* head = m_playback->head();
    // The playing state shares textsChanged with position and duration, as the playing property is
    // notified by that signal too.
    for (auto signal : {&Playhead::positionChanged, &Playhead::durationChanged, &Playhead::playingChanged})
        connect(head, signal, this, &TransportBar::textsChanged);
    // The rating shown depends on which video is current and on its stored tags, so a change of
    // either must announce it.
    connect(m_playback, &PlaybackController::currentChanged, this, &TransportBar::ratingChanged);
    connect(m_library, &Library::tagsChanged, this, &TransportBar::ratingChanged);
    for (auto signal : {&Library::orderChanged, &Library::speedChanged, &Library::skipSecondsChanged,
                        &Library::volumeChanged})
        connect(m_library, signal, this, &TransportBar::settingsChanged);
    emit attached();
    emit textsChanged();
    emit ratingChanged();
    emit settingsChanged();
}

QString TransportBar::elapsedText() const
{
    if (!ready())
        return {};
    return formatDuration(m_scrubbing ? m_scrubPosition : m_playback->head()->position());
}

QString TransportBar::lengthText() const
{
    if (!ready())
        return {};
    return formatDuration(std::max(0.0, m_playback->head()->duration()));
}

double TransportBar::sliderMaximum() const
{
    if (!ready())
        return 0;
    // The floor of 0.01 keeps the slider's range from being empty while the duration is zero or
    // negative; sliderEnabled is false in that state.
    return std::max(0.01, std::max(0.0, m_playback->head()->duration()));
}

double TransportBar::sliderValue() const
{
    if (!ready())
        return 0;
    if (m_scrubbing)
        return m_scrubPosition;
    // Keeps the handle within the range when the playhead runs past the duration: position 120.4
    // of 120 gives 120. A dragged position is returned above without this limit.
    return std::min(m_playback->head()->position(), sliderMaximum());
}

bool TransportBar::sliderEnabled() const
{
    if (!ready())
        return false;
    return m_playback->head()->duration() > 0;
}

// Reads the playhead even during a drag, whereas elapsedText follows the dragged position.
QString TransportBar::positionAccessibleValue() const
{
    if (!ready())
        return {};
    return formatDuration(m_playback->head()->position()) + QStringLiteral(" of ") +
           formatDuration(std::max(0.0, m_playback->head()->duration()));
}

// Returns 0 when no video is current as well; canRate tells that case apart.
int TransportBar::rating() const
{
    if (!ready())
        return 0;
    const auto path = m_playback->currentPath();
    return path ? m_library->getRating(*path) : 0;
}

bool TransportBar::canRate() const
{
    if (!ready())
        return false;
    return m_playback->currentPath().has_value();
}

bool TransportBar::playing() const
{
    if (!ready())
        return false;
    return m_playback->head()->playing();
}

int TransportBar::skipSeconds() const
{
    if (!ready())
        return 0;
    return m_library->skipSeconds();
}

QStringList TransportBar::orderNames() const
{
    return playOrderNames();
}

int TransportBar::orderIndex() const
{
    if (!ready())
        return 0;
    return pickerIndex(m_library->order());
}

QStringList TransportBar::speedNames() const
{
    QStringList names;
    for (double speed : speedChoices)
        names.append(speedLabel(speed));
    return names;
}

int TransportBar::speedIndex() const
{
    if (!ready())
        return 0;
    // The match is exact, which suits speeds set by chooseSpeed because they come from this same
    // table. A speed outside the table gives -1, meaning no entry is selected.
    const auto it = std::find(speedChoices.begin(), speedChoices.end(), m_library->speed());
    return it == speedChoices.end() ? -1 : int(it - speedChoices.begin());
}

int TransportBar::volume() const
{
    if (!ready())
        return 0;
    return m_library->volume();
}

void TransportBar::beginScrub()
{
    if (!ready())
        return;
    m_scrubbing = true;
    // Starting from the playhead means that a release without any movement seeks to where the drag
    // began, not to the target of an earlier drag.
    m_scrubPosition = m_playback->head()->position();
    emit scrubbingChanged();
    emit textsChanged();
}

// The value is taken without a range check. Outside a drag it has no effect on the texts or the
// slider value, which then come from the playhead.
void TransportBar::scrubTo(double seconds)
{
    if (!ready())
        return;
    m_scrubPosition = seconds;
    emit scrubbingChanged();
    emit textsChanged();
}

void TransportBar::endScrub()
{
    if (!ready())
        return;
    // A release without a drag in progress must not seek to a leftover position.
    if (!m_scrubbing)
        return;
    m_scrubbing = false;
    m_playback->engine().seek(m_scrubPosition);
    // The label must not jump back before the engine reports the new time.
    m_playback->head()->setPosition(m_scrubPosition);
    emit scrubbingChanged();
    emit textsChanged();
}

void TransportBar::previous()
{
    if (!ready())
        return;
    m_playback->playAt(m_playback->stepIndex(-1));
}

void TransportBar::next()
{
    if (!ready())
        return;
    m_playback->playAt(m_playback->stepIndex(1));
}

void TransportBar::skipBack()
{
    if (!ready())
        return;
    m_playback->skip(-m_library->skipSeconds());
}

void TransportBar::skipForward()
{
    if (!ready())
        return;
    m_playback->skip(m_library->skipSeconds());
}

void TransportBar::togglePlayPause()
{
    if (!ready())
        return;
    m_playback->togglePlayPause();
}

void TransportBar::rate(int stars)
{
    if (!ready())
        return;
    if (const auto path = m_playback->currentPath())
        m_library->setRating(stars, {*path});
}

void TransportBar::chooseOrder(int index)
{
    if (!ready())
        return;
    // Rejects -1 as well, which the cast to size_t below would turn into a huge index.
    if (index < 0 || index >= int(pickerOrders.size()))
        return;
    m_library->setOrder(pickerOrders[size_t(index)]);
    m_library->saveState();
    // Picking shuffle while it is already the order draws a new shuffle too, since the previous
    // order is not compared.
    if (pickerOrders[size_t(index)] == PlayOrder::shuffle)
        m_playback->reshuffle(m_playback->index());
}

void TransportBar::chooseSpeed(int index)
{
    if (!ready())
        return;
    if (index < 0 || index >= int(speedChoices.size()))
        return;
    const double speed = speedChoices[size_t(index)];
    m_library->setSpeed(speed);
    m_library->saveState();
    // The engine applies a new rate at once only while it plays; a paused player picks it up
    // when it next plays.
    m_playback->engine().setRate(speed);
}

void TransportBar::setVolume(double value)
{
    if (!ready())
        return;
    // Drops the fraction, so 79.9 becomes 79, and gives the library and the engine the same whole
    // number. Unlike the order and speed choices, this method does not call saveState.
    const int volume = int(std::trunc(value));
    m_library->setVolume(volume);
    m_playback->engine().setVolume(volume);
    emit settingsChanged();
}

} // namespace brc

#include "moc_TransportBar.cpp"
