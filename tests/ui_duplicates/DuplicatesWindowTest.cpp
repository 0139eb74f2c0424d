// The duplicates window and the moved-files panel, driven as a user would on generated files.

#include "app/WindowHarness.h"
#include "duplicates/DuplicateFinder.h"
#include "duplicates/DuplicatesController.h"
#include "duplicates/MovedScan.h"
#include "library/ScratchVolume.h"
#include "ui/duplicates/DuplicatePreview.h"
#include "ui/duplicates/DuplicatesWindowModel.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

using namespace brc;
using namespace brc::test;

namespace {

// Gives the tests the duplicates window and short ways to answer its folder chooser, wait for a
// scan and read rows, texts and notices. Both the scanned files and the Trash live in one
// temporary folder.
class DuplicatesWindowTest : public WindowHarness {
protected:
    void SetUp() override
    {
        // Has to come before the harness starts the program, or a discarded copy could land in the
        // real user's Trash.
        trash = std::make_unique<ScopedEnv>("XDG_DATA_HOME", files.file(".home-data"));
        WindowHarness::SetUp();
    }
    void TearDown() override
    {
        // The program is taken down while the variable still holds, and only then is the
        // environment put back.
        WindowHarness::TearDown();
        trash.reset();
    }

    QString path(const QString& name) const { return files.file(name); }
    DuplicatesController& duplicates() { return program->duplicates(); }
    DuplicateFinder& finder() { return *duplicates().finder(); }
    DialogRequests& questions() { return program->duplicateQuestions(); }

    // GoogleTest's ASSERT macros work only in functions that return void, so a missing window is
    // recorded with EXPECT and the pointer is still handed back.
    QQuickWindow* openDuplicates()
    {
        program->openWindow("duplicates");
        QQuickWindow* dupes = program->duplicatesWindow();
        EXPECT_NE(dupes, nullptr);
        activate(dupes);
        return dupes;
    }
    // Answers the window's folder chooser with a folder.
    void chooseFolder(const QString& folder)
    {
        // Answering before the request is up would address no question, so the helper waits for
        // it. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(waitUntil([&] { return questions().kind() == "folder"; }));
        questions().chooseFolderUrl(questions().serial(), QUrl::fromLocalFile(folder));
    }
    void waitForScan()
    {
        // A short scan can be over before the first look sees it running. Sets already found or
        // the status "Done." therefore count as proof that it started.
        ASSERT_TRUE(waitUntil([&] { return finder().scanning(); }, 2000) || !finder().groups().isEmpty() ||
                    finder().status() == "Done.");
        // The second wait is for the end, with up to 30 seconds for reading the files.
        ASSERT_TRUE(waitUntil([&] { return !finder().scanning() && finder().status() == "Done."; }, 30000));
        QTest::qWait(200); // the refresh that follows the scan
    }
    QList<QQuickItem*> rows(QQuickWindow* in)
    {
        QList<QQuickItem*> found;
        // A std::function, because the walk calls itself by name. It visits a parent before its
        // children, in the order childItems() gives them.
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            // isVisible() is also false for an item under a hidden parent, so rows in a hidden
            // part of the window are left out.
            if (node->objectName() == QLatin1String("copyRow") && node->isVisible())
                found.append(node);
            for (QQuickItem* child : node->childItems())
                visit(child);
        };
        visit(in->contentItem());
        return found;
    }
    // Finds a copy's row by its key. A missing row is recorded as a failure and gives null, which
    // the caller has to check before using the row.
    QQuickItem* rowOf(QQuickWindow* in, const QString& key)
    {
        for (QQuickItem* row : rows(in))
            if (row->property("key").toString() == key)
                return row;
        ADD_FAILURE() << "no row for " << key.toStdString();
        return nullptr;
    }
    QList<QQuickItem*> named(QQuickWindow* in, const char* name) { return allUnder(in->contentItem(), name); }
    QString textOf(const char* name, QQuickWindow* in) { return item(name, in)->property("text").toString(); }
    // The notice shown over the duplicates window, "title | detail"; empty while none is shown.
    QString windowNotice(QQuickWindow* in)
    {
        QObject* dialog = in->findChild<QObject*>("duplicatesNotice");
        // A dialog that does not exist and one that is hidden both read as no notice.
        if (!dialog || !dialog->property("visible").toBool())
            return {};
        return textOf("duplicatesNoticeTitle", in) + " | " + textOf("duplicatesNoticeDetail", in);
    }

