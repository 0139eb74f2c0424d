// The file, tag and selection actions of the app model and the Edit menu: what they ask, what
// they do on disk (the files, tags.json, state.json), what they report, and what a cancelled
// question leaves alone.

#include "WindowHarness.h"
#include "library/ScratchVolume.h"
#include "library/TemporaryHome.h"
#include "ui/shared/FileManager.h"
#include "ui/shared/MainMenu.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QQmlContext>
#include <QQmlEngine>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

// Runs the app model's actions in a harness window, with the answers to their questions scripted
// beforehand. A test writes files under `videos`, stores tags through the library, queues steps
// with answer() and only then triggers the action by a direct call or a key press. After
// awaitNotice() or settle() it compares the questions recorded in `asked`, the notice, the stored
// JSON and the files on disk. `asked` grows over a whole test unless it is cleared, so later
// checks use higher indexes or last(). Revealing files is tested without this fixture, against a
// message bus started for that test.
class FileActionsTest : public WindowHarness {
protected:
    // The content is plain bytes, not a playable video, which is enough for actions that work on
    // paths. Giving each file different bytes lets a test tell after a move which file ended up
    // under which name.
    QString video(const QString& relative, const QByteArray& content = "video")
    {
        writeAll(videos.file(relative), content);
        return videos.file(relative);
    }
    QString clip(const QString& relative)
    {
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function
        // returning void. If the clip cannot be made, the failure is recorded and the test carries
        // on with the path.
        EXPECT_TRUE(makeClip(videos.file(relative), 2));
        return videos.file(relative);
    }
    void tag(const QString& path, const QStringList& tags)
    {
        library().setTags(tags, path);
        // Saved at once, so that checks which read the stored tags back start from this state.
        library().saveTags();
    }
    QStringList storedTagsOf(const QString& path)
    {
        // Tags are stored under videoKey(path), not under the path itself. A video with no entry
        // and one with an empty list both give an empty result here, so a test that must tell them
        // apart looks at the keys of storedTags().
        QStringList tags;
        for (const QJsonValue& value : storedTags().value(videoKey(path)).toArray())
            tags.append(value.toString());
        return tags;
    }
    MainMenu& menu()
    {
        // The menu is the object the window's QML context holds as `mainMenu`, so the tests use
        // the same one as the window. The window must be loaded first, since the result of the
        // cast is dereferenced directly.
        return *qobject_cast<MainMenu*>(
            QQmlEngine::contextForObject(window)->contextProperty("mainMenu").value<QObject*>());
    }
    // Waits for the notice of an action that has been answered.
    QString awaitNotice()
    {
        EXPECT_TRUE(waitForAnswers());
        // A notice still on show from an earlier action would end this wait at once, so tests
        // dismiss the old notice before they start the next action.
        EXPECT_TRUE(waitUntil([&] { return app().hasNotice(); }));
        return notice();
    }
    // Lets the continuation of an answered question run.
    void settle()
    {
        EXPECT_TRUE(waitForAnswers());
        // Handling one event can post another, hence several rounds. The number is fixed because
        // many callers expect that nothing happens, which leaves no condition to wait for.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Separate from the `support` folder that holds state.json, so the library's own files never
    // turn up among the videos.
    TempFolder videos;
};

} // namespace

// ---- the Trash

