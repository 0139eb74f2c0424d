#pragma once
// The library sidebar's model: its rows from top to bottom (the Open Folder button, the Resume
// row, the Pinned, Recent and Stars sections, the tags under their headings, the tags under no
// heading, the readings and the people), their menus, and the actions behind clicks and menu items.
//
// One model lives as long as the sidebar is on screen. It rebuilds its rows whenever the library
// or the player changes (once per turn of the event loop) and hands the view only the rows that
// changed, so the list keeps its scroll position. Folder counts walk the folder trees on worker
// threads; a folder is counted once per model, and rows show no count until then.
// Lives on the GUI thread.

#include "ui/player/LibrarySidebar.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

Q_MOC_INCLUDE("duplicates/DuplicatesController.h")
Q_MOC_INCLUDE("suggestions/AIController.h")

namespace brc {

class AppModel;
class DuplicatesController;
class AIController;
class FaceStore;
class Library;
class PlaybackController;

class LibrarySidebarModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QObject* app READ appObject WRITE setAppObject NOTIFY attached)
    Q_PROPERTY(
        brc::DuplicatesController* duplicates READ duplicates WRITE setDuplicates NOTIFY duplicatesChanged)
    Q_PROPERTY(brc::AIController* ai READ ai WRITE setAI NOTIFY aiChanged)
    // The people model, whose names and face pictures the People block shows.
    Q_PROPERTY(QObject* faces READ facesObject WRITE setFacesObject NOTIFY attached)
    Q_PROPERTY(double width READ width NOTIFY widthChanged)
    Q_PROPERTY(bool canHide READ canHide NOTIFY canHideChanged)

public:
    // The user-defaults keys of the sections' and groups' open states.
    static constexpr auto pinnedOpenKey = "sidebarPinnedOpen";
    static constexpr auto recentOpenKey = "sidebarRecentOpen";
    static constexpr auto starsOpenKey = "sidebarStarsOpen";
    static constexpr auto openHeadingsKey = "sidebarOpenHeadings";

    enum Role {
        KindRole = Qt::UserRole + 1,
        RowIdRole,
        TitleRole,
        TipRole,
        IconRole,
        CurrentRole,
        EnabledRole,
        ChevronRole,
        DimmedRole,
        GapRole,
        SubjectRole,
        PinnedIndexRole,
        MenuRole,
        PictureRole,
    };

    // One line of the sidebar. `kind` tells the view how to draw it: "openFolder" (the button),
    // "row" (a clickable row), "header" (a section or group header), "note" (a section's empty
    // text) or "title" (the plain title of the "Tags" block).
    struct Row {
        QString kind = {};
        QString id = {}; // unique and stable while the row stays
        QString title = {};
        QString tip = {};
        QString icon = {};    // an image URL, or empty
        bool picture = false; // the icon is a picture (a face), drawn as it is rather than tinted
        bool current = false;
        bool enabled = true;
        QString chevron = {};
        bool dimmed = false;
        int gap = 0;          // space above the row
        QString subject = {}; // a folder path, a name, or a section or group key
        int pinnedIndex = -1;
        QString menu = {};   // "folder", "pinned", "tag", "reading", "person", or empty
        QString action = {}; // what a click does: "chooseFolder", "resume", "folder", "name", "toggle"
        bool operator==(const Row&) const = default;
    };

    explicit LibrarySidebarModel(QObject* parent = nullptr);
    // Attaches the models at once (tests and benchmarks); the app may be absent, and then the
    // menu items that run its actions do nothing.
    LibrarySidebarModel(Library& library, PlaybackController* player, AppModel* app,
                        QObject* parent = nullptr);
    ~LibrarySidebarModel() override;

    QObject* appObject() const;
    void setAppObject(QObject* app);
    // What a folder's "Find Missing Videos" asks.
    DuplicatesController* duplicates() const;
    void setDuplicates(DuplicatesController* controller);
    // What the Train Tags entries ask.
    AIController* ai() const;
    void setAI(AIController* controller);
    QObject* facesObject() const;
    void setFacesObject(QObject* faces);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const QList<Row>& rows() const { return m_rows; }
    // The position of the row with that id, or -1.
    Q_INVOKABLE int indexOfRow(const QString& id) const;
    // Whether the keyboard stops at a row: a clickable row, a header or the Open Folder button.
    Q_INVOKABLE bool takesKeys(int row) const;

    double width() const;
    bool canHide() const;

    // Builds the rows now and hands the changes to the view (normally done once per event-loop
    // turn after a change).
    void rebuild();
    // The rows as the models stand now.
    QList<Row> buildRows() const;

    // The click on a row: opens its folder or plays its name, resumes the session, or toggles a
    // header. The Open Folder button asks the view for the folder chooser.
    Q_INVOKABLE void activate(int row);
    // While held (the pointer that clicked a row rests on the list) the recent folders keep the
    // order on show and no row comes or goes; letting go shows the new rows.
    Q_INVOKABLE void holdOrder(bool held);
    // The context menu of a row as a list of {kind, text, action, argument, enabled, entries}.
    Q_INVOKABLE QVariantList menuFor(int row) const;
    // Runs a menu entry's action for the subject (a folder path or a name) of the row it came from.
    Q_INVOKABLE void trigger(const QString& action, const QString& subject, const QString& argument);
    // Files the tag under the heading an answer to "New Heading…" names; a blank answer does
    // nothing.
    Q_INVOKABLE void fileUnderNewHeading(const QString& tag, const QString& answer);
    // A drop of text on the pinned row at `target`.
    Q_INVOKABLE void dropOnPinned(const QString& text, int target);
    // Moves the pinned folder at `from` to `to` and saves, even when nothing moved.
    void movePinned(int from, int to);
    // The width handle: the horizontal translation of the drag under way, then its end.
    Q_INVOKABLE void dragWidth(double translation);
    Q_INVOKABLE void endWidthDrag();
    // The footer's Hide button.
    Q_INVOKABLE void hide();

    // Folder counts received so far (path → videos found, hidden ones included).
    const QHash<QString, int>& counts() const { return m_counts; }

