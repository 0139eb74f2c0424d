/*
 * Builds the lists and texts a help window displays and carries out its two actions on the support
 * folder. The shortcut table starts as fixed rows that name menu items; their keys are looked up
 * through menuKeys, turned into chip text, and rows with an unbound item fall out before the model
 * wraps the result in variant maps for QML. The storage list takes the same route from a fixed
 * table. What concerns hidden videos is read from the library and its lock on each call, so
 * nothing is cached here, and one signal, hiddenChanged, tells the view to read those values
 * again.
 */
#include "HelpWindowModel.h"

#include "library/Library.h"
#include "ui/shared/AppModel.h"
#include "ui/shared/HelpPage.h"
#include "ui/shared/MainMenu.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QKeySequence>
#include <QUrl>

namespace brc {

namespace {

// A row of the table: `items` name the menu items whose keys are the chips; `gestures` are chips
// that are not keys (a click, or a key the menu does not own).
struct RowSpec {
    // Looked up with menuKeys when the table is built, so each string has to match an item name
    // known there. An item that yields no keys takes its whole row out of the table.
    QStringList items;
    // Shown exactly as written, after the keys of `items`, without passing through keyCapText or
    // any check that they work.
    QStringList gestures;
    QString what;
    // Plain text for the reader; nothing checks it against the menu that really holds the item, so
    // moving an item means editing it here too.
    QString where;
};

// The table in display order: shortcutSections walks sections and rows as listed and does no
// sorting. A row with empty `items` consists of gestures alone and is therefore never filtered
// out. Two items in one row become two chips in the order given, as with skipBack before
// skipForward.
const QList<std::pair<QString, QList<RowSpec>>>& rowSpecs()
{
    // Built on the first call and kept for the rest of the run, which is what makes returning a
    // reference sound.
    static const QList<std::pair<QString, QList<RowSpec>>> specs{
        {QStringLiteral("Playing"),
         {
             {{QStringLiteral("playPause")}, {}, QStringLiteral("Play or pause"), QStringLiteral("Anywhere")},
             {{QStringLiteral("skipBack"), QStringLiteral("skipForward")},
              {},
              QStringLiteral("Skip back or forward (Settings sets how far)"),
              QStringLiteral("Playback menu")},
             {{QStringLiteral("next"), QStringLiteral("previous")},
              {},
              QStringLiteral("Next or previous video"),
              QStringLiteral("Playback menu")},
             {{QStringLiteral("previousAlt"), QStringLiteral("nextAlt")},
              {},
              QStringLiteral("Next or previous video"),
              QStringLiteral("Playback menu")},
             {{QStringLiteral("stop")}, {}, QStringLiteral("Stop"), QStringLiteral("Playback menu")},
             {{},
              {QStringLiteral("double-click")},
              QStringLiteral("Full screen, on and off"),
              QStringLiteral("On the picture")},
             {{QStringLiteral("fullScreen"), QStringLiteral("leaveFullScreen")},
              {},
              QStringLiteral("Full screen, and the way out"),
              QStringLiteral("View menu")},
         }},
        {QStringLiteral("Windows and views"),
         {
             {{QStringLiteral("openFolder")},
              {},
              QStringLiteral("Open a folder"),
              QStringLiteral("File menu")},
             {{QStringLiteral("openProfile")},
              {},
              QStringLiteral("Open a profile"),
              QStringLiteral("File menu")},
             {{QStringLiteral("newProfile")},
              {},
              QStringLiteral("Make a new profile"),
              QStringLiteral("File menu")},
             {{QStringLiteral("toggleLibrary")},
              {},
              QStringLiteral("Show or hide the library"),
              QStringLiteral("File menu")},
             {{QStringLiteral("togglePlaylist")},
              {},
              QStringLiteral("Show or hide the playlist"),
              QStringLiteral("View menu")},
             {{QStringLiteral("asIcons")}, {}, QStringLiteral("Poster frames"), QStringLiteral("View menu")},
             {{QStringLiteral("asList")}, {}, QStringLiteral("The list"), QStringLiteral("View menu")},
         }},
        {QStringLiteral("Tagging and files"),
         {
             {{QStringLiteral("tagPanel")},
              {},
              QStringLiteral("Tag what is playing"),
              QStringLiteral("Tags menu")},
             {{QStringLiteral("rateFive")},
              {},
              QStringLiteral("Rate the playing video 5 stars"),
              QStringLiteral("Tags menu")},
             {{QStringLiteral("publish")},
              {},
              QStringLiteral("Publish this profile's tags to the shares"),
              QStringLiteral("File menu")},
             {{QStringLiteral("tagProfiles")},
              {},
              QStringLiteral("Tag Profiles"),
              QStringLiteral("Tags menu")},
             {{QStringLiteral("closeTagPanel")},
              {},
              QStringLiteral("Close the tag panel"),
              QStringLiteral("Tag panel")},
             {{},
              {QStringLiteral("Ctrl-click"), QStringLiteral("Shift-click")},
              QStringLiteral("Add one video to the selection, or take a run"),
              QStringLiteral("Playlist")},
             {{QStringLiteral("selectAll"), QStringLiteral("deselectAll")},
              {},
              QStringLiteral("Select all the videos showing, or none of them"),
              QStringLiteral("Edit menu")},
             {{QStringLiteral("getInfo")},
              {},
              QStringLiteral("Everything known about one video"),
              QStringLiteral("Edit menu")},
             {{QStringLiteral("reveal")},
              {},
              QStringLiteral("Show what is picked in the file manager"),
              QStringLiteral("Edit menu")},
             {{QStringLiteral("moveToTrash")},
              {},
              QStringLiteral("Move what is picked to the Trash"),
              QStringLiteral("Edit menu")},
             {{},
              {QStringLiteral("Space")},
              QStringLiteral("Preview a duplicate copy"),
              QStringLiteral("Find Duplicates")},
         }},
    };
    return specs;
}

} // namespace

// Parses the text as a key sequence and writes it back in the platform's own style, then swaps an
// arrow key's name at the end for its symbol. Where the native text is "Ctrl+Left", nine
// characters long, the last four are cut and "←" is added, giving "Ctrl+←". An empty input comes
// back empty.
QString keyCapText(const QString& keys)
{
    QString text = QKeySequence(keys).toString(QKeySequence::NativeText);
    static const QList<std::pair<QString, QString>> arrows{{QStringLiteral("Left"), QStringLiteral("←")},
                                                           {QStringLiteral("Right"), QStringLiteral("→")},
                                                           {QStringLiteral("Up"), QStringLiteral("↑")},
                                                           {QStringLiteral("Down"), QStringLiteral("↓")}};
    // The name must be the whole text or follow a "+". A bare endsWith would also catch "PgUp"
    // through its last two letters and turn it into "Pg↑". Once a symbol is in place the text no
    // longer ends in a name, so at most one replacement happens.
    for (const auto& [name, arrow] : arrows)
        if (text == name || text.endsWith(QLatin1Char('+') + name))
            text = text.left(text.size() - name.size()) + arrow;
    return text;
}

// Resolves the fixed rows against the menu's current keys. The table is put together anew on each
// call and returned by value, so a later call reflects whatever menuKeys answers then.
QList<ShortcutSection> shortcutSections()
{
    QList<ShortcutSection> sections;
    for (const auto& [title, specs] : rowSpecs()) {
        ShortcutSection section{title, {}};
        for (const RowSpec& spec : specs) {
            ShortcutRow row{{}, spec.what, spec.where};
            // Starts true so that a row made of gestures alone, for which the loop below never
            // runs, is kept.
            bool bound = true;
            for (const QString& item : spec.items) {
                const QString keys = menuKeys(item);
                // One missing key is enough to drop the row. If skipBack had a key and skipForward
                // had none, `bound` would end false and neither chip would appear. The empty chip
                // appended in that case goes away with the row.
                bound = bound && !keys.isEmpty();
                row.keys.append(keyCapText(keys));
            }
            row.keys += spec.gestures;
            if (bound)
                section.rows.append(row);
        }
        // A section is added even if all its rows were dropped, so its title can appear with an
        // empty list under it.
        sections.append(section);
    }
    return sections;
}

// Names ending in "/" stand for folders, the others for single files. The names are display text
// only: nothing here looks at the disk, so an entry is listed whether or not it exists yet. A
// change to what is stored in the support folder has to be repeated in this table by hand.
const QList<DataItem>& dataItems()
{
    static const QList<DataItem> items{
        {QStringLiteral("profiles/"),
         QStringLiteral(
             "One folder per profile (<name>.brcprofile). Its tags.json holds your tags — the one "
             "file worth backing up — beside what the profile decided for itself: machine guesses "
             "and your yes/no on them, your Safe/NSFW marks, the people you have named, and the tag "
             "models trained from all of it")},
        {QStringLiteral("state.json"),
         QStringLiteral("Resume positions, recent folders, preferences, duplicate scans")},
        {QStringLiteral("thumbs/"), QStringLiteral("Poster frames this computer has drawn")},
        {QStringLiteral("durations.json"),
         QStringLiteral("The lengths of the videos already measured, so the lists show them at once")},
        {QStringLiteral("tags/"),
         QStringLiteral("The AI models you chose to download — nothing here ships with the app")},
        {QStringLiteral("models/"),
         QStringLiteral(
             "Scratch space for a download in progress, the receipts of what is installed, and the "
             "versions kept to go back to")},
        {QStringLiteral("engine/"), QStringLiteral("The classifying engine and its log")},
        {QStringLiteral("hidden.json"),
         QStringLiteral(
             "The salt and hash for the hidden-videos password — not the password itself. Remove it "
             "to forget the password; the hidden list in state.json is left alone")},
        {QStringLiteral("analysis.json"),
         QStringLiteral(
             "What the engine has worked out about each video — shared by every profile, because it "
             "is a reading of the video")},
        {QStringLiteral("frames/"), QStringLiteral("The frame vectors every pass reads, also shared")},
        {QStringLiteral("faces/"),
         QStringLiteral("Every face found in your videos, as a small picture and its vector — shared; "
                        "which faces are whom is each profile's own")},
        {QStringLiteral("fingerprints.json"),
         QStringLiteral("The duplicate index: a fingerprint of each video this computer has read, to "
                        "find copies and videos that moved")},
        {QStringLiteral("share-marks.json"),
         QStringLiteral("What this computer remembers about the network shares: which other devices' "
                        "tags it has taken in, and where its own were published")},
    };
    return items;
}

// Only exactly 1 takes the singular: 1 gives "1 video is hidden right now.", while 0 gives "0
// videos are hidden right now."
QString hiddenCountLine(int hiddenCount)
{
    return QString::number(hiddenCount) + QStringLiteral(" video") +
           (hiddenCount == 1 ? QStringLiteral(" is") : QStringLiteral("s are")) +
           QStringLiteral(" hidden right now.");
}

// The default opener hands the path to the desktop as a file URL; setOpener replaces it. The
// library and the app model are held by reference, so both must outlive this object.
HelpWindowModel::HelpWindowModel(Library& library, AppModel& app, QObject* parent)
    : QObject(parent), m_library(library), m_app(app),
      m_open([](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); })
{
    // Hiding or showing a video changes the count line and possibly canShowHidden; all the
    // properties that depend on it share this one notification.
    connect(&m_library, &Library::hiddenChanged, this, &HelpWindowModel::hiddenChanged);
    // The library may have no lock, hence the test. Unlocking leaves the hidden list as it is but
    // flips canShowHidden and canLock, so it needs its own connection.
    if (HiddenLock* lock = m_library.lock())
        connect(lock, &HiddenLock::isUnlockedChanged, this, &HelpWindowModel::hiddenChanged);
}