TEST_F(FileActionsTest, MovingToTheTrashAsksFirstAndTheTagsGoWithTheFiles)
{
    // Set up before anything is trashed, so that the files land where home.trashed() looks for
    // them.
    TemporaryHome home;
    const QString a = video("a.mp4", "a"), b = video("b.mp4", "b"), c = video("c.mp4", "c");
    tag(a, {"Beach"});
    tag(b, {"Dog"});
    tag(c, {"Cat"});
    player().loadPlaylist({a, b, c}, PlayMode::folder, videos.path(), std::nullopt);
    app().setSelection({a, b});
    EXPECT_EQ(menu().moveToTrashTitle(), "Move 2 to Trash…");

    // Ctrl+Backspace asks; "Cancel" leaves everything as it was.
    answer({cancelAlert()});
    key(Qt::Key_Backspace, Qt::ControlModifier);
    settle();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].message, "Move 2 videos to the Trash?");
    EXPECT_EQ(asked[0].informativeText,
              "“a.mp4” and “b.mp4”.\n\nThe tags and resume positions go with them.\n\nNothing is deleted "
              "outright — on a share with no "
              "Trash you will be asked for a folder to move them into instead, and you empty it yourself.");
    EXPECT_EQ(asked[0].confirmTitle, "Move to Trash");
    EXPECT_TRUE(QFileInfo::exists(a) && QFileInfo::exists(b));
    EXPECT_EQ(notice(), "");
    EXPECT_EQ(app().selection(), (QStringList{a, b}));

    // The cancelled question left both rows selected, so the same key press now acts on the same
    // two videos.
    answer({confirmWith()});
    key(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(awaitNotice(), "Deleted: 2 done | ");
    EXPECT_EQ(readAll(home.trashed("a.mp4")), "a");
    EXPECT_EQ(readAll(home.trashed("b.mp4")), "b");
    EXPECT_FALSE(QFileInfo::exists(a) || QFileInfo::exists(b));
    // The entries of the trashed files are gone altogether, not left behind with empty lists: of
    // three keys only the one for c.mp4 remains.
    EXPECT_EQ(storedTags().keys(), QStringList{videoKey(c)});
    EXPECT_TRUE(app().selection().isEmpty());
    EXPECT_EQ(menu().moveToTrashTitle(), "Move to Trash…");

    // One video is named in the question.
    app().dismissNotice();
    answer({cancelAlert()});
    app().moveToTrash({c});
    settle();
    // This is the third question of the test and `asked` was not cleared, hence last(). The path
    // is passed in directly, so no selection is needed.
    EXPECT_EQ(asked.last().message, "Move “c.mp4” to the Trash?");
}

TEST_F(FileActionsTest, AVolumeWithoutATrashAsksForAFolderOnThatVolume)
{
    ScratchVolume volume;
    BRC_NEED_SCRATCH_VOLUME(volume);
    TemporaryHome home;
    // The volume refuses a Trash of its own; the home Trash lies on another file system.
    writeAll(volume.file(".Trash-" + QString::number(::getuid())), "not a folder");
    setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{{"Share", volume.path(), true}}));
    writeAll(volume.file("v/a.mp4"), "a");
    writeAll(volume.file("v/b.mp4"), "b");
    const QString a = volume.file("v/a.mp4"), b = volume.file("v/b.mp4");
    tag(a, {"Beach"});
    tag(b, {"Dog"});
    const QString discard = volume.file("Discarded");
    QDir().mkpath(discard);

    // Cancelling the volume's question fails that file with the Trash's reason.
    answer({confirmWith(), cancelAlert()});
    app().moveToTrash({b});
    const QString failed = awaitNotice();
    ASSERT_EQ(asked.size(), 2);
    // The question names the volume by the last part of its path, not by the name “Share” given in
    // the mount table.
    const QString volumeName = QFileInfo(volume.path()).fileName();
    EXPECT_EQ(asked[1].message, "“" + volumeName + "” has no Trash");
    // The reason is not spelled out here but taken from the question, as the text before the first
    // blank line. The notice must then repeat exactly that text after the file's name.
    const QString reason = asked[1].informativeText.section("\n\n", 0, 0);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(asked[1].informativeText.section("\n\n", 1),
              "The videos can be moved to a folder on that same volume instead, which is instant and changes "
              "nothing else. You delete them yourself once you are happy.");
    EXPECT_EQ(asked[1].confirmTitle, "Choose Folder…");
    EXPECT_EQ(failed, "Deleted: 1 failed | ✗ b.mp4: " + reason);
    EXPECT_EQ(storedTagsOf(b), QStringList{"Dog"});

    // "Choose Folder…" opens the chooser on the volume; the chosen folder takes the file and is
    // remembered for the volume.
    app().dismissNotice();
    asked.clear();
    // The steps are used up in the order of the questions: the general Trash question, the one
    // about this volume, then the folder chooser.
    answer({confirmWith(), confirmWith(), chooseFolder(discard)});
    app().moveToTrash({a});
    EXPECT_EQ(awaitNotice(), "Deleted: 1 done | ");
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[2].kind, "folder");
    EXPECT_EQ(asked[2].message, "Where should deleted videos from this volume go?");
    EXPECT_EQ(asked[2].confirmTitle, "Move Here");
    EXPECT_EQ(asked[2].startFolder, volume.path());
    EXPECT_EQ(readAll(discard + "/a.mp4"), "a");
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_TRUE(storedTagsOf(a).isEmpty());
    // `discardFolders` is an object keyed by the volume's path, so each volume can have a folder
    // of its own.
    EXPECT_EQ(readObject(support.file("state.json"))
                  .value("discardFolders")
                  .toObject()
                  .value(volume.path())
                  .toString(),
              discard);
}

// ---- moving

