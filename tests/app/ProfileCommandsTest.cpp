// The profile commands of the main menu on a real window: New Profile…, Open Profile…, Open
// Recent Profile, Publish, Export Profile…, Close Profile and Check Other Devices Now, what they
// ask, what they report and what they leave on disk here and on a share. Copying, renaming and
// deleting profiles are driven through the same services the Tag Profiles window calls.

#include "WindowHarness.h"
#include "library/ProfileBundle.h"
#include "library/TagStore.h"
#include "sharing/Profiles.h"
#include "sharing/ShareExchange.h"
#include "ui/shared/MainMenu.h"

#include <QQmlContext>
#include <QQmlEngine>

using namespace brc;
using namespace brc::test;

namespace {

class ProfileCommandsTest : public WindowHarness {
protected:
    void SetUp() override
    {
        WindowHarness::SetUp();
        // Started again on a state that opens "Anna" as the only profile, with the share Media
        // mounted as a network volume.
        program.reset();
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{{"Media", media.path(), true}}));
        writeAll(support.file("state.json"), QJsonDocument(QJsonObject{{"recent", QJsonArray{}},
                                                                       {"progress", QJsonObject{}},
                                                                       {"progressSeen", QJsonObject{}},
                                                                       {"person", "Anna"},
                                                                       {"profiles", QJsonArray{"Anna"}},
                                                                       {"device", "studio"},
                                                                       {"favoritesMigrated", true},
                                                                       {"metadataSeparated", true}})
                                                 .toJson());
        program = std::make_unique<BrindlecastApp>(support.path());
        ASSERT_TRUE(program->showPlayerWindow());
        window = program->playerWindow();
        activate(window);
    }

    MainMenu& menu()
    {
        return *qobject_cast<MainMenu*>(
            QQmlEngine::contextForObject(window)->contextProperty("mainMenu").value<QObject*>());
    }
    QString awaitNotice()
    {
        EXPECT_TRUE(waitForAnswers());
        EXPECT_TRUE(waitUntil([&] { return app().hasNotice(); }));
        const QString shown = notice();
        app().dismissNotice();
        // Keys go to the window again once the notice has closed.
        QObject* dialog = window->findChild<QObject*>("noticeDialog");
        EXPECT_TRUE(waitUntil([&] { return dialog && !dialog->property("visible").toBool(); }));
        return shown;
    }
    // A shortcut of the window, once no dialog is on show or closing (a modal dialog keeps the
    // window's shortcuts to itself).
    void shortcut(Qt::Key k, Qt::KeyboardModifiers modifiers)
    {
        EXPECT_TRUE(waitUntil([&] {
            for (QObject* dialog : window->findChildren<QObject*>())
                if ((dialog->objectName() == "shellAlert" || dialog->objectName() == "noticeDialog") &&
                    dialog->property("visible").toBool())
                    return false;
            return true;
        }));
        key(k, modifiers);
    }
    QString bundle(const QString& profile) const
    {
        return ProfileBundle::bundlePath(profile, support.path());
    }
    QString onMedia(const QString& relative) const { return media.file(relative); }
    // Picks the item of the alert's pop-up, then confirms.
    Step choose(int index)
    {
        return [this, index](const Question& q) {
            asked.append(q);
            offered = requests().choices();
            inAlert("shellAlertChoice")->setProperty("currentIndex", index);
            click(inAlert("shellAlertConfirm"));
        };
    }
    // Saves as the user would in the save panel: into `folder` through its folder chooser when
    // one is given, under `name` typed over the proposed one when one is given, then Save, or
    // Return where the keys are; `meanwhile` runs just before that.
    enum class SaveWith { click, returnKey };
    Step saveAs(const QString& folder = {}, const QString& name = {}, std::function<void()> meanwhile = {},
                SaveWith with = SaveWith::click)
    {
        return [this, folder, name, meanwhile, with](const Question& q) {
            asked.append(q);
            if (!folder.isEmpty()) {
                QObject* chooser = window->findChild<QObject*>("saveSheetFolderChooser");
                ASSERT_TRUE(chooser);
                click(inSaveSheet("saveSheetChooseFolder"));
                ASSERT_TRUE(waitUntil([&] { return chooser->property("visible").toBool(); }));
                // Into the folder, as a double click on it in the chooser would, and choose it.
                chooser->setProperty("currentFolder", QUrl::fromLocalFile(folder));
                QCoreApplication::processEvents();
                QMetaObject::invokeMethod(chooser, "accept");
                ASSERT_TRUE(waitUntil(
                    [&] { return inSaveSheet("saveSheetFolder")->property("text").toString() == folder; }));
            }
            if (!name.isEmpty()) {
                QQuickItem* field = inSaveSheet("saveSheetName");
                click(field);
                QMetaObject::invokeMethod(field, "selectAll");
                for (const QChar c : name)
                    QTest::keyClick(window, c.toLatin1());
                EXPECT_TRUE(inSaveSheet("saveSheetSave")->isEnabled()) << "Save waits for Return";
            }
            if (meanwhile)
                meanwhile();
            if (with == SaveWith::returnKey)
                key(Qt::Key_Return);
            else
                click(inSaveSheet("saveSheetSave"));
        };
    }

    TempFolder media;
    TempFolder elsewhere;
    QStringList offered;
};

} // namespace

