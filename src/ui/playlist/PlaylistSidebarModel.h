#pragma once
// The playlist sidebar's model: the panel's own state (width drag, the tag strip's expansion),
// what its sections show (counts, the tag chips, the columns and sort of the list), the rows of
// the list and the tiles of the grid, the Files and row menus, and the actions behind every
// control. One model lives as long as the panel is on screen; it starts from its defaults each
// time, except the tag strip's expansion (user defaults "playlistTagsExpanded") and the width
// (the library's playlistWidth). Lives on the GUI thread.

#include "PlaylistSidebar.h"
#include "TagChipsModel.h"

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QVariantList>
#include <optional>

Q_MOC_INCLUDE("playback/HiddenVideosController.h")
Q_MOC_INCLUDE("duplicates/DuplicatesController.h")
Q_MOC_INCLUDE("suggestions/AIController.h")

namespace brc {

class AppModel;
class HiddenVideosController;
class DuplicatesController;
class AIController;
class Library;
class PlaybackController;
class PlaylistRowsModel;
class PlaylistGridModel;
class LookAlikeSearch;

class PlaylistSidebarModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* app READ appObject WRITE setAppObject NOTIFY attached)
    Q_PROPERTY(brc::HiddenVideosController* hiddenVideos READ hiddenVideos WRITE setHiddenVideos NOTIFY
                   controllersChanged)
    Q_PROPERTY(
        brc::DuplicatesController* duplicates READ duplicates WRITE setDuplicates NOTIFY controllersChanged)
    Q_PROPERTY(brc::AIController* ai READ ai WRITE setAI NOTIFY controllersChanged)
    Q_PROPERTY(brc::PlaylistRowsModel* rows READ rows NOTIFY attached)
    Q_PROPERTY(brc::PlaylistRowsModel* tiles READ tiles NOTIFY attached)
    // The tiles in rows of gridColumns, what the poster grid shows.
    Q_PROPERTY(brc::PlaylistGridModel* gridRows READ gridRows NOTIFY attached)
    Q_PROPERTY(double width READ width NOTIFY widthChanged)
    Q_PROPERTY(int gridColumns READ gridColumns NOTIFY widthChanged)
    Q_PROPERTY(bool listStyle READ listStyle WRITE setListStyle NOTIFY styleChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY countsChanged)
    // The videos the filters leave on show.
    Q_PROPERTY(int shownCount READ shownCount NOTIFY countsChanged)
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY selectionChanged)
    // The tag strip.
    Q_PROPERTY(brc::TagChipsModel* tagChips READ tagChips NOTIFY attached)
    Q_PROPERTY(int tagCount READ tagCount NOTIFY tagsChanged)
    // tagChips holds the chips the strip lays out (shownTagChips); "+N more" stands for the rest,
    // which allTagChips lists, every tag, only while allTagsOpen.
    Q_PROPERTY(QString moreTagsText READ moreTagsText NOTIFY tagsChanged)
    Q_PROPERTY(bool allTagsOpen READ allTagsOpen WRITE setAllTagsOpen NOTIFY tagsChanged)
    Q_PROPERTY(brc::TagChipsModel* allTagChips READ allTagChips NOTIFY attached)
    Q_PROPERTY(bool filterActive READ filterActive NOTIFY tagsChanged)
    Q_PROPERTY(bool tagsExpanded READ tagsExpanded NOTIFY tagsChanged)
    Q_PROPERTY(bool chipsShowing READ chipsShowing NOTIFY tagsChanged)
    Q_PROPERTY(bool showModeSwitch READ showModeSwitch NOTIFY tagsChanged)
    Q_PROPERTY(bool modeAny READ modeAny WRITE setModeAny NOTIFY tagsChanged)
    Q_PROPERTY(QString modeHelp READ modeHelp NOTIFY tagsChanged)
    Q_PROPERTY(QString filterCountText READ filterCountText NOTIFY countsChanged)
    // The list's columns and order.
    Q_PROPERTY(bool showDate READ showDate NOTIFY widthChanged)
    Q_PROPERTY(bool showSize READ showSize NOTIFY widthChanged)
    Q_PROPERTY(QString sortKey READ sortKey NOTIFY sortChanged)
    Q_PROPERTY(bool sortDescending READ sortDescending NOTIFY sortChanged)
    Q_PROPERTY(bool showThumbnails READ showThumbnails WRITE setShowThumbnails NOTIFY sortChanged)
    Q_PROPERTY(bool showRemark READ showRemark NOTIFY widthChanged)
    Q_PROPERTY(double remarkWidth READ remarkWidth NOTIFY widthChanged)
    Q_PROPERTY(bool showVerdict READ showVerdict NOTIFY widthChanged)
    Q_PROPERTY(bool showPoster READ showPoster NOTIFY widthChanged)
    // The AI parts (PlaylistSidebarModelAI.cpp): the engine's status, the verdicts, look-alikes.
    Q_PROPERTY(bool engineBusy READ engineBusy NOTIFY engineChanged)
    Q_PROPERTY(QString engineStatus READ engineStatus NOTIFY engineChanged)
    Q_PROPERTY(QString engineDetail READ engineDetail NOTIFY engineChanged)
    Q_PROPERTY(QString stopHelp READ stopHelp NOTIFY engineChanged)
    Q_PROPERTY(int verdictRevision READ verdictRevision NOTIFY verdictsChanged)
    Q_PROPERTY(bool lookAlikeOn READ lookAlikeOn NOTIFY lookAlikeChanged)
    Q_PROPERTY(bool lookAlikeEnabled READ lookAlikeEnabled NOTIFY lookAlikeChanged)
    Q_PROPERTY(QString lookAlikeHelp READ lookAlikeHelp NOTIFY lookAlikeChanged)
    Q_PROPERTY(bool lookAlikeShown READ lookAlikeShown NOTIFY lookAlikeChanged)
    Q_PROPERTY(QString openTag READ openTag NOTIFY lookAlikeChanged)
    Q_PROPERTY(bool aiLoading READ aiLoading NOTIFY lookAlikeChanged)
    Q_PROPERTY(QString aiNote READ aiNote NOTIFY lookAlikeChanged)
    Q_PROPERTY(QVariantList aiCandidates READ aiCandidates NOTIFY lookAlikeChanged)

