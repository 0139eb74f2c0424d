#pragma once
// The tag panel's model: which videos the panel tags (the picked ones when two or more are
// picked, else the playing one), the tags they share, the profile's tags split into those on
// the videos and those a click adds, the tags read from the file, and the actions behind the
// entry field and the chips. Every change goes through the library, followed by one playlist
// refresh; the model keeps nothing but the typed text.

#include "ChipListModel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

namespace brc {

class AppModel;
class Library;
class PlaybackController;

class TagPanelModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* player READ playerObject WRITE setPlayerObject NOTIFY attached)
    Q_PROPERTY(QObject* library READ libraryObject WRITE setLibraryObject NOTIFY attached)
    Q_PROPERTY(QObject* app READ appObject WRITE setAppObject NOTIFY attached)
    Q_PROPERTY(QString typed READ typed WRITE setTyped NOTIFY typedChanged)
    Q_PROPERTY(bool canApply READ canApply NOTIFY typedChanged)
    Q_PROPERTY(bool tagsOpen READ tagsOpen WRITE setTagsOpen NOTIFY tagsOpenChanged)
    Q_PROPERTY(QStringList targets READ targets NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QStringList sharedTags READ sharedTags NOTIFY changed)
    Q_PROPERTY(QStringList ownTags READ ownTags NOTIFY changed)
    Q_PROPERTY(QStringList otherTags READ otherTags NOTIFY changed)
    // The same two lists as chip models that change row by row.
    Q_PROPERTY(QObject* ownChips READ ownChips CONSTANT)
    Q_PROPERTY(QObject* otherChips READ otherChips CONSTANT)
    Q_PROPERTY(QStringList fileTags READ fileTags NOTIFY changed)
    Q_PROPERTY(bool hasUserTags READ hasUserTags NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)

public:
    static constexpr auto tagsOpenKey = "tagPanelTagsOpen";

    explicit TagPanelModel(QObject* parent = nullptr);

    QObject* playerObject() const;
    void setPlayerObject(QObject* player);
    QObject* libraryObject() const;
    void setLibraryObject(QObject* library);
    QObject* appObject() const;
    void setAppObject(QObject* app);

    const QString& typed() const { return m_typed; }
    void setTyped(const QString& text);
    // The typed text has more than spaces and tabs.
    bool canApply() const;
    // Kept in the user's settings; open on a fresh install.
    bool tagsOpen() const;
    void setTagsOpen(bool open);

    QStringList targets() const;
    QString title() const;
    QStringList sharedTags() const;
    QStringList ownTags() const;
    QStringList otherTags() const;
    QObject* ownChips() { return &m_ownChips; }
    QObject* otherChips() { return &m_otherChips; }
    // The one target's tags that came from its file's metadata; none for several targets.
    QStringList fileTags() const;
    bool hasUserTags() const;
    QString countText() const;

    // Adds the typed tags to every target and empties the field; an entry with no tags in it
    // changes nothing and keeps its text.
    Q_INVOKABLE void applyTyped();
    // Takes the tag off every target.
    Q_INVOKABLE void untag(const QString& tag);
    // Adds the tag to every target that lacks it.
    Q_INVOKABLE void tagTargets(const QString& tag);

signals:
    void attached();
    void typedChanged();
    void tagsOpenChanged();
    void changed();

private:
    void refreshPlaylist();
    void updateChips();

    QPointer<PlaybackController> m_player;
    QPointer<Library> m_library;
    QPointer<AppModel> m_app;
    QString m_typed;
    ChipListModel m_ownChips;
    ChipListModel m_otherChips;
};

} // namespace brc
