#pragma once
// The rows of the playlist sidebar as a list model: the controller's rows (folder headings and
// videos) for the list, or only its videos for the poster grid. A rebuilt row list reaches the
// view as the rows that were removed and inserted; it comes as a reset only when the kept rows
// changed their order (a sort) or the change is scattered over more places than row changes
// are cheaper than a fresh start (see maxChangeRanges). A new selection, current video, rating,
// tag, file problem or duplicate mark reaches it as a change of the rows concerned. Dates and
// sizes are read when a row asks for them (it comes on screen) and answer from the library's
// cache after the first reading.
// Lives on the GUI thread.

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>

namespace brc {

class AppModel;
class Library;
class PlaybackController;

class PlaylistRowsModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        RowIdRole,
        PathRole,
        NameRole,
        HeadingRole,
        CurrentRole,
        SelectedRole,
        RatingRole,
        TagsRole,
        TagsTipRole,
        ProblemRole,
        DuplicateRole,
        DateRole,
        SizeRole,
        PosterRole,
        BigPosterRole,
        TagsFittingRole,
    };

    // `videosOnly` leaves the headings out (the poster grid).
    PlaylistRowsModel(Library& library, PlaybackController& player, AppModel* app, bool videosOnly,
                      QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The identities of the rows as the view has them ("#" and the text for a heading, the path
    // for a video).
    const QStringList& ids() const { return m_ids; }
    // The row with that identity, or -1.
    Q_INVOKABLE int indexOf(const QString& id) const;
    // The video of that row; empty for a heading or a row that is not there.
    Q_INVOKABLE QString pathAt(int row) const;
    // Brings the rows in line with the controller's, row by row where it can. While `following`
    // is off the model keeps what it has and catches up when it is turned on again.
    void sync();
    void setFollowing(bool following);
    bool following() const { return m_following; }
    // How many resets the model has made (sorts, new playlists); tests read it.
    int resets() const { return m_resets; }

    // A row came on screen: reads its date and size when they are not known yet.
    Q_INVOKABLE void loadInfo(int row);

signals:
    void countChanged();

private:
    QStringList currentIds() const;
    void changeRole(const QList<int>& roles);
    void changeRows(const QSet<QString>& ids, const QList<int>& roles);
    void followSelection();
    void followCurrent();

    Library& m_library;
    PlaybackController& m_player;
    QPointer<AppModel> m_app;
    bool m_videosOnly = false;
    bool m_following = true;
    int m_resets = 0;
    QStringList m_ids;
    mutable QHash<QString, int> m_rowOf; // built on first use after a change of rows
    mutable bool m_rowOfValid = false;
    QSet<QString> m_selected;
    QString m_current;
    struct Info {
        QString date;
        QString size;
    };
    QHash<QString, Info> m_info;
    QSet<QString> m_infoAsked;
};

} // namespace brc