TEST_F(FileActionsTest, MovingAsksWhereToAndWhatTheLibraryKnowsFollows)
{
    const QString a = video("x/a.mp4", "a"), b = video("x/b.mp4", "b");
    // Never written to disk, so one of the three videos is missing when the move runs. It counts
    // as skipped, not as failed, and the other two still move.
    const QString gone = videos.file("x/gone.mp4");
    const QString dest = videos.file("dest");
    // Takes the name a.mp4 in the destination beforehand. The moved file must become “a (2).mp4”
    // and the older one keep its content.
    writeAll(dest + "/a.mp4", "older");
    tag(a, {"Beach"});
    tag(b, {"Dog"});
    library().setProgress({{a, 42.0}});
    library().saveState();

    // One video, and the chooser cancelled: nothing moves.
    answer({chooseFolder(std::nullopt)});
    app().moveVideos({a});
    settle();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].kind, "folder");
    EXPECT_EQ(asked[0].message, "Where should this video go?");
    EXPECT_EQ(asked[0].confirmTitle, "Move Here");
    EXPECT_EQ(asked[0].startFolder, videos.file("x"));
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_EQ(notice(), "");

    app().setSelection({a, b, gone});
    answer({chooseFolder(dest)});
    app().moveVideos({a, b, gone});
    EXPECT_EQ(awaitNotice(), "Moved: 2 done · 1 skipped | – gone.mp4: the file is not there any more");
    EXPECT_EQ(asked[1].message, "Where should these 3 videos go? “a.mp4”, “b.mp4” and “gone.mp4”");
    EXPECT_EQ(asked[1].startFolder, videos.file("x"));
    EXPECT_EQ(readAll(dest + "/a (2).mp4"), "a");
    EXPECT_EQ(readAll(dest + "/a.mp4"), "older");
    EXPECT_EQ(readAll(dest + "/b.mp4"), "b");
    EXPECT_EQ(storedTagsOf(dest + "/a (2).mp4"), QStringList{"Beach"});
    EXPECT_EQ(storedTagsOf(dest + "/b.mp4"), QStringList{"Dog"});
    EXPECT_TRUE(storedTagsOf(a).isEmpty());
    const QJsonObject progress = readObject(support.file("state.json")).value("progress").toObject();
    // Resume positions are keyed by the full path, unlike tags, which go by videoKey(). Both must
    // follow the file to the name it really got, “a (2).mp4”, not the one it had before.
    EXPECT_EQ(progress.value(dest + "/a (2).mp4").toDouble(), 42);
    EXPECT_FALSE(progress.contains(a));
    EXPECT_TRUE(app().selection().isEmpty());

    // A move where every item is skipped still reports, and still empties the selection.
    app().dismissNotice();
    // b.mp4 already lies in `dest` after the move above, so choosing `dest` again leaves nothing
    // to do.
    app().setSelection({dest + "/b.mp4"});
    answer({chooseFolder(dest)});
    app().moveVideos({dest + "/b.mp4"});
    EXPECT_EQ(awaitNotice(), "Moved: 1 skipped | – b.mp4: already in that folder");
    EXPECT_TRUE(app().selection().isEmpty());
}

// ---- cancelled questions

TEST_F(FileActionsTest, ACancelledQuestionChangesNothing)
{
    const QString folder = videos.file("Trips");
    const QString a = video("Trips/a.mp4"), b = video("Trips/b.mp4");
    tag(a, {"beach"});
    tag(b, {"beach", "Dog"});
    struct Case {
        const char* action;
        std::function<void()> act;
        Step answer;
    };
    // Both videos carry “beach” because gathering or taking off a tag nobody carries gives a
    // notice without asking, and each case here must ask exactly one question.
    const Case cases[] = {
        {"moveToTrash", [&] { app().moveToTrash({a}); }, cancelAlert()},
        {"moveVideos", [&] { app().moveVideos({a}); }, chooseFolder(std::nullopt)},
        {"gatherTag", [&] { app().gatherTag("beach"); }, cancelAlert()},
        {"renameTag", [&] { app().renameTag("beach"); }, cancelAlert()},
        {"takeTagOff", [&] { app().takeTagOff("beach"); }, cancelAlert()},
        {"tagAllInFolder", [&] { app().tagAllInFolder(folder); }, cancelAlert()},
    };
    // Whole files are compared byte for byte, so a change to any entry shows up, not just one to
    // the tags this test set.
    const QByteArray tagsBefore = storedTagBytes();
    const QByteArray stateBefore = readAll(support.file("state.json"));
    app().setSelection({a});
    for (const Case& c : cases) {
        asked.clear();
        answer({c.answer});
        c.act();
        settle();
        EXPECT_EQ(asked.size(), 1) << c.action;
        EXPECT_EQ(notice(), "") << c.action;
        EXPECT_EQ(storedTagBytes(), tagsBefore) << c.action;
        EXPECT_EQ(readAll(support.file("state.json")), stateBefore) << c.action;
        EXPECT_EQ(videos.entries("Trips"), (QStringList{"a.mp4", "b.mp4"})) << c.action;
        EXPECT_EQ(app().selection(), QStringList{a}) << c.action;
    }
    // No action left anything to undo, and neither did the setTags() calls of the set-up.
    EXPECT_EQ(library().undoLabel(), "");
}