public:
    // The user-defaults key of the tag strip's expansion.
    static constexpr auto tagsExpandedKey = "playlistTagsExpanded";

    explicit PlaylistSidebarModel(QObject* parent = nullptr);
    // Attaches the models at once (tests and benchmarks).
    PlaylistSidebarModel(Library& library, PlaybackController& player, AppModel* app,
                         QObject* parent = nullptr);
    ~PlaylistSidebarModel() override;

    QObject* appObject() const;
    void setAppObject(QObject* app);
    // What the Hide, Unhide and Show Hidden entries ask.
    HiddenVideosController* hiddenVideos() const;
    void setHiddenVideos(HiddenVideosController* controller);
    // What the moved and missing files entries ask.
    DuplicatesController* duplicates() const;
    void setDuplicates(DuplicatesController* controller);
    // What the AI menu, the engine status and the Safe/NSFW chips ask.
    AIController* ai() const;
    void setAI(AIController* controller);
    PlaylistRowsModel* rows() const { return m_rows; }
    PlaylistRowsModel* tiles() const { return m_tiles; }
    PlaylistGridModel* gridRows() const { return m_gridRows; }

    double width() const;
    int gridColumns() const;
    bool listStyle() const;
    void setListStyle(bool list);
    QString countText() const;
    int shownCount() const;
    int selectionCount() const;

    TagChipsModel* tagChips() const { return m_chips; }
    int tagCount() const { return m_tagTotal; }
    QString moreTagsText() const;
    bool allTagsOpen() const { return m_allTagsOpen; }
    void setAllTagsOpen(bool open);
    TagChipsModel* allTagChips() const { return m_allChips; }
    bool filterActive() const;
    bool tagsExpanded() const { return m_tagsExpanded; }
    bool chipsShowing() const { return filterActive() || m_tagsExpanded; }
    bool showModeSwitch() const;
    bool modeAny() const;
    void setModeAny(bool any);
    QString modeHelp() const { return PlaylistSidebar::tagModeHelp(modeAny()); }
    QString filterCountText() const;

    PlaylistSidebar::ColumnLayout columns() const;
    bool showDate() const { return columns().showDate; }
    bool showSize() const { return columns().showSize; }
    QString sortKey() const;
    bool sortDescending() const;
    bool showThumbnails() const;
    void setShowThumbnails(bool on);
    bool showRemark() const { return columns().showRemark; }
    double remarkWidth() const { return columns().remarkWidth; }
    bool showVerdict() const { return columns().showVerdict; }
    bool showPoster() const { return columns().showPoster; }

    // ---- the AI parts (PlaylistSidebarModelAI.cpp)
    bool engineBusy() const;
    QString engineStatus() const;
    QString engineDetail() const;
    QString stopHelp() const;
    int verdictRevision() const { return m_verdictRevision; }
    // A row's chips and remark: {safeCurrent, nsfwCurrent, userMarked, safeDisabled, nsfwDisabled,
    // remark}.
    Q_INVOKABLE QVariantMap verdict(const QString& path) const;
    // A chip's click: the user's Safe ("safe") or NSFW ("nsfw") answer for the video.
    Q_INVOKABLE void mark(const QString& path, const QString& label);
    Q_INVOKABLE QVariantList aiMenu() const;
    QList<PlaylistSidebar::MenuEntry> aiMenuEntries() const;
    Q_INVOKABLE void stopAnalysis();
    LookAlikeSearch* lookAlikes() const { return m_lookAlikes; }
    bool lookAlikeOn() const;
    bool lookAlikeEnabled() const;
    QString lookAlikeHelp() const;
    bool lookAlikeShown() const;
    QString openTag() const;
    bool aiLoading() const;
    QString aiNote() const;
    QVariantList aiCandidates() const;
    Q_INVOKABLE void toggleLookAlikes();
    Q_INVOKABLE void acceptLookAlike(const QString& key);
    Q_INVOKABLE void rejectLookAlike(const QString& key);
    Q_INVOKABLE void previewLookAlike(const QString& key);

    // ---- actions
    Q_INVOKABLE void clearNameFilter();
    // The width handle: the horizontal translation of the drag under way, then its end, which
    // writes state.json once.
    Q_INVOKABLE void dragWidth(double translation);
    Q_INVOKABLE void endWidthDrag();
    Q_INVOKABLE void toggleTagsExpanded();
    Q_INVOKABLE void cycleTag(const QString& tag);
    Q_INVOKABLE void clearTagFilter();
    // A title of the column header or an order of the sort menu ("folder", "name", "date", "size").
    Q_INVOKABLE void chooseSort(const QString& key);
    Q_INVOKABLE void selectAllVisible();
    Q_INVOKABLE void selectNone();
    // A click on a row or tile, with the keys held now: selects, and plays on a plain click.
    Q_INVOKABLE void click(const QString& path);
    bool click(const QString& path, Qt::KeyboardModifiers modifiers);
    Q_INVOKABLE void hide();
    // The row or tile of the playing video, for scrolling it into view; -1 when it is not shown or
    // two or more videos are selected.
    Q_INVOKABLE int playingRow(bool tiles) const;

    // ---- menus, as lists of {kind, text, action, argument, enabled, checkable, checked, tip,
    // entries}
    Q_INVOKABLE QVariantList filesMenu() const;
    Q_INVOKABLE QVariantList rowMenu(const QString& path) const;
    QList<PlaylistSidebar::MenuEntry> filesMenuEntries() const;
    QList<PlaylistSidebar::MenuEntry> rowMenuEntries(const QString& path) const;
    // Runs a menu entry: of the Files menu when `path` is empty, else of that row's menu.
    Q_INVOKABLE void trigger(const QString& action, const QString& path, const QString& argument);
    QStringList fileTargets() const;
    // The selected videos that the rows show, in the selection's order.
    QStringList listedSelection() const;