// Flattens each page into a map whose string keys the view reads by name; renaming a key here
// means renaming it in the QML as well. The icon field holds a file name that is completed to a
// resource URL.
QVariantList HelpWindowModel::pages() const
{
    QVariantList list;
    for (const HelpPage& page : helpPages())
        list.append(QVariantMap{{QStringLiteral("name"), page.name},
                                {QStringLiteral("title"), page.title},
                                {QStringLiteral("icon"), QStringLiteral("qrc:/icons/") + page.icon}});
    return list;
}

// Nests the rows as a list inside each section's map. The property over it is declared CONSTANT,
// so a view that has bound to it is not told when a menu key changes later.
QVariantList HelpWindowModel::shortcutSectionList() const
{
    QVariantList list;
    for (const ShortcutSection& section : shortcutSections()) {
        QVariantList rows;
        for (const ShortcutRow& row : section.rows)
            rows.append(QVariantMap{{QStringLiteral("keys"), row.keys},
                                    {QStringLiteral("what"), row.what},
                                    {QStringLiteral("where"), row.where}});
        list.append(QVariantMap{{QStringLiteral("title"), section.title}, {QStringLiteral("rows"), rows}});
    }
    return list;
}

QString HelpWindowModel::settingsKeys() const
{
    return keyCapText(menuKeys(QStringLiteral("preferences")));
}