// ---- tagging a folder

TEST_F(FileActionsTest, TagAllAddsTheTagToEveryVideoUnderTheFolder)
{
    const QString folder = videos.file("Trips");
    const QString a = video("Trips/a.mp4"), b = video("Trips/sub/b.mp4");
    // This file in a hidden folder and the text file below must not be counted: four files are
    // written under Trips, and the question speaks of 2 videos.
    video("Trips/.hidden/c.mp4");
    video("Trips/notes.txt");
    QDir().mkpath(videos.file("Empty"));

    // The spaces and the line break around the typed name are dropped, so “Beach” is what gets
    // stored.
    answer({confirmWith("  Beach \n")});
    app().tagAllInFolder(folder);
    EXPECT_EQ(awaitNotice(), "Tagged | “Beach” added to 2 videos under “Trips”.");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].message, "Tag every video in “Trips”");
    EXPECT_EQ(asked[0].informativeText, "Add this tag to all 2 videos, subfolders included:");
    EXPECT_TRUE(asked[0].hasField);
    EXPECT_EQ(asked[0].fieldText, "Trips");
    EXPECT_EQ(asked[0].fieldWidth, 280);
    EXPECT_EQ(asked[0].confirmTitle, "Tag All");
    EXPECT_EQ(storedTagsOf(a), QStringList{"Beach"});
    EXPECT_EQ(storedTagsOf(b), QStringList{"Beach"});

    // The videos carry it already: the "of" form, with nothing added.
    app().dismissNotice();
    // Tags match whatever their case: “beach” finds the stored “Beach” on both videos and adds
    // nothing. The notice still shows the spelling that was typed.
    answer({confirmWith("beach")});
    app().tagAllInFolder(folder);
    EXPECT_EQ(awaitNotice(), "Tagged | “beach” added to 0 of 2 videos — the rest already carried it.");

    app().dismissNotice();
    answer({confirmWith("Beach")});
    app().tagAllInFolder(videos.file("Empty"));
    EXPECT_EQ(awaitNotice(), "Nothing to tag | No videos were found under “Empty”.");
}

// The notice used to say that every video not tagged already carried the tag, also when some
// were refused it. The refusal's own notice follows and says why.
TEST_F(FileActionsTest, TagAllCountsTheRefusedVideosApartFromThoseThatCarriedTheTag)
{
    // One video for each outcome: a.mp4 carries the tag already, b.mp4 is full and c.mp4 can take
    // it. That gives the 1 added, 1 carried and 1 refused in the notice.
    const QString a = video("Trips/a.mp4"), b = video("Trips/b.mp4");
    video("Trips/c.mp4");
    QStringList full;
    // t0 to t999 are 1,000 different tags, exactly the limit, so b.mp4 must refuse a single
    // further one.
    for (int i = 0; i < 1000; ++i)
        full.append(QStringLiteral("t%1").arg(i));
    tag(a, {"Beach"});
    tag(b, full);
    // The notices as the user reads them: each in turn, answered.
    QStringList shown;
    // Each round of the wait takes down at most one notice, which lets the next one come up. The
    // wait ends at two entries, so `shown` must be emptied before a second use, or it would return
    // at once with the old ones.
    const auto readNotices = [&] {
        return waitUntil([&] {
            if (app().hasNotice()) {
                shown.append(app().noticeTitle() + " | " + app().noticeDetail());
                app().dismissNotice();
            }
            return shown.size() >= 2;
        });
    };

    answer({confirmWith("Beach")});
    app().tagAllInFolder(videos.file("Trips"));
    ASSERT_TRUE(waitForAnswers());
    ASSERT_TRUE(readNotices());
    EXPECT_EQ(shown,
              QStringList({"Tagged | “Beach” added to 1 of 3 videos — 1 already carried it and 1 could "
                           "not take it.",
                           "Too many tags | A video can have at most 1,000 tags; “Beach” was not added "
                           "to “b.mp4”."}));

    shown.clear();
    // One character over the limit of 255. Now every video refuses the tag, a.mp4 included, so the
    // notice has no “already carried it” part.
    const QString tooLong(256, u'x');
    answer({confirmWith(tooLong)});
    app().tagAllInFolder(videos.file("Trips"));
    ASSERT_TRUE(waitForAnswers());
    ASSERT_TRUE(readNotices());
    EXPECT_EQ(shown, QStringList({"Tagged | “" + tooLong + "” added to 0 of 3 videos — 3 could not take it.",
                                  "That tag is too long | A tag can have at most 255 characters; this one "
                                  "has 256."}));
    // Neither refusal dropped or reordered any of the 1,000 tags.
    EXPECT_EQ(storedTagsOf(b), full);
}

