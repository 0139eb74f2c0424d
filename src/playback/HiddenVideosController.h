#pragma once
// The hidden videos as the user meets them: which password sheet is needed, the request that
// waits for it, and the outcome of hiding, unhiding, playing and locking the hidden list. The
// hidden set and the lock belong to the library; the hidden list plays in the playback
// controller. Lives on the GUI thread; writes no file of its own.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace brc {

class Library;
class PlaybackController;

class HiddenVideosController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sheet READ sheetText WRITE setSheetText NOTIFY sheetChanged)

public:
    // The password sheets; the raw text of each kind is its name.
    enum class SheetKind { create, unlock, change };
    static QString sheetKindText(SheetKind kind);
    // The kind whose raw text is exactly `text`, else none.
    static std::optional<SheetKind> sheetKindFromText(const QString& text);

    // How an outcome or a refusal reaches the user.
    using Notify = std::function<void(const QString& title, const QString& detail)>;

    // `clearSelection` empties the selection of playlist rows, which hiding and unhiding change.
    HiddenVideosController(Library& library, Notify notify, std::function<void()> clearSelection,
                           QObject* parent = nullptr);
    ~HiddenVideosController() override;

    // The player whose playlist shows the hidden list; until it is attached nothing plays.
    void attachPlayer(PlaybackController& player);

    // The password sheet the player window is to present; none when no sheet is wanted.
    const std::optional<SheetKind>& sheet() const { return m_sheet; }
    void setSheet(std::optional<SheetKind> kind);
    // The raw text of sheet, "" for none; an unknown text sets none.
    QString sheetText() const;
    void setSheetText(const QString& text);
    // The paths waiting to be hidden until a first password exists.
    const QStringList& pendingHide() const { return m_pendingHide; }
    // Whether something waits to run once the password sheet succeeds.
    bool hasAfterUnlock() const { return bool(m_afterUnlock); }

    // Plays the hidden list when nothing stands in the way; otherwise asks for the password (or a
    // first one) and plays it once the sheet succeeds. Nothing hidden: a notice, no sheet.
    Q_INVOKABLE void show();
    // Plays the hidden list (player guard).
    Q_INVOKABLE void play();
    // Locks the list for the rest of the run, closes the playlist and says so.
    Q_INVOKABLE void lock();
    // Hides the videos at once when a password exists, else first asks for one.
    Q_INVOKABLE void hide(const QStringList& paths);
    // Hides what waits in pendingHide (emptying it and closing the sheet), clears the selection,
    // refreshes the playlist and reports the count.
    Q_INVOKABLE void performHide();
    // Takes the videos off the hidden set, refreshes the playlist (closing it when nothing stays
    // hidden) and reports the count.
    Q_INVOKABLE void unhide(const QStringList& paths);
    // The sheet of `kind` succeeded: closes it and carries out what waited for it.
    void finishSheet(SheetKind kind);
    Q_INVOKABLE void finishSheet(const QString& kind);
    // The sheet closed without success: closes it and drops what waited for it, so a later
    // sheet cannot carry out a request the user cancelled.
    Q_INVOKABLE void abandonSheet();

signals:
    void sheetChanged();

private:
    Library& m_library;
    Notify m_notify;
    std::function<void()> m_clearSelection;
    QPointer<PlaybackController> m_player;
    std::optional<SheetKind> m_sheet;
    QStringList m_pendingHide;
    std::function<void()> m_afterUnlock;
};

} // namespace brc