signals:
    void attached();
    void duplicatesChanged();
    void aiChanged();
    void widthChanged();
    void canHideChanged();
    // The Open Folder button was clicked.
    void chooseFolderRequested();
    // The "Add Person…" row: the People window.
    void openPeopleRequested();

private:
    void attach(Library* library, PlaybackController* player, AppModel* app);
    void scheduleRebuild();
    void rebuildForTags();
    void watchFaces();
    void applyRows(QList<Row> rows);
    void refreshFolderInfo();
    // Counts the folders on a worker thread; a row keeps its old count until the new one comes.
    void countInBackground(const QStringList& folders);
    // A folder playlist that opens, or gains or loses videos (a delete, a move, a discarded copy),
    // has the rows of its folder, of the folders above it and of those below it counted again.
    void recountAroundPlaylist();
    void storeCounts(const QHash<QString, int>& found);
    bool sectionOpen(const QString& section) const;
    void toggle(const Row& row);
    void playName(const QString& name);
    void trainFrom(const QStringList& videos, const QString& label);
    void askForNewHeading(const QString& tag);

    Library* m_library = nullptr;
    QPointer<PlaybackController> m_player;
    QPointer<AppModel> m_app;
    QPointer<DuplicatesController> m_duplicates;
    QPointer<AIController> m_ai;
    QPointer<FaceStore> m_faces;
    QList<Row> m_rows;
    QTimer m_rebuild;
    bool m_rebuiltThisTurn = false;
    QSettings m_settings;
    bool m_pinnedOpen = true;
    bool m_recentOpen = true;
    bool m_starsOpen = true;
    QString m_openHeadings;
    QHash<QString, int> m_counts;
    QSet<QString> m_counting; // folders whose count is on its way
    QStringList m_countedList;
    std::optional<QStringList> m_heldRecent;
    std::optional<QString> m_playlistRoot; // the folder playlist last seen, and its length
    qsizetype m_playlistSize = 0;
    std::optional<double> m_widthAtDragStart;
    bool m_canHide = false;
};

} // namespace brc