TEST_F(FileActionsTest, TagAllWithNoProfileOpenSaysSoWithoutAsking)
{
    // With a video in the folder, a lack of videos cannot be what stops the action.
    const QString a = video("Trips/a.mp4");
    library().loadInitialProfile({});
    ASSERT_FALSE(library().profileOpen());
    app().tagAllInFolder(videos.file("Trips"));
    // Read straight after the call, without waiting: the refusal is given before tagAllInFolder()
    // returns.
    EXPECT_EQ(notice(), "No profile is open | Choose File → Open Profile before tagging a folder.");
    EXPECT_FALSE(requests().isAsking());
    EXPECT_TRUE(library().getTags(a).isEmpty());
}

// ---- gathering

TEST_F(FileActionsTest, GatheringMovesATagsVideosIntoOneFolderNamedAfterIt)
{
    const QString a = video("x/a.mp4", "a"), b = video("y/b.mp4", "b");
    tag(a, {"a/b: c"});
    // Written in other case on purpose: it must count as the same tag, so that both videos are
    // gathered.
    tag(b, {"A/B: C", "Dog"});

    // The videos share no folder and no folder plays: the first video's folder is the parent.
    const QString destination = videos.file("x/a-b- c");
    // In the folder name “/” and “:” each become “-” and the space stays, so “a/b: c” gives “a-b-
    // c”.
    answer({confirmWith()});
    app().gatherTag("a/b: c");
    EXPECT_EQ(awaitNotice(), "Gathered: 2 done | ");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].message, "Gather 2 videos into “a-b- c”?");
    EXPECT_EQ(asked[0].informativeText,
              "“a.mp4” and “b.mp4” will be moved into:\n" + destination +
                  "\n\nThe tag is kept, so the “a/b: c” playlist keeps working — its videos will simply live "
                  "together from now on. A name already taken there is never overwritten.");
    EXPECT_EQ(asked[0].confirmTitle, "Gather");
    EXPECT_EQ(readAll(destination + "/a.mp4"), "a");
    EXPECT_EQ(readAll(destination + "/b.mp4"), "b");
    EXPECT_EQ(storedTagsOf(destination + "/a.mp4"), QStringList{"a/b: c"});
    // Only the folder name is altered. Each video keeps the tag in its own spelling, along with
    // its other tags.
    EXPECT_EQ(storedTagsOf(destination + "/b.mp4"), (QStringList{"A/B: C", "Dog"}));

    app().dismissNotice();
    app().gatherTag("nope");
    EXPECT_EQ(notice(), "Nothing to gather | No videos carry “nope”.");
    EXPECT_FALSE(requests().isAsking());
}

// ---- renaming and taking off tags

TEST_F(FileActionsTest, RenamingATagToAListReloadsItsPlaylistUnderTheFirstName)
{
    const QString p = clip("p.mp4"), q = clip("q.mp4"), r = clip("r.mp4");
    tag(p, {"beach"});
    tag(q, {"beach", "Dog"});
    // r.mp4 never carries “beach”, so it must stay out of the playlist both before and after the
    // rename.
    tag(r, {"Dog"});
    player().openTag("beach");
    ASSERT_EQ(player().playlist(), (QStringList{p, q}));

    // A semicolon separates several names and the blanks around each are dropped, so this gives
    // “Sea” and “Sun”.
    answer({confirmWith("  Sea; Sun\t")});
    app().renameTag("beach");
    settle();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].message, "Rename tag");
    EXPECT_EQ(asked[0].informativeText,
              "What should “beach” be called? It changes on all 2 videos carrying it.");
    EXPECT_EQ(asked[0].fieldText, "beach");
    EXPECT_EQ(asked[0].fieldWidth, 260);
    EXPECT_EQ(asked[0].confirmTitle, "Rename");
    EXPECT_EQ(storedTagsOf(p), (QStringList{"Sea", "Sun"}));
    // The new names take the place the old one had in the list, so “Dog” still comes last.
    EXPECT_EQ(storedTagsOf(q), (QStringList{"Sea", "Sun", "Dog"}));
    EXPECT_EQ(library().undoLabel(), "renaming “beach”");
    // The tag name is optional; “none” makes a closed tag playlist show up as a plain mismatch.
    // “Sea”, the first name typed, is the one the playlist goes on under.
    EXPECT_EQ(player().tagName().value_or("none"), "Sea");
    EXPECT_EQ(player().playlist(), (QStringList{p, q}));
    EXPECT_EQ(notice(), "");
}