    // Declared before the variable's guard, so the folder is destroyed after it.
    TempFolder files;
    std::unique_ptr<ScopedEnv> trash;
};

} // namespace

// Escape and Ctrl+W close the window, as they close every other window of the program.
TEST_F(DuplicatesWindowTest, EscapeAndCtrlWCloseTheWindow)
{
    for (const auto& [key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
             {Qt::Key_Escape, {}}, {Qt::Key_W, Qt::ControlModifier}}) {
        // Opened anew for each shortcut, since the pass before has closed it.
        QQuickWindow* dupes = openDuplicates();
        ASSERT_TRUE(dupes);
        activate(dupes);
        pressKey(dupes, key, modifiers);
        EXPECT_TRUE(waitUntil([&] { return !dupes->isVisible(); }))
            << QKeySequence(key | modifiers).toString().toStdString() << " left the window open";
    }
}

// The folder chooser takes the folder the user clicked, shows no folder as picked before a click,
// makes a new folder where the user is, and its "Scan" runs the scan New… makes.
TEST_F(DuplicatesWindowTest, TheChooserTakesTheClickedFolderAndNewScansRun)
{
    // "out" holds a pair of byte copies, so a scan of it finds one set; "alpha" is the neighbour
    // that must not be taken in its place.
    ASSERT_TRUE(makeClip(path("Pick/out/a.mp4"), 1));
    ASSERT_TRUE(QFile::copy(path("Pick/out/a.mp4"), path("Pick/out/b.mp4")));
    ASSERT_TRUE(makeClip(path("Pick/alpha/c.mp4"), 1));

    QQuickWindow* dupes = openDuplicates();
    click(item("newScanButton", dupes), dupes);
    ASSERT_TRUE(waitUntil([&] { return questions().kind() == "folder"; }));
    QObject* chooser = dupes->findChild<QObject*>("shellFolderDialog");
    ASSERT_TRUE(chooser);
    // A popup reports opened only once its opening transition has ended.
    ASSERT_TRUE(waitUntil([&] { return chooser->property("opened").toBool(); }));
    // Into the folder, as a click on its crumb would.
    chooser->setProperty("currentFolder", QUrl::fromLocalFile(path("Pick")));
    // Gives null while the list has no such row, which lets the wait below use it to see when the
    // folder's content has loaded.
    const auto rowNamed = [&](const QString& name) -> QQuickItem* {
        for (QQuickItem* row : named(dupes, "folderChooserRow"))
            if (row->property("text").toString() == name)
                return row;
        return nullptr;
    };
    // Collects every highlighted row rather than the first, so comparing with a list of one name
    // also proves that no second row is highlighted.
    const auto pickedRows = [&] {
        QStringList picked;
        for (QQuickItem* row : named(dupes, "folderChooserRow"))
            if (row->property("highlighted").toBool())
                picked.append(row->property("text").toString());
        return picked;
    };
    ASSERT_TRUE(waitUntil([&] { return rowNamed("out") && rowNamed("alpha"); }));
    EXPECT_EQ(pickedRows(), QStringList()) << "a folder shows as picked that the button would not take";
    // With no row picked, the button would take the folder the chooser stands in.
    EXPECT_EQ(chooser->property("chosenFolder").toUrl().toLocalFile(), path("Pick"));
    EXPECT_EQ(textOf("folderChooserAccept", dupes), "Scan");

    // A new folder, made where the user is, is the one picked.
    click(item("folderChooserNewFolder", dupes), dupes);
    QQuickItem* name = item("folderChooserNewName", dupes);
    ASSERT_TRUE(waitUntil([&] { return name->hasActiveFocus(); }));
    // Selects what the name field holds, so the typed "fresh" replaces it instead of being added
    // to it.
    QMetaObject::invokeMethod(name, "selectAll");
    for (const char c : QByteArray("fresh"))
        QTest::keyClick(dupes, c);
    QTest::keyClick(dupes, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(path("Pick/fresh")).isDir(); }));
    ASSERT_TRUE(waitUntil([&] { return pickedRows() == QStringList{"fresh"}; }));
    EXPECT_EQ(chooser->property("chosenFolder").toUrl().toLocalFile(), path("Pick/fresh"));

    // A click on "out", then the button: the scan is of "out", and it runs.
    click(rowNamed("out"), dupes);
    // Until the highlight has moved, the chosen folder is still "fresh", and the button would scan
    // that one.
    ASSERT_TRUE(waitUntil([&] { return pickedRows() == QStringList{"out"}; }));
    click(item("folderChooserAccept", dupes), dupes);
    ASSERT_TRUE(waitUntil([&] { return library().currentScan() && !library().currentScan()->folders.isEmpty(); }));
    EXPECT_EQ(library().currentScan()->folders, QStringList{path("Pick/out")});
    // ran holds the time of the last run in seconds and is above zero only after a run. Nothing
    // here clicks the start button, so the accepted chooser itself must have started the scan.
    ASSERT_TRUE(waitUntil([&] { return library().currentScan()->ran > 0; }, 30000)) << "the new scan never ran";
    ASSERT_TRUE(waitUntil([&] { return finder().groups().size() == 1; }));
}