signals:
    void attached();
    void controllersChanged();
    void widthChanged();
    void styleChanged();
    void countsChanged();
    void selectionChanged();
    void tagsChanged();
    void sortChanged();
    // The window with this identifier is to open ("info" for Get Info, "duplicates", "settings",
    // "people").
    void windowRequested(const QString& identifier);
    void engineChanged();
    void verdictsChanged();
    void lookAlikeChanged();

private:
    void attach(Library* library, PlaybackController* player, AppModel* app);
    void scheduleTags();
    void rebuildTags();
    void rename(const QString& path);
    void attachAI();
    // Whether any video of the playlist has an analysis record (the AI's columns show only then).
    void checkVerdicts();
    // Runs an entry of the AI menu or the row menu's Classify; false for any other action.
    bool triggerAI(const QString& action, const QStringList& paths);

    Library* m_library = nullptr;
    QPointer<PlaybackController> m_player;
    QPointer<AppModel> m_app;
    QPointer<HiddenVideosController> m_hiddenVideos;
    QPointer<DuplicatesController> m_duplicates;
    QPointer<AIController> m_ai;
    PlaylistRowsModel* m_rows = nullptr; // children
    PlaylistRowsModel* m_tiles = nullptr;
    PlaylistGridModel* m_gridRows = nullptr;
    QSettings m_settings;
    bool m_tagsExpanded = true;
    std::optional<double> m_widthAtDragStart;
    TagChipsModel* m_chips = nullptr;    // a child
    TagChipsModel* m_allChips = nullptr; // a child
    int m_tagTotal = 0;
    bool m_allTagsOpen = false;
    QTimer m_tagsWork;
    int m_verdictRevision = 0;
    bool m_anyVerdict = false;
    LookAlikeSearch* m_lookAlikes = nullptr; // a child, with the models
};

} // namespace brc