TEST_F(FileActionsTest, RenamesThatChangeNothingOrTouchAStarLabelAreRefused)
{
    const QString p = video("p.mp4");
    tag(p, {"beach", "4 Stars"});
    struct Case {
        QString tag;
        QString typed;
        QString notice;
    };
    // “  Beach ” is trimmed and then differs from “beach” only in case, which counts as no change,
    // and a blank name is ignored; neither gives a notice. Star labels are recognised in any case,
    // and the refusal quotes the spelling it was given.
    const Case cases[] = {
        {"beach", "  Beach ", ""},
        {"beach", " \t", ""},
        {"4 Stars", "Four",
         "“4 Stars” is a star rating | Its name is what the star rows and the rating controls "
         "answer to, so it does not rename."},
        {"4 STARS", "Four",
         "“4 STARS” is a star rating | Its name is what the star rows and the rating controls "
         "answer to, so it does not rename."},
    };
    const QByteArray before = storedTagBytes();
    for (const Case& c : cases) {
        app().dismissNotice();
        answer({confirmWith(c.typed)});
        app().renameTag(c.tag);
        settle();
        EXPECT_EQ(notice(), c.notice) << c.tag.toStdString();
        EXPECT_EQ(storedTagBytes(), before) << c.tag.toStdString();
    }
    EXPECT_EQ(library().undoLabel(), "");

    // Another tag may take a star label's name.
    answer({confirmWith("Favorite")});
    app().renameTag("beach");
    settle();
    // “Favorite” stands where “beach” stood, ahead of the star label that was there already.
    EXPECT_EQ(storedTagsOf(p), (QStringList{"Favorite", "4 Stars"}));
}

TEST_F(FileActionsTest, TakingATagOffClosesThePlaylistThatShowedIt)
{
    const QString p = clip("p.mp4"), q = clip("q.mp4");
    tag(p, {"beach"});
    tag(q, {"beach", "Dog"});
    player().openTag("beach");
    ASSERT_EQ(player().playlist().size(), 2);

    answer({confirmWith()});
    app().takeTagOff("beach");
    settle();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].message, "Take “beach” off 2 videos?");
    EXPECT_EQ(
        asked[0].informativeText,
        "The tag comes off every video carrying it. The videos themselves, their names and their other tags "
        "are untouched, and nothing is moved or deleted on disk.\n\nThis can be undone from Tag Profiles.");
    EXPECT_TRUE(asked[0].warning);
    EXPECT_EQ(asked[0].confirmTitle, "Take Tag Off");
    EXPECT_TRUE(storedTagsOf(p).isEmpty());
    EXPECT_EQ(storedTagsOf(q), QStringList{"Dog"});
    EXPECT_EQ(library().undoLabel(), "deleting “beach”");
    // The playlist showed the videos carrying “beach”. With none left it closes, rather than
    // staying open under a tag that no longer exists.
    EXPECT_TRUE(player().playlist().isEmpty());
    EXPECT_FALSE(player().tagName().has_value());

    app().takeTagOff("beach");
    EXPECT_EQ(notice(), "Nothing to remove | No videos carry “beach”.");
    EXPECT_FALSE(requests().isAsking());
}

TEST_F(FileActionsTest, TaggedPathsAreTheFolderAndWhatLiesBelowIt)
{
    // “Trips2” begins with the same letters as “Trips” but is another folder, so a plain
    // comparison of prefixes would wrongly take it in. The keys come back without the leading
    // “/Volumes/”.
    for (const char* path : {"/Volumes/Share/Trips", "/Volumes/Share/Trips/a.mp4",
                             "/Volumes/Share/Trips/x/b.mp4", "/Volumes/Share/Trips2/c.mp4"})
        library().setTags({"beach"}, path);
    QStringList keys = app().taggedPaths("/Volumes/Share/Trips");
    // Sorted first, so the check does not depend on the order in which the keys are returned.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"Share/Trips", "Share/Trips/a.mp4", "Share/Trips/x/b.mp4"}));
}