// A folder's remove button stands still while the last run's summary changes its length.
TEST_F(DuplicatesWindowTest, TheFolderButtonsStandStillAsTheSummaryChanges)
{
    QDir().mkpath(path("Long/folder"));
    library().addScan({path("Long/folder")});
    QQuickWindow* dupes = openDuplicates();
    QQuickItem* remove = item("removeFolderButton", dupes);
    ASSERT_TRUE(waitUntil([&] { return textOf("scanLastRun", dupes) == "Never run"; }));
    // Lets the pending layout finish, so that the position taken is the settled one. The same wait
    // stands before the second measurement.
    QQuickTest::qWaitForPolish(dupes, 1000);
    const QPointF before = remove->mapToScene(QPointF(0, 0));
    DupeScan scan = *library().currentScan();
    scan.ran = double(QDateTime::currentSecsSinceEpoch()) - 3 * 3600;
    // Large counts make the summary much longer than "Never run", which would shift the button if
    // its place depended on that text.
    scan.seen = 123456;
    scan.groups = 789;
    library().updateScan(scan);
    ASSERT_TRUE(waitUntil([&] { return textOf("scanLastRun", dupes).startsWith("Ran 3 hours ago"); }))
        << textOf("scanLastRun", dupes).toStdString();
    QQuickTest::qWaitForPolish(dupes, 1000);
    EXPECT_EQ(remove->mapToScene(QPointF(0, 0)), before);
}