QString HelpWindowModel::tagPanelKeys() const
{
    const QString keys = menuKeys(QStringLiteral("tagPanel"));
    return keys.isEmpty() ? QString() : keyCapText(keys);
}

QVariantList HelpWindowModel::dataItemList() const
{
    QVariantList list;
    for (const DataItem& item : dataItems())
        list.append(QVariantMap{{QStringLiteral("name"), item.name}, {QStringLiteral("what"), item.what}});
    return list;
}

// Uses the platform's separators because this text is for people to read and paste;
// openSupportFolder passes the library's path on unconverted.
QString HelpWindowModel::supportPath() const
{
    return QDir::toNativeSeparators(m_library.support());
}

QString HelpWindowModel::hiddenCountLineText() const
{
    return hiddenCountLine(int(m_library.hidden().size()));
}

// With no lock at all, a non-empty hidden list is enough for true. With a lock, it must also be
// locked.
bool HelpWindowModel::canShowHidden() const
{
    const HiddenLock* lock = m_library.lock();
    return !m_library.hidden().isEmpty() && !(lock && lock->isUnlocked());
}

// Does not look at the hidden list, so an open lock can be closed even when nothing is hidden. It
// is never true together with canShowHidden, though both are false when the list is empty and the
// lock is closed.
bool HelpWindowModel::canLock() const
{
    const HiddenLock* lock = m_library.lock();
    return lock && lock->isUnlocked();
}

void HelpWindowModel::openSupportFolder()
{
    m_open(m_library.support());
}

// Copies the same text that supportPath shows, native separators included.
void HelpWindowModel::copySupportPath()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(supportPath());
}

} // namespace brc

#include "moc_HelpWindowModel.cpp"