// ---- selection and the Edit menu

TEST_F(FileActionsTest, ClicksPickRowsByTheirModifierKeys)
{
    const QStringList rows{"/v/1", "/v/2", "/v/3", "/v/4"};
    struct Case {
        const char* what;
        QStringList selection;
        QString anchor;
        QString clicked;
        Qt::KeyboardModifiers modifiers;
        QStringList expected;
        QString expectedAnchor;
        bool plays;
    };
    // In the case of a Ctrl selection, 1 and 4 are picked with the anchor at 4, and Shift-clicking
    // 2 covers 2 to 4. Row 4 is in already, so 2 and 3 are appended, giving 1, 4, 2, 3. Shift
    // leaves the anchor where it was, even when it is empty, while a plain or Ctrl click moves it
    // to the clicked row.
    const Case cases[] = {
        {"a plain click picks the row alone", {"/v/1", "/v/3"}, "/v/1", "/v/2", {}, {"/v/2"}, "/v/2", true},
        {"Shift without an anchor extends from the first row",
         {},
         "",
         "/v/3",
         Qt::ShiftModifier,
         {"/v/1", "/v/2", "/v/3"},
         "",
         false},
        {"Shift adds the range to a Ctrl selection",
         {"/v/1", "/v/4"},
         "/v/4",
         "/v/2",
         Qt::ShiftModifier,
         {"/v/1", "/v/4", "/v/2", "/v/3"},
         "/v/4",
         false},
        {"Shift with a filtered-out anchor is a plain click",
         {"/v/9"},
         "/v/9",
         "/v/3",
         Qt::ShiftModifier,
         {"/v/3"},
         "/v/3",
         true},
        {"Ctrl on a picked row drops it and anchors there",
         {"/v/1", "/v/3"},
         "/v/3",
         "/v/1",
         Qt::ControlModifier,
         {"/v/3"},
         "/v/1",
         false},
        {"Ctrl on another row adds it",
         {"/v/1"},
         "/v/1",
         "/v/4",
         Qt::ControlModifier,
         {"/v/1", "/v/4"},
         "/v/4",
         false},
        {"Shift-Ctrl acts as Shift",
         {"/v/2"},
         "/v/2",
         "/v/3",
         Qt::ShiftModifier | Qt::ControlModifier,
         {"/v/2", "/v/3"},
         "/v/2",
         false},
    };
    for (const Case& c : cases) {
        app().setSelection(c.selection);
        app().setSelectionAnchor(c.anchor);
        // The result tells whether the click should also play the row. That holds for a plain
        // click and for a Shift click whose anchor is not among the rows.
        EXPECT_EQ(app().selectRow(c.clicked, rows, c.modifiers), c.plays) << c.what;
        EXPECT_EQ(app().selection(), c.expected) << c.what;
        EXPECT_EQ(app().selectionAnchor(), c.expectedAnchor) << c.what;
    }
}

TEST_F(FileActionsTest, TheEditItemsActOnTheSelectionElseThePlayingVideo)
{
    EXPECT_FALSE(menu().hasTargets());
    EXPECT_FALSE(menu().canGetInfo());
    EXPECT_EQ(menu().revealTitle(), "Reveal in the file manager");

    const QString p = clip("p.mp4"), q = clip("q.mp4");
    player().openFolder(videos.path());
    // The current video is not there as soon as openFolder() returns, so the test waits for it,
    // with a generous limit.
    ASSERT_TRUE(waitUntil([&] { return player().currentPath().has_value(); }, 20000));
    // Taken from the player, so the test does not depend on which of the two clips starts.
    const QString playing = *player().currentPath();
    EXPECT_EQ(menu().menuTargets(), QStringList{playing});
    EXPECT_TRUE(menu().canGetInfo());
    // No count here, although there is a target: the number appears only once rows are selected,
    // as “Move 1 to Trash…” below shows.
    EXPECT_EQ(menu().moveToTrashTitle(), "Move to Trash…");

    struct Case {
        QStringList selection;
        QString reveal;
        QString trash;
        QString tip;
    };
    const Case cases[] = {
        {{q}, "Reveal 1 in the file manager", "Move 1 to Trash…", "Everything known about this video"},
        {{p, q}, "Reveal 2 in the file manager", "Move 2 to Trash…", "Pick one video to see its details"},
    };
    for (const Case& c : cases) {
        app().setSelection(c.selection);
        EXPECT_EQ(menu().menuTargets(), c.selection);
        EXPECT_EQ(menu().revealTitle(), c.reveal);
        EXPECT_EQ(menu().moveToTrashTitle(), c.trash);
        EXPECT_EQ(menu().getInfoTip(), c.tip);
    }

    // Ctrl+Shift+A deselects; Ctrl+A selects the playlist's videos.
    key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    // The last case above left two videos selected, so there is something for the shortcut to
    // clear.
    EXPECT_TRUE(app().selection().isEmpty());
    EXPECT_FALSE(menu().hasSelection());
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(app().selection(), player().visibleVideos());
    EXPECT_EQ(app().selectionAnchor(), player().visibleVideos().first());
}