// "Ran 4 minutes ago" was worked out once: 21 minutes later, and after the window was closed and
// opened again, it still said 4.
TEST_F(DuplicatesWindowTest, TheLastRunsAgeMovesOnWhileShownAndAtEachOpening)
{
    // The test's own clock, in seconds. The model gets it through a lambda that holds a reference,
    // so adding to this variable moves the time the model sees.
    double now = 2.0e9;
    QDir().mkpath(path("Scanned"));
    library().addScan({path("Scanned")});
    DupeScan scan = *library().currentScan();
    scan.ran = now - 4 * 60;
    scan.seen = 12;
    scan.groups = 1;
    library().updateScan(scan);
    QQuickWindow* dupes = openDuplicates();
    auto* model = dupes->findChild<DuplicatesWindowModel*>();
    ASSERT_NE(model, nullptr);
    // A tick of 20 ms lets the shown age follow the clock within the test instead of after a real
    // minute.
    model->setClock([&now] { return now; }, std::chrono::milliseconds(20));
    ASSERT_TRUE(waitUntil([&] {
        return textOf("scanLastRun", dupes) == "Ran 4 minutes ago — 12 videos, 1 set";
    })) << textOf("scanLastRun", dupes).toStdString();

    // The window stays open while the clock moves on.
    now += 17 * 60;
    EXPECT_TRUE(waitUntil([&] { return textOf("scanLastRun", dupes).startsWith("Ran 21 minutes ago"); }))
        << textOf("scanLastRun", dupes).toStdString();

    // Closed, and opened again later: the age is told anew as it comes on screen, not at the
    // next tick (none comes within the test now).
    dupes->close();
    ASSERT_TRUE(waitUntil([&] { return !dupes->isVisible(); }));
    // The model is still usable here because closing hides the window without destroying it.
    model->setClock([&now] { return now; }, std::chrono::hours(1));
    // The run is now 21 + 60 = 81 minutes old, which is told in whole hours, rounded down: "1
    // hour".
    now += 60 * 60;
    dupes = openDuplicates();
    // Read at once, without waiting: the age has to be right as soon as the window is back.
    // section() cuts off the counts after the dash.
    EXPECT_EQ(textOf("scanLastRun", dupes).section(" — ", 0, 0).toStdString(), "Ran 1 hour ago");
}

