#pragma once
// The transport bar's model: the position slider, the buttons and pickers below the video, with
// their texts. The QML bar binds to it and calls its actions; it holds no state beyond a drag on
// the position slider.

#include "library/Library.h"
#include "playback/PlaybackController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>

namespace brc {

// The texts of the star buttons: "Clear the rating" for the current rating, "Rate n star(s)"
// for the others.
QString starButtonText(int stars, int current);
// "Normal" is not used here: the bar shows every speed as a number followed by "×".
QString speedLabel(double speed);
// The play orders in the order the pickers offer them, and their names there.
inline constexpr std::array<PlayOrder, 4> pickerOrders{PlayOrder::all, PlayOrder::one, PlayOrder::shuffle,
                                                       PlayOrder::once};
QStringList playOrderNames();
// The picker position of an order.
int pickerIndex(PlayOrder order);

// The skip icon for a step: the numbered ones exist for 15, 30 and 60 seconds.
QString skipIconName(bool forward, int seconds);

class TransportBar : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* player READ playerObject WRITE setPlayerObject NOTIFY attached)
    Q_PROPERTY(QObject* library READ libraryObject WRITE setLibraryObject NOTIFY attached)
    Q_PROPERTY(bool scrubbing READ scrubbing NOTIFY scrubbingChanged)
    Q_PROPERTY(double scrubPosition READ scrubPosition NOTIFY scrubbingChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY textsChanged)
    Q_PROPERTY(QString lengthText READ lengthText NOTIFY textsChanged)
    Q_PROPERTY(double sliderMaximum READ sliderMaximum NOTIFY textsChanged)
    Q_PROPERTY(double sliderValue READ sliderValue NOTIFY textsChanged)
    Q_PROPERTY(bool sliderEnabled READ sliderEnabled NOTIFY textsChanged)
    Q_PROPERTY(QString positionAccessibleValue READ positionAccessibleValue NOTIFY textsChanged)
    Q_PROPERTY(int rating READ rating NOTIFY ratingChanged)
    Q_PROPERTY(bool canRate READ canRate NOTIFY ratingChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY textsChanged)
    Q_PROPERTY(int skipSeconds READ skipSeconds NOTIFY settingsChanged)
    Q_PROPERTY(QString backIcon READ backIcon NOTIFY settingsChanged)
    Q_PROPERTY(QString forwardIcon READ forwardIcon NOTIFY settingsChanged)
    Q_PROPERTY(QStringList orderNames READ orderNames CONSTANT)
    Q_PROPERTY(int orderIndex READ orderIndex NOTIFY settingsChanged)
    Q_PROPERTY(QStringList speedNames READ speedNames CONSTANT)
    Q_PROPERTY(int speedIndex READ speedIndex NOTIFY settingsChanged)
    Q_PROPERTY(int volume READ volume NOTIFY settingsChanged)

public:
    // The bar acts once both the player and the library are set.
    explicit TransportBar(QObject* parent = nullptr);
    TransportBar(PlaybackController& playback, Library& library, QObject* parent = nullptr);

    QObject* playerObject() const;
    void setPlayerObject(QObject* player);
    QObject* libraryObject() const;
    void setLibraryObject(QObject* library);

    bool scrubbing() const { return m_scrubbing; }
    double scrubPosition() const { return m_scrubPosition; }
    QString elapsedText() const;
    QString lengthText() const;
    double sliderMaximum() const;
    double sliderValue() const;
    bool sliderEnabled() const;
    QString positionAccessibleValue() const;
    int rating() const;
    bool canRate() const;
    bool playing() const;
    int skipSeconds() const;
    QString backIcon() const { return skipIconName(false, skipSeconds()); }
    QString forwardIcon() const { return skipIconName(true, skipSeconds()); }
    QStringList orderNames() const;
    int orderIndex() const;
    QStringList speedNames() const;
    int speedIndex() const;
    int volume() const;

    // The position slider: a drag moves only the shown position; releasing seeks once.
    Q_INVOKABLE void beginScrub();
    Q_INVOKABLE void scrubTo(double seconds);
    Q_INVOKABLE void endScrub();

    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    Q_INVOKABLE void skipBack();
    Q_INVOKABLE void skipForward();
    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void rate(int stars);
    // Sets the play order; a switch to shuffle starts the new order with the video that plays.
    Q_INVOKABLE void chooseOrder(int index);
    Q_INVOKABLE void chooseSpeed(int index);
    Q_INVOKABLE void setVolume(double value);
    Q_INVOKABLE QString starText(int stars) const { return starButtonText(stars, rating()); }

signals:
    void attached();
    void scrubbingChanged();
    void textsChanged();
    void ratingChanged();
    void settingsChanged();

private:
    void connectModels();
    bool ready() const { return m_playback && m_library; }

    QPointer<PlaybackController> m_playback;
    QPointer<Library> m_library;
    bool m_scrubbing = false;
    double m_scrubPosition = 0;
};

} // namespace brc