// ---- revealing files

namespace {

// A private message bus for one test, with nothing that could start a real file manager.
class PrivateBus {
public:
    // Starts a daemon with a configuration of its own and takes the first line it prints as the
    // bus address. If nothing is printed within ten seconds the address stays empty, which the
    // test checks before it connects.
    PrivateBus()
    {
        // The configuration names no service directory, so the bus cannot launch a program for a
        // name nobody owns. The policy lets any connection own names and exchange messages, which
        // the fake service needs.
        writeAll(
            m_folder.file("bus.conf"),
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=" +
                m_folder.path().toUtf8() +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
        // With --nofork the daemon stays the direct child of this process, so the destructor can
        // end it.
        m_daemon.start("dbus-daemon",
                       {"--nofork", "--print-address", "--config-file=" + m_folder.file("bus.conf")});
        if (m_daemon.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    QString address() const { return m_address; }

private:
    // Declared before the daemon and so destroyed after it: the folder with the configuration and
    // the socket outlives the process using it.
    TempFolder m_folder;
    QProcess m_daemon;
    QString m_address;
};

// Stands in for the desktop's file manager on the private bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    // A placeholder that tells “never called” apart from a call with an empty id, which is what
    // the test expects.
    QString startupId = "(not called)";
public slots:
    // Q_SCRIPTABLE is what puts this slot on the bus, because the object is registered with
    // ExportScriptableSlots. Its name, its parameter types and the interface name above must match
    // the call being made.
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startup)
    {
        shown = uris;
        startupId = startup;
    }
};

// Receives what would be opened in the desktop's default application.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    // Found by its name, “open”, when the URL handler is set, so it must remain a slot that takes
    // a QUrl.
    void open(const QUrl& url) { opened.append(url.toLocalFile()); }
};

} // namespace

TEST(RevealInFileManager, SelectsTheFilesThroughTheFileManagerServiceElseOpensTheirFolders)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "reveal-client");
    ASSERT_TRUE(client.isConnected());
    OpenedUrls urls;
    // From here on, file URLs go to `urls` instead of the desktop. The handler applies to the
    // whole process and points to a local object, so it is removed again at the end.
    QDesktopServices::setUrlHandler("file", &urls, "open");

    // No file manager on the bus: each folder opens once.
    revealInFileManager({"/v/x/a b.mp4", "/v/x/c.mp4", "/v/y/d.mp4"}, client);
    // Three files in two folders: /v/x holds two of them but is opened once.
    EXPECT_EQ(urls.opened, (QStringList{"/v/x", "/v/y"}));

    // With one, it is asked to select the files, and no folder opens.
    urls.opened.clear();
    FakeFileManager fileManager;
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), "reveal-service");
    // The object is registered before the service name, so whoever sees the name on the bus finds
    // the object behind it.
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &fileManager,
                                       QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    revealInFileManager({"/v/x/a b.mp4", "/v/y/d.mp4"}, client);
    // The call comes in over the bus and is delivered by the event loop, so it has to be waited
    // for.
    EXPECT_TRUE(waitUntil([&] { return !fileManager.shown.isEmpty(); }));
    // The files are passed as encoded URIs, not as paths: the space in “a b.mp4” becomes %20.
    EXPECT_EQ(fileManager.shown, (QStringList{"file:///v/x/a%20b.mp4", "file:///v/y/d.mp4"}));
    EXPECT_EQ(fileManager.startupId, "");
    // One more round of events, so that a folder opened late would still be noticed by the next
    // check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(urls.opened.isEmpty());

    QDesktopServices::unsetUrlHandler("file");
    QDBusConnection::disconnectFromBus("reveal-service");
    QDBusConnection::disconnectFromBus("reveal-client");
}

#include "FileActionsTest.moc"