// One pass through a whole review: scan, choose the keeper by policy and by hand, filter, preview,
// discard. The steps build on each other, so the keeper and the filter left by one are the
// starting point of the next.
TEST_F(DuplicatesWindowTest, ScanReviewPreviewAndDiscard)
{
    ASSERT_TRUE(makeClip(path("Clips/a.mp4"), 2));
    // QFile::copy does not create folders, so when the first attempt fails, "sub" is made and the
    // copy tried again.
    ASSERT_TRUE(
        QFile::copy(path("Clips/a.mp4"), path("Clips/sub/b.mp4")) ||
        (QDir().mkpath(path("Clips/sub")) && QFile::copy(path("Clips/a.mp4"), path("Clips/sub/b.mp4"))));
    // A look-alike: the same size, the same ends, one byte changed in the middle.
    QByteArray bytes = readAll(path("Clips/a.mp4"));
    // The exclusive or with 0x55 flips four bits, so the byte differs whatever its value was,
    // while the length stays the same.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    writeAll(path("Clips/c.mp4"), bytes);
    ASSERT_TRUE(makeClip(path("Clips/d.mp4"), 1));
    // A symbolic link to Clips: scanning both folders reaches each file by two paths.
    ASSERT_TRUE(QFile::link(path("Clips"), path("Alias")));
    // The tag makes b.mp4 the suggested keeper, and later shows whether tags move to the copy that
    // is kept.
    library().setTags({"Beach"}, path("Clips/sub/b.mp4"));
    library().saveTags();

    QQuickWindow* dupes = openDuplicates();
    EXPECT_EQ(textOf("emptyTitle", dupes), "No duplicates in the index");
    // There is no scan with folders yet, so there is nothing to start.
    EXPECT_FALSE(item("startScanButton", dupes)->isEnabled());

    click(item("newScanButton", dupes), dupes);
    chooseFolder(path("Clips"));
    ASSERT_TRUE(
        waitUntil([&] { return library().currentScan() && library().currentScan()->name == "Clips"; }));
    click(item("addFolderButton", dupes), dupes);
    chooseFolder(path("Alias"));
    ASSERT_TRUE(waitUntil([&] { return library().currentScan()->folders.size() == 2; }));
    // The full comparison has to be on, because c.mp4 has the size and the ends of the real
    // copies.
    ASSERT_TRUE(library().verifyDupes());
    click(item("startScanButton", dupes), dupes);
    waitForScan();

    // One set: the byte copies. The look-alike is told apart by the full read; the alias folder
    // adds no copy of its own.
    ASSERT_EQ(finder().groups().size(), 1);
    EXPECT_EQ(finder().groups().first().keys, (QStringList{path("Clips/a.mp4"), path("Clips/sub/b.mp4")}));
    EXPECT_TRUE(item("verifiedMark", dupes)->isVisible());
    EXPECT_TRUE(textOf("setTitle", dupes).startsWith("Set 1 — ")) << textOf("setTitle", dupes).toStdString();
    EXPECT_EQ(finder().groups().first().keeper, path("Clips/sub/b.mp4"));
    EXPECT_EQ(finder().groups().first().why, "has tags");
    // Two copies less the one kept leaves 1 to discard.
    EXPECT_EQ(textOf("discardButton", dupes), "Discard 1 Copy…");
    EXPECT_TRUE(library().currentScan()->ran > 0);
    // Saves a picture only when BRC_SHOT is set, with its value as the start of the file name; no
    // check depends on it.
    if (qEnvironmentVariableIsSet("BRC_SHOT"))
        dupes->grabWindow().save(qEnvironmentVariable("BRC_SHOT") + "-sets.png");

    // Keep policies and the filter.
    click(item("keepMenuButton", dupes), dupes);
    // The entries can be clicked only once the menu is up.
    ASSERT_TRUE(waitUntil([&] { return item("keepShortest", dupes)->isVisible(); }));
    click(item("keepShortest", dupes), dupes);
    // The two files are byte copies, so only their paths differ in length, and Clips/a.mp4 is
    // shorter than Clips/sub/b.mp4.
    ASSERT_TRUE(waitUntil([&] { return finder().groups().first().keeper == path("Clips/a.mp4"); }));
    EXPECT_FALSE(app().hasNotice());
    item("filterField", dupes)->setProperty("text", "nothing-like-this");
    // Setting the text from code does not emit textEdited, which Qt sends only for a user's
    // typing, so the signal is raised by hand.
    QMetaObject::invokeMethod(item("filterField", dupes), "textEdited");
    ASSERT_TRUE(waitUntil([&] { return !item("discardButton", dupes)->isEnabled(); }));
    EXPECT_FALSE(item("emptyTitle", dupes)->isVisible()); // the placeholder follows the unfiltered sets
    // Upper case on purpose: the filter matches the folder "sub" all the same. One matching copy
    // is enough to keep its set on show.
    finder().setFilter("SUB");
    ASSERT_TRUE(waitUntil([&] { return item("discardButton", dupes)->isEnabled(); }));
    click(item("keepMenuButton", dupes), dupes);
    ASSERT_TRUE(waitUntil([&] { return item("keepTagged", dupes)->isVisible(); }));
    click(item("keepTagged", dupes), dupes);
    // The outcome is told over the window the user acted in, not over the player behind it.
    ASSERT_TRUE(waitUntil([&] { return !windowNotice(dupes).isEmpty(); }))
        << "player notice: " << notice().toStdString();
    EXPECT_EQ(windowNotice(dupes), "Tagged applied | Applied to 1 of 1 sets — those the filter shows.");
    EXPECT_FALSE(app().hasNotice());
    click(item("duplicatesNoticeOk", dupes), dupes);
    ASSERT_TRUE(waitUntil([&] { return windowNotice(dupes).isEmpty(); }));
    // Cleared, so that the row of a.mp4 and the later discard do not depend on the filter.
    finder().setFilter("");

    // Preview a copy: its own player and its facts.
    QQuickItem* rowA = rowOf(dupes, path("Clips/a.mp4"));
    ASSERT_NE(rowA, nullptr);
    click(itemUnder(rowA, "previewButton"), dupes);
    QObject* sheet = dupes->findChild<QObject*>("previewSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    // A popup is not itself an item in the window's tree, so its parts are searched for from its
    // content item.
    QQuickItem* sheetContent = sheet->property("contentItem").value<QQuickItem*>();
    auto sheetText = [&](const char* name) {
        return itemUnder(sheetContent, name)->property("text").toString();
    };
    // The facts may arrive after the sheet has opened, so the test waits for them. Only the
    // beginning is compared: frame size, codec and length of the generated clip.
    ASSERT_TRUE(waitUntil([&] { return sheetText("previewInfo").startsWith("320×180 · H.264 · 2s · "); }))
        << sheetText("previewInfo").toStdString();
    EXPECT_EQ(sheetText("previewName"), "a.mp4");
    EXPECT_EQ(program->duplicatesWindow()->findChild<DuplicatePreview*>()->path(), path("Clips/a.mp4"));
    key(Qt::Key_Return, {}, dupes);
    ASSERT_TRUE(waitUntil([&] { return !sheet->property("visible").toBool(); }));
    EXPECT_EQ(player().currentPath(), std::nullopt); // the main player was never touched

    // Keep the copy without tags, and discard the other: its tag comes along.
    click(itemUnder(rowOf(dupes, path("Clips/a.mp4")), "keepButton"), dupes);
    // A choice by hand replaces the keeper that the policy had set.
    ASSERT_TRUE(waitUntil([&] { return finder().groups().first().keeper == path("Clips/a.mp4"); }));
    click(item("discardButton", dupes), dupes);
    ASSERT_TRUE(waitUntil([&] { return item("confirmDiscardButton", dupes)->isVisible(); }));
    click(item("confirmDiscardButton", dupes), dupes);
    ASSERT_TRUE(waitUntil([&] { return windowNotice(dupes).startsWith("Done | "); }))
        << "player notice: " << notice().toStdString();
    EXPECT_TRUE(windowNotice(dupes).startsWith("Done | 1 copy discarded, "))
        << windowNotice(dupes).toStdString();
    EXPECT_FALSE(app().hasNotice());
    EXPECT_EQ(library().getTags(path("Clips/a.mp4")), QStringList{"Beach"});
    EXPECT_TRUE(library().getTags(path("Clips/sub/b.mp4")).isEmpty());
    EXPECT_FALSE(QFile::exists(path("Clips/sub/b.mp4")));
    // Below XDG_DATA_HOME, the Trash keeps its files in Trash/files; the copy lies there under its
    // bare name, without "sub".
    EXPECT_TRUE(QFile::exists(path(".home-data/Trash/files/b.mp4")));
    EXPECT_TRUE(QFile::exists(path("Clips/a.mp4")));
    // One remaining copy is no longer a set.
    ASSERT_TRUE(waitUntil([&] { return finder().groups().isEmpty(); }));
}

// When the Trash fails, the program asks twice: first an alert about the volume, then a folder for
// the copies. The copy goes to that folder and the choice is remembered for the volume.
TEST_F(DuplicatesWindowTest, AVolumeWithoutTrashTakesTheCopyToAChosenFolder)
{
    ScratchVolume volume;
    BRC_NEED_SCRATCH_VOLUME(volume);
    // The table names the temporary volume "Scratch", so the keys of its files below begin with
    // that name and not with the mount path.
    setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{{"Scratch", volume.path(), false}}));
    // The volume cannot hold a Trash: a file stands where its folder would be made.
    writeAll(volume.file(".Trash-" + QString::number(getuid())), "in the way");
    ASSERT_TRUE(makeClip(volume.file("a.mp4"), 1));
    QDir().mkpath(volume.file("other"));
    ASSERT_TRUE(QFile::copy(volume.file("a.mp4"), volume.file("other/b.mp4")));
    // Takes the name b.mp4 in the chosen folder, so the discarded copy has to find another one.
    writeAll(volume.file("Spares/b.mp4"), "taken");
    // The tag decides the keeper, which makes other/b.mp4 the copy to discard.
    library().setTags({"Kept"}, volume.file("a.mp4"));

    QQuickWindow* dupes = openDuplicates();
    click(item("newScanButton", dupes), dupes);
    chooseFolder(volume.path());
    ASSERT_TRUE(
        waitUntil([&] { return library().currentScan() && !library().currentScan()->folders.isEmpty(); }));
    click(item("startScanButton", dupes), dupes);
    waitForScan();
    ASSERT_EQ(finder().groups().size(), 1);
    EXPECT_EQ(finder().groups().first().keys, (QStringList{"Scratch/a.mp4", "Scratch/other/b.mp4"}));

    click(item("discardButton", dupes), dupes);
    ASSERT_TRUE(waitUntil([&] { return item("confirmDiscardButton", dupes)->isVisible(); }));
    click(item("confirmDiscardButton", dupes), dupes);
    ASSERT_TRUE(waitUntil([&] { return questions().kind() == "alert"; }));
    EXPECT_EQ(questions().message(), "“Scratch” has no Trash") << questions().message().toStdString();
    EXPECT_TRUE(questions().informativeText().endsWith("Nothing is deleted either way."));
    // Accepting the alert leads on to the folder chooser, which starts at the volume itself.
    questions().confirm(questions().serial(), QString());
    ASSERT_TRUE(waitUntil([&] { return questions().kind() == "folder"; }));
    EXPECT_EQ(questions().startFolder().toLocalFile(), volume.path());
    questions().chooseFolderUrl(questions().serial(), QUrl::fromLocalFile(volume.file("Spares")));
    ASSERT_TRUE(waitUntil([&] { return windowNotice(dupes).startsWith("Done | "); }));
    // The file already there is not written over: the copy becomes "b (2).mp4".
    EXPECT_TRUE(QFile::exists(volume.file("Spares/b (2).mp4")));
    EXPECT_FALSE(QFile::exists(volume.file("other/b.mp4")));
    // Stored under the volume's path.
    EXPECT_EQ(library().discardFolders().value(volume.path()), volume.file("Spares"));
}