TEST_F(ProfileCommandsTest, ProfilesAreMadeOpenedPublishedExportedAndClosedFromTheMenu)
{
    const QString clip = onMedia("Holiday/a.mp4");
    library().setTags({"Beach"}, clip);
    library().saveTags();
    ASSERT_EQ(videoKey(clip), "Media/Holiday/a.mp4");

    // Open Recent Profile lists the profile open since the start, before any Open Profile.
    ASSERT_TRUE(library().recentProfiles().isEmpty());
    ASSERT_EQ(menu().recentProfiles().size(), 1);
    EXPECT_EQ(menu().recentProfiles()[0].toMap().value("name").toString(), "Anna");
    EXPECT_TRUE(menu().recentProfiles()[0].toMap().value("open").toBool());

    // New Profile… (Ctrl+N) asks for a name and opens the new profile empty.
    answer({confirmWith("  Ben\t")});
    shortcut(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(waitForAnswers());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].message, "New Profile");
    EXPECT_EQ(
        asked[0].informativeText,
        "A profile is one person's tags, readings, people and trained heads, kept together and published to "
        "its own folder on the shares. A new profile starts empty. Your 1 tag stays with “Anna” and comes "
        "back when you choose it again.");
    EXPECT_EQ(asked[0].confirmTitle, "OK");
    EXPECT_EQ(asked[0].fieldWidth, 240);
    ASSERT_TRUE(waitUntil([&] { return library().person() == "Ben"; }));
    EXPECT_TRUE(library().tags().isEmpty());
    EXPECT_EQ(library().profiles(), (QStringList{"Anna", "Ben"}));
    EXPECT_TRUE(QFileInfo::exists(bundle("Ben") + "/headings.json"));
    EXPECT_EQ(decodeTagStore(readAll(bundle("Anna") + "/tags.json")).value_or(TagStore{}),
              (TagStore{{"Media/Holiday/a.mp4", {"Beach"}}}));
    // Its folder on the share is made by the catch-up that follows.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(onMedia(".Brindlecast/ben")).isDir(); }));

    // A name taken by slug is refused before anything changes.
    answer({confirmWith("ANNA")});
    shortcut(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(awaitNotice(), "That name is taken | A profile is already called “ANNA”. Choose another name.");
    EXPECT_EQ(library().person(), "Ben");

    // Open Profile… (Ctrl+O) offers the profiles here and those found on the shares.
    writeAll(onMedia(".Brindlecast/carla/tags-zeta.json"), R"({"c.mp4": ["Snow"]})");
    answer({choose(0)});
    shortcut(Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(waitForAnswers());
    EXPECT_EQ(asked.last().message, "Open Profile");
    EXPECT_EQ(asked.last().confirmTitle, "Open");
    EXPECT_EQ(offered, (QStringList{"Anna  —  on this computer", "Ben  —  on this computer",
                                    "carla  —  found on your shares"}));
    ASSERT_TRUE(waitUntil([&] { return library().person() == "Anna"; }));
    EXPECT_EQ(library().tags().value("Media/Holiday/a.mp4"), QStringList{"Beach"});

    // Open Recent Profile lists the open profile as not to be chosen.
    const QVariantList recent = menu().recentProfiles();
    ASSERT_EQ(recent.size(), 2);
    EXPECT_EQ(recent[0].toMap().value("name").toString(), "Anna");
    EXPECT_TRUE(recent[0].toMap().value("open").toBool());
    EXPECT_FALSE(recent[1].toMap().value("open").toBool());
    menu().openProfileNamed("Ben");
    ASSERT_TRUE(waitUntil([&] { return library().person() == "Ben"; }));
    menu().openProfileNamed("Anna");
    ASSERT_TRUE(waitUntil([&] { return library().person() == "Anna"; }));

    // Publish (Ctrl+Shift+P) writes this device's file on the share and says so.
    app().dismissNotice();
    shortcut(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(awaitNotice(), "Tags published | ✓ Media: 1 videos");
    const QString published = onMedia(".Brindlecast/anna/tags-studio.json");
    EXPECT_EQ(decodeTagStore(readAll(published)).value_or(TagStore{}),
              (TagStore{{"Holiday/a.mp4", {"Beach"}}}));

    // Check Other Devices Now takes in another device's file.
    writeAll(onMedia(".Brindlecast/anna/tags-zeta.json"), R"({"b.mp4": ["Dog"]})");
    menu().checkOtherDevices();
    EXPECT_EQ(awaitNotice(), "Merge finished | Took in 1 entries from your other devices.");
    EXPECT_EQ(library().tags().value("Media/b.mp4"), QStringList{"Dog"});
    menu().checkOtherDevices();
    EXPECT_EQ(awaitNotice(), "Merge finished | Nothing new since the last merge.");

    // Export Profile… copies the whole folder; a place that is taken is refused. The save panel
    // opens in the home folder.
    ScopedEnv home("HOME", elsewhere.path());
    const QString target = elsewhere.file("Anna.brcprofile");
    answer({saveAs()});
    menu().exportProfile();
    EXPECT_EQ(awaitNotice().toStdString(),
              ("Profile exported | A complete copy of “Anna” — tags, readings, people, "
               "trained heads — is at " +
               target + ".")
                  .toStdString());
    EXPECT_EQ(asked.last().kind, "save");
    EXPECT_EQ(asked.last().message, "Export Profile");
    EXPECT_EQ(asked.last().fieldText, "Anna.brcprofile");
    EXPECT_EQ(asked.last().startFolder, elsewhere.path());
    EXPECT_EQ(readAll(target + "/tags.json"), readAll(bundle("Anna") + "/tags.json"));
    EXPECT_TRUE(QFileInfo::exists(target + "/profile.json"));
    answer({saveAs()});
    menu().exportProfile();
    EXPECT_EQ(awaitNotice(),
              "Could not export the profile | “Anna.brcprofile” could not be copied because an item "
              "with the same name already exists.");

    // Into another folder, chosen in the panel, under a name typed there: the name stays through
    // the change of folder, Save takes it as typed, and the notice names the copy.
    const QString backups = elsewhere.file("Backups/May 2024");
    ASSERT_TRUE(QDir().mkpath(backups));
    answer({saveAs(backups, "Anna (before the move)")});
    menu().exportProfile();
    const QString typed = backups + "/Anna (before the move)";
    EXPECT_EQ(awaitNotice().toStdString(),
              ("Profile exported | A complete copy of “Anna” — tags, readings, people, "
               "trained heads — is at " +
               typed + ".")
                  .toStdString());
    EXPECT_EQ(readAll(typed + "/tags.json"), readAll(bundle("Anna") + "/tags.json"));

    // A folder that went away while the panel was open: the notice says so. Return saves once a
    // folder is chosen, as it does before.
    const QString gone = elsewhere.file("Gone");
    ASSERT_TRUE(QDir().mkpath(gone));
    answer({saveAs(
        gone, {}, [gone] { QDir(gone).removeRecursively(); }, SaveWith::returnKey)});
    menu().exportProfile();
    EXPECT_EQ(
        awaitNotice().toStdString(),
        "Could not export the profile | “Anna.brcprofile” could not be copied because the folder “Gone” "
        "is not there any more.");
    EXPECT_FALSE(QFileInfo::exists(gone));

    // Close Profile asks while the profile has tags; Cancel keeps it open.
    answer({cancelAlert()});
    menu().closeProfile();
    ASSERT_TRUE(waitForAnswers());
    EXPECT_EQ(asked.last().message, "Close “Anna”?");
    EXPECT_EQ(
        asked.last().informativeText,
        "Its 2 tags, readings and people stay in their own folder and come back when you open it. The player "
        "keeps working; tagging is off until a profile is open.");
    EXPECT_TRUE(library().profileOpen());
    answer({confirmWith()});
    menu().closeProfile();
    ASSERT_TRUE(waitForAnswers());
    ASSERT_TRUE(waitUntil([&] { return !library().profileOpen(); }));
    EXPECT_TRUE(library().tags().isEmpty());
    EXPECT_FALSE(menu().profileOpen());
    EXPECT_EQ(decodeTagStore(readAll(bundle("Anna") + "/tags.json")).value_or(TagStore{}).size(), 2);
}

TEST_F(ProfileCommandsTest, ProfilesAreCopiedRenamedAndDeletedHereAndOnTheShare)
{
    Profiles& profiles = program->profiles();
    library().setTags({"Beach"}, onMedia("a.mp4"));
    library().saveTags();
    std::optional<PublishResult> publishedResult;
    program->shares().publishShareTags([&](const PublishResult& r) { publishedResult = r; });
    ASSERT_TRUE(waitUntil([&] { return publishedResult.has_value(); }));

    std::optional<bool> copied;
    profiles.duplicateProfile("Anna", "Anna Copy", [&](bool ok) { copied = ok; });
    ASSERT_TRUE(waitUntil([&] { return copied.has_value(); }));
    EXPECT_TRUE(*copied);
    EXPECT_EQ(library().person(), "Anna Copy");
    EXPECT_EQ(decodeTagStore(readAll(bundle("Anna Copy") + "/tags.json")).value_or(TagStore{}),
              (TagStore{{"Media/a.mp4", {"Beach"}}}));

    ASSERT_TRUE(profiles.renameProfile("Anna Two"));
    std::optional<QStringList> moved;
    profiles.renameProfileOnShares("Anna Copy", "Anna Two", [&](const QStringList& m) { moved = m; });
    ASSERT_TRUE(waitUntil([&] { return moved.has_value(); }));
    library().waitForSaves(); // the renamed profile's tags are saved by the writer thread
    EXPECT_FALSE(QFileInfo::exists(bundle("Anna Copy")));
    EXPECT_TRUE(QFileInfo::exists(bundle("Anna Two") + "/tags.json"));
    EXPECT_EQ(library().profiles(), (QStringList{"Anna", "Anna Two"}));

    std::optional<FolderRemoval> removal;
    profiles.deleteProfile("Anna", [&](const FolderRemoval& r) { removal = r; });
    ASSERT_TRUE(waitUntil([&] { return removal.has_value(); }));
    EXPECT_EQ(removal->removed, QStringList{"Media"});
    EXPECT_FALSE(QFileInfo::exists(bundle("Anna")));
    EXPECT_FALSE(QFileInfo::exists(onMedia(".Brindlecast/anna")));
    EXPECT_EQ(library().profiles(), QStringList{"Anna Two"});
}

namespace {

QObject* menuTitled(QQuickWindow* window, const QString& title)
{
    for (QObject* menu : window->findChildren<QObject*>())
        if (menu->inherits("QQuickMenu") && menu->property("title").toString() == title)
            return menu;
    return nullptr;
}

// The item of an open menu whose text is `text`; none when there is no such item on show.
QQuickItem* menuItem(QObject* menu, const QString& text)
{
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem* entry = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
        if (entry && entry->height() > 0 && entry->property("text").toString() == text)
            return entry;
    }
    return nullptr;
}

} // namespace

// File ▸ Profile Settings… opens the Tag Profiles window, and choosing a recent profile closes
// the File menu as every other item does.
TEST_F(ProfileCommandsTest, TheFileMenuOpensProfileSettingsAndClosesAfterARecentProfile)
{
    library().setRecentProfiles({"Anna", "Ben"});
    library().setProfiles({"Anna", "Ben"});
    library().saveState();
    program.reset();
    program = std::make_unique<BrindlecastApp>(support.path());
    ASSERT_TRUE(program->showPlayerWindow());
    window = program->playerWindow();
    activate(window);

    QObject* file = menuTitled(window, "&File");
    ASSERT_TRUE(file);
    const auto openFile = [&] {
        QMetaObject::invokeMethod(file, "open");
        return waitUntil([&] { return file->property("opened").toBool(); });
    };
    ASSERT_TRUE(openFile());
    QQuickItem* settings = menuItem(file, "Profile Settings…");
    ASSERT_TRUE(settings) << "the File menu has no Profile Settings… item";
    ASSERT_TRUE(clickItem(window, settings));
    ASSERT_TRUE(
        waitUntil([&] { return program->profilesWindow() && program->profilesWindow()->isVisible(); }));
    EXPECT_EQ(program->profilesWindow()->title(), "Tag Profiles");
    ASSERT_TRUE(waitUntil([&] { return !file->property("visible").toBool(); }));
    program->profilesWindow()->close();
    activate(window);

    ASSERT_TRUE(openFile());
    QQuickItem* recentEntry = menuItem(file, "Open Recent Profile");
    ASSERT_TRUE(recentEntry);
    ASSERT_TRUE(clickItem(window, recentEntry));
    QObject* recent = menuTitled(window, "Open Recent Profile");
    ASSERT_TRUE(recent);
    ASSERT_TRUE(waitUntil([&] { return recent->property("opened").toBool(); }));
    QQuickItem* ben = menuItem(recent, "Ben");
    ASSERT_TRUE(ben);
    ASSERT_TRUE(clickItem(window, ben));
    ASSERT_TRUE(waitUntil([&] { return library().person() == "Ben"; }));
    EXPECT_TRUE(waitUntil([&] {
        return !file->property("visible").toBool() && !recent->property("visible").toBool();
    })) << "the File menu stayed open after a recent profile was chosen";
}
