#pragma once
// The model of the help window: its pages, the rows of the shortcut table (made from the keys
// the player window really binds), the items of the data page, and what the hidden-videos and
// data pages show of the library. The page shown is the app model's helpPage.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>

namespace brc {

class AppModel;
class Library;

// One row of the shortcut table: the key chips, what they do, where they work.
struct ShortcutRow {
    QStringList keys;
    QString what;
    QString where;
};
struct ShortcutSection {
    QString title;
    QList<ShortcutRow> rows;
};
// The shortcut table, section by section. A row names the menu items whose keys it shows; it is
// left out while one of them has no key, so the table names only keys that work.
QList<ShortcutSection> shortcutSections();
// A key sequence text as a key chip shows it: the arrows as arrows, the rest as the menus show it
// ("Ctrl+Shift+O").
QString keyCapText(const QString& keys);

// One item of the data page: a file or folder of the support folder, and what it holds.
struct DataItem {
    QString name;
    QString what;
};
const QList<DataItem>& dataItems();

// "3 videos are hidden right now." and the singular for one.
QString hiddenCountLine(int hiddenCount);

class HelpWindowModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList pages READ pages CONSTANT)
    Q_PROPERTY(QVariantList shortcutSections READ shortcutSectionList CONSTANT)
    Q_PROPERTY(QString settingsKeys READ settingsKeys CONSTANT)
    Q_PROPERTY(QString tagPanelKeys READ tagPanelKeys CONSTANT)
    Q_PROPERTY(QVariantList dataItems READ dataItemList CONSTANT)
    Q_PROPERTY(QString supportPath READ supportPath CONSTANT)
    Q_PROPERTY(QString hiddenCountLine READ hiddenCountLineText NOTIFY hiddenChanged)
    Q_PROPERTY(bool canShowHidden READ canShowHidden NOTIFY hiddenChanged)
    Q_PROPERTY(bool canLock READ canLock NOTIFY hiddenChanged)

public:
    // Opens a folder in the file manager; tests put a recorder in its place.
    using Opener = std::function<void(const QString& path)>;

    HelpWindowModel(Library& library, AppModel& app, QObject* parent = nullptr);
    void setOpener(Opener opener) { m_open = std::move(opener); }

    QVariantList pages() const;
    QVariantList shortcutSectionList() const;
    // The keys of the settings window, as a key chip shows them.
    QString settingsKeys() const;
    // The keys of the tag panel; empty while it has none.
    QString tagPanelKeys() const;
    QVariantList dataItemList() const;
    QString supportPath() const;
    QString hiddenCountLineText() const;
    // "Show Hidden Videos…": something is hidden and the list is locked.
    bool canShowHidden() const;
    // "Lock Now": the list is open.
    bool canLock() const;

    Q_INVOKABLE void openSupportFolder();
    // Leaves exactly the support folder's path on the clipboard.
    Q_INVOKABLE void copySupportPath();

signals:
    void hiddenChanged();

private:
    Library& m_library;
    AppModel& m_app;
    Opener m_open;
};

} // namespace brc