// Follows three tagged videos: one found in a single new place, one found in two places and one
// found nowhere. They are repaired at once, offered for review and reported missing, in that
// order; then each change is undone.
TEST_F(DuplicatesWindowTest, MovedFilesPanelFindsRepairsAndUndoes)
{
    ScratchVolume volume;
    BRC_NEED_SCRATCH_VOLUME(volume);
    setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{{"Media", volume.path(), true}}));
    writeAll(volume.file("Old/moved.mp4"), "m");
    writeAll(volume.file("One/twin.mp4"), "t1");
    writeAll(volume.file("Two/twin.mp4"), "t2");
    library().setTags({"Moved"}, volume.file("Old/moved.mp4"));
    // No file was ever written at this path, so its tags point at nothing, while two files
    // elsewhere bear the name. The next tag's name is found nowhere.
    library().setTags({"Twin"}, volume.file("Gone/twin.mp4"));
    library().setTags({"Lost"}, volume.file("Gone/lost.mp4"));
    library().saveTags();
    // The tagged file moves while the program is not looking.
    QDir().mkpath(volume.file("New"));
    ASSERT_TRUE(QFile::rename(volume.file("Old/moved.mp4"), volume.file("New/moved.mp4")));

    // The panel as the playlist sidebar shows it.
    QQmlEngine* engine = qmlEngine(window);
    // Built on the main window's engine and root context, so that the panel can resolve
    // "duplicates" as it does in the program. The URL given with the text is the base for looking
    // up the panel's type.
    QQmlComponent component(engine);
    component.setData(
        "import QtQuick\nimport QtQuick.Window\nWindow { width: 320; height: 560; visible: true\n"
        "  MovedScanPanel { anchors.left: parent.left; anchors.right: parent.right\n"
        "    scan: duplicates.movedScan } }",
        QUrl("qrc:/Brindlecast/PanelHost.qml"));
    // create() hands the object to the caller. The pointer destroys the window at the end of the
    // test, before the harness takes down the engine it needs.
    std::unique_ptr<QQuickWindow> host(qobject_cast<QQuickWindow*>(component.create(engine->rootContext())));
    ASSERT_TRUE(host) << component.errorString().toStdString();
    activate(host.get());

    // This only arms the panel; the search starts with the click on its button.
    duplicates().findMovedOrMissingFiles();
    EXPECT_TRUE(duplicates().movedArmed());
    if (qEnvironmentVariableIsSet("BRC_SHOT"))
        host->grabWindow().save(qEnvironmentVariable("BRC_SHOT") + "-armed.png");
    EXPECT_EQ(textOf("movedStatus", host.get()), "Will check every tagged video, then repair what it can");
    click(item("movedScanButton", host.get()), host.get());
    MovedScan& scan = *duplicates().movedScan();
    ASSERT_TRUE(waitUntil([&] { return scan.phase() == MovedScan::Phase::done; }));
    EXPECT_FALSE(duplicates().movedArmed());
    // moved.mp4 is the 1 repaired, twin.mp4 the 1 to review and lost.mp4 the 1 missing.
    EXPECT_EQ(textOf("movedStatus", host.get()),
              "Repaired 1 · 1 to review · 1 missing — scanned the library");
    EXPECT_EQ(library().getTags(volume.file("New/moved.mp4")), QStringList{"Moved"});

    if (qEnvironmentVariableIsSet("BRC_SHOT"))
        host->grabWindow().save(qEnvironmentVariable("BRC_SHOT") + "-done.png");
    // The two places of twin.mp4: "All" ticks one row per video; ticking the other by hand too
    // passes both, and the first takes the tags.
    ASSERT_TRUE(waitUntil([&] { return item("movedAll", host.get())->isVisible(); }));
    click(item("movedAll", host.get()), host.get());
    ASSERT_TRUE(waitUntil([&] { return textOf("movedRetag", host.get()) == "Re-tag 1"; }));
    QList<QQuickItem*> candidates = named(host.get(), "movedCandidate");
    // Both rows belong to the one video twin.mp4, so "All" ticked one of them and the click on the
    // second raises the count to 2.
    ASSERT_EQ(candidates.size(), 2);
    click(candidates.at(1), host.get());
    ASSERT_TRUE(waitUntil([&] { return textOf("movedRetag", host.get()) == "Re-tag 2"; }));
    click(item("movedRetag", host.get()), host.get());
    // Two ticked rows make one repair, since they are the same video: 1 from the search + 1 = 2.
    ASSERT_TRUE(waitUntil([&] { return scan.repaired() == 2; }));
    // The lists of both places are joined, so the check holds whichever came first, and a tag
    // given to both would show up as two entries.
    const QStringList twinTags =
        library().getTags(volume.file("One/twin.mp4")) + library().getTags(volume.file("Two/twin.mp4"));
    EXPECT_EQ(twinTags, QStringList{"Twin"});

    // The one found nowhere: remove its reference, then take that back.
    click(item("movedRemoveReference", host.get()), host.get());
    ASSERT_TRUE(waitUntil([&] { return scan.removed() == 1; }));
    EXPECT_TRUE(library().getTags(volume.file("Gone/lost.mp4")).isEmpty());
    // Takes back only the removal; the two repairs made before it stay until their own undo below.
    EXPECT_TRUE(library().undoLastChange());
    EXPECT_EQ(library().getTags(volume.file("Gone/lost.mp4")), QStringList{"Lost"});

    // Undo the repairs: exactly them, and the search that follows offers them instead.
    ASSERT_TRUE(waitUntil([&] { return item("movedUndoRepairs", host.get())->isVisible(); }));
    click(item("movedUndoRepairs", host.get()), host.get());
    ASSERT_TRUE(waitUntil([&] { return scan.phase() == MovedScan::Phase::done; }));
    EXPECT_EQ(library().getTags(volume.file("Old/moved.mp4")), QStringList{"Moved"});
    EXPECT_EQ(library().getTags(volume.file("Gone/twin.mp4")), QStringList{"Twin"});
    EXPECT_TRUE(library().getTags(volume.file("New/moved.mp4")).isEmpty());
    EXPECT_FALSE(scan.repaired());
    // moved.mp4 and twin.mp4. Before the undo only the twin was up for review; now the search
    // leaves moved.mp4 to the user too instead of repairing it again.
    EXPECT_EQ(scan.reviewCount(), 2);

    click(item("movedDone", host.get()), host.get());
    // Finishing drops the results and folds the panel, so the next search starts from nothing.
    EXPECT_EQ(scan.phase(), MovedScan::Phase::idle);
    EXPECT_FALSE(scan.hasResults());
    EXPECT_FALSE(duplicates().movedExpanded());
    // One "Done" on show at a time.
    EXPECT_LE(named(host.get(), "movedDone").size() + named(host.get(), "movedFinish").size(), 1);
}
