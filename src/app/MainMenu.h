#pragma once
// The main menu's model: titles, check marks and enabling of the menu items, recomputed from the
// app model, the library and the player, and the actions behind them. Playback items act only
// while the player is ready (the player guard) and otherwise do nothing.

#include <QObject>
#include <QStringList>
#include <QVariantList>

namespace brc {

class AppModel;
class Library;

// "Normal" for 1.0, else the number in the user's locale and "×".
QString menuSpeedLabel(double speed);

class MainMenu final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString playTitle READ playTitle NOTIFY changed)
    Q_PROPERTY(QString skipForwardTitle READ skipForwardTitle NOTIFY changed)
    Q_PROPERTY(QString skipBackTitle READ skipBackTitle NOTIFY changed)
    Q_PROPERTY(QString fullScreenTitle READ fullScreenTitle NOTIFY changed)
    Q_PROPERTY(QVariantList recentFolders READ recentFolders NOTIFY changed)
    Q_PROPERTY(bool canPlayFiveStars READ canPlayFiveStars NOTIFY changed)
    Q_PROPERTY(bool profileOpen READ profileOpen NOTIFY changed)
    Q_PROPERTY(int currentRating READ currentRating NOTIFY changed)
    Q_PROPERTY(QStringList orderNames READ orderNames CONSTANT)
    Q_PROPERTY(int orderIndex READ orderIndex NOTIFY changed)
    Q_PROPERTY(QStringList speedNames READ speedNames CONSTANT)
    Q_PROPERTY(int speedIndex READ speedIndex NOTIFY changed)

public:
    MainMenu(AppModel& app, Library& library, QObject* parent = nullptr);

    QString playTitle() const;
    QString skipForwardTitle() const;
    QString skipBackTitle() const;
    QString fullScreenTitle() const;
    // [{name, path}] of the recent folders, in list order.
    QVariantList recentFolders() const;
    bool canPlayFiveStars() const;
    bool profileOpen() const;
    int currentRating() const;
    QStringList orderNames() const;
    int orderIndex() const;
    QStringList speedNames() const;
    int speedIndex() const;

    Q_INVOKABLE void openFolder(const QString& path);
    Q_INVOKABLE void clearRecentFolders();
    Q_INVOKABLE void playFiveStars();
    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void skipForward();
    Q_INVOKABLE void skipBack();
    Q_INVOKABLE void chooseOrder(int index);
    Q_INVOKABLE void chooseSpeed(int index);
    Q_INVOKABLE void stop();
    Q_INVOKABLE void rate(int stars);

signals:
    void changed();

private:
    bool guard() const;
    void followPlayer();

    AppModel& m_app;
    Library& m_library;
};

} // namespace brc
