// Moving, renaming, deleting and gathering video files: what happens on disk, what the outcome
// reports, and how tags, readings, resume positions and recent entries follow the files.

#include "ScratchVolume.h"
#include "TemporaryHome.h"
#include "TestSupport.h"
#include "library/FileNameBytes.h"
#include "library/Library.h"
#include "library/VolumeMap.h"

#include <QDateTime>
#include <QJsonArray>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

// Turns a list into one line such as "[a, b]", so that a failed expectation prints readable text
// and the order of the entries is compared too. An empty list gives "[]".
std::string joined(const QStringList& list)
{
    return ("[" + list.join(", ") + "]").toStdString();
}

// Gives "[name: reason; name: reason]" in the order the outcome lists the problems, and "[]" when
// there are none. The tests compare against this exact text.
std::string show(const QList<FileProblem>& problems)
{
    QStringList rows;
    for (const FileProblem& p : problems)
        rows.append(p.name + ": " + p.reason);
    return ("[" + rows.join("; ") + "]").toStdString();
}

// Counts the times files of one folder were written whole (an atomic replace, or a write closed),
// by name, from the moment it is made.
class WriteCounter {
public:
    // The watch sits on the folder and not on one file, because an atomic replace puts a new inode
    // under the name and a watch on the old file would miss it. Non-blocking mode lets writesOf()
    // stop when no events are left instead of waiting for the next one.
    explicit WriteCounter(const QString& folder)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // A rename into the folder counts under the final name, and a write in place counts when
        // it is closed. A temporary file written here and then renamed adds its close to its own
        // temporary name, so the final name still counts once.
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~WriteCounter() { close(m_fd); }
    int writesOf(const QString& name)
    {
        // The kernel fills this with inotify_event records that are read in place below, so the
        // buffer needs their alignment.
        alignas(inotify_event) char buffer[64 * 1024];
        // Reads until the queue is empty; the descriptor then returns -1 and the loop ends.
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // An event about the watched folder itself carries no name and belongs to no file.
                if (event->len > 0)
                    m_counts[QFile::decodeName(event->name)] += 1;
                // Records differ in size: the name follows the fixed header, padded to len bytes,
                // so both parts must be stepped over to reach the next record.
                p += sizeof(inotify_event) + event->len;
            }
        // One call drains the events of all names, which is why the counts are kept in a member:
        // asking for tags.json first still leaves the right number for readings.json. A name
        // without events gives 0.
        return m_counts.value(name);
    }

private:
    int m_fd = -1;
    QHash<QString, int> m_counts;
};

// Each test has its own support folder (profile "Anna" open) and a folder of videos.
class LibraryFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty table keeps the volumes mounted on the machine running the tests out of the
        // results. Tests that need a volume set their own table afterwards.
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
        // Written before the Library is made on the same folder, since the library has to find
        // this state when it starts.
        writeAll(support.file("state.json"), QJsonDocument(QJsonObject{{"recent", QJsonArray{}},
                                                                       {"progress", QJsonObject{}},
                                                                       {"progressSeen", QJsonObject{}},
                                                                       {"person", "Anna"},
                                                                       {"favoritesMigrated", true},
                                                                       {"metadataSeparated", true}})
                                                 .toJson());
        library = std::make_unique<Library>(support.path());
    }
    void TearDown() override
    {
        // The library goes first, so it does not outlive the mount table it was tested with.
        library.reset();
        setMountTable(m_savedTable);
    }

    QString video(const QString& relative, const QByteArray& content = "video")
    {
        // Missing parent folders are made along the way, so tests can name paths like "in/a.mov"
        // directly. Tests with clashing names pass different content to tell which file ended up
        // where.
        writeAll(videos.file(relative), content);
        return videos.file(relative);
    }
    // Tags, a reading and a resume position recorded at `seen`.
    void remember(const QString& path, const QStringList& tags, std::optional<double> seen = 1000)
    {
        library->setTags(tags, path);
        // Works on a copy that is handed back whole; changing the copy alone would leave the
        // library as it was.
        MetadataFacts facts = library->facts();
        facts.set({"Kyoto"}, videoKey(path));
        library->setFacts(facts);
        QHash<QString, double> progress = library->progress();
        // Positions are filed under the path itself, while tags and readings are looked up by
        // videoKey(). The value 42 is what the tests look for after a move or a deletion.
        progress.insert(path, 42);
        library->setProgress(progress);
        // With nullopt the position stays without a time, the case in which a move has to supply
        // one.
        if (seen) {
            QHash<QString, double> progressSeen = library->progressSeen();
            progressSeen.insert(path, *seen);
            library->setProgressSeen(progressSeen);
        }
    }
    // True if either the tags or the readings still have an entry. Resume positions are left out
    // on purpose of this check and tested separately, because they can outlast the tags, as with a
    // deleted video whose file was already missing.
    bool knows(const QString& path) const
    {
        return library->tags().contains(videoKey(path)) || library->facts().byKey.contains(videoKey(path));
    }
    // Reads the file as it is now, without waiting for the writer as storedTags() does; the tests
    // expect state.json to be on disk when the changing call returns.
    QJsonObject storedState() const { return readObject(support.file("state.json")); }
    // What tags.json holds once the saves handed to the library's writer are done.
    QJsonObject storedTags() const
    {
        library->waitForSaves();
        return readObject(support.file("profiles/anna.brcprofile/tags.json"));
    }

    TempFolder support;
    TempFolder videos;
    std::unique_ptr<Library> library;

private:
    // Taken while the fixture is constructed, before SetUp() replaces the table, so TearDown() can
    // put the earlier one back.
    std::shared_ptr<MountTable> m_savedTable = mountTable();
};

// These add nothing to the fixture; they give the tests suite names of their own, so that one
// group can be run with a filter.
class LibraryRename : public LibraryFiles {};
class LibraryTrash : public LibraryFiles {};
class LibraryGather : public LibraryFiles {};

// ---- moving

TEST_F(LibraryFiles, MovedVideosTakeWhatTheLibraryKnowsAboutThem)
{
    // Both "out/a.mov" and "out/a (2).mov" are taken, so this file has to arrive as "a (3).mov".
    // The contents "a" and "there" show that neither file replaced the other.
    const QString a = video("in/a.mov", "a");
    const QString b = video("in/b.mov");
    const QString unseen = video("in/unseen.mov");
    const QString gone = videos.file("in/gone.mov");
    const QString there = video("out/a.mov", "there");
    video("out/a (2).mov");
    remember(a, {"Beach"});
    remember(unseen, {"Dog"}, std::nullopt);
    QHash<QString, double> seen = library->progressSeen();
    seen.insert(b, 7); // a time without a position
    library->setProgressSeen(seen);
    // One entry is a folder and one a video: the folder must stay as it is while the video's entry
    // changes to the new path, in the same place.
    library->setRecent({videos.file("in"), a});

    // The clock is cut to whole seconds; one second of slack keeps the later comparison from
    // failing on rounding.
    const double before = double(QDateTime::currentSecsSinceEpoch()) - 1;
    // Five videos go in: three move, one is missing and one already lies in the target. The two
    // that do not move are reported as skipped, not failed, and do not stop the ones after them.
    const FileOutcome outcome = library->moveVideos({a, b, gone, there, unseen}, videos.file("out"));

    const QString movedA = videos.file("out/a (3).mov");
    EXPECT_EQ(joined(outcome.done),
              joined({movedA, videos.file("out/b.mov"), videos.file("out/unseen.mov")}));
    EXPECT_EQ(show(outcome.skipped),
              "[gone.mov: the file is not there any more; a.mov: already in that folder]");
    EXPECT_EQ(show(outcome.failed), "[]");
    EXPECT_EQ(summarizeFileOutcome(outcome.done, outcome.failed, outcome.skipped), "3 done · 2 skipped");
    // The label counts the videos asked for, five, and not the three that moved, because the
    // snapshot is taken before the outcome is known.
    EXPECT_EQ(library->undoLabel(), "moving 5 videos");

    EXPECT_EQ(readAll(movedA), "a");
    EXPECT_EQ(readAll(there), "there");
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(joined(library->getTags(movedA)), "[Beach]");
    EXPECT_EQ(joined(library->facts().byKey.value(movedA)), "[Kyoto]");
    EXPECT_FALSE(knows(a));
    EXPECT_EQ(library->progress().value(movedA), 42);
    EXPECT_EQ(library->progressSeen().value(movedA), 1000) << "the position keeps its time";
    EXPECT_FALSE(library->progress().contains(a) || library->progressSeen().contains(a));
    EXPECT_GE(library->progressSeen().value(videos.file("out/unseen.mov")), before)
        << "a position without a time is dated now";
    EXPECT_EQ(library->progressSeen().value(b), 7) << "without a position neither table is touched";
    EXPECT_EQ(joined(library->recent()), joined({videos.file("in"), movedA}));

    EXPECT_TRUE(storedTags().contains(movedA));
    EXPECT_FALSE(storedTags().contains(a));
    EXPECT_EQ(storedState().value("progress").toObject().value(movedA).toDouble(), 42);
}

// A bulk change writes the tags and the readings once however many files it moves or deletes, and
// the views hear of the change once.
TEST_F(LibraryFiles, MovingOrDeletingManyVideosWritesTheLibraryOnce)
{
    // Deleting sends files to the home Trash, so the home has to be a temporary one.
    TemporaryHome home;
    QStringList moving, deleting;
    // With four files in each list, a save per file would show up as 4 where 1 is expected.
    for (int i = 0; i < 4; ++i) {
        moving.append(video(QString("in/m%1.mov").arg(i)));
        deleting.append(video(QString("in/d%1.mov").arg(i)));
        remember(moving.last(), {"Beach"});
        remember(deleting.last(), {"Dog"});
    }
    QDir().mkpath(videos.file("out"));
    const QString bundle = support.file("profiles/anna.brcprofile");
    // Both changes run through the same checks, one after the other; the deletion starts from the
    // library the move has left behind.
    for (const auto& change :
         {std::function<FileOutcome()>([&] { return library->moveVideos(moving, videos.file("out")); }),
          std::function<FileOutcome()>([&] { return library->trashVideos(deleting); })}) {
        // A new counter for each change starts again at zero, so the second change is also
        // expected to give 1.
        WriteCounter writes(bundle);
        int tagsChanged = 0;
        const QMetaObject::Connection heard =
            QObject::connect(library.get(), &Library::tagsChanged, [&] { ++tagsChanged; });
        const FileOutcome outcome = change();
        EXPECT_EQ(outcome.done.size(), 4);
        library->waitForSaves(); // tags.json is written on the writer's thread
        EXPECT_EQ(writes.writesOf("tags.json"), 1);
        EXPECT_EQ(writes.writesOf("readings.json"), 1);
        EXPECT_EQ(tagsChanged, 1);
        // The slot holds a reference to tagsChanged, which ends with this pass of the loop, so the
        // connection must not outlive it.
        QObject::disconnect(heard);
    }
    // Eight videos were remembered and four deleted, which leaves the four that moved, now under
    // "out".
    EXPECT_EQ(storedTags().size(), 4);
    EXPECT_TRUE(storedTags().contains(videos.file("out/m3.mov")));
    EXPECT_EQ(readObject(bundle + "/readings.json").value("facts").toObject().size(), 4);
}

// The target folder does not exist and the move does not make it: the system's error becomes the
// reason, and tags and position stay under the old path.
TEST_F(LibraryFiles, AVideoThatCannotMoveKeepsEverythingUnderItsPath)
{
    const QString a = video("a.mov");
    remember(a, {"Beach"});
    const FileOutcome outcome = library->moveVideos({a}, videos.file("missing folder"));

    EXPECT_EQ(show(outcome.failed), "[a.mov: No such file or directory]");
    EXPECT_EQ(library->undoLabel(), "moving 1 video") << "the snapshot comes before any file is touched";
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_EQ(joined(library->getTags(a)), "[Beach]");
    EXPECT_EQ(library->progress().value(a), 42);

    // The label "before" acts as a marker. An empty request must take no snapshot, so the marker
    // is still the latest undo step afterwards.
    library->recordUndo("before");
    EXPECT_TRUE(library->moveVideos({}, videos.file("out")).isEmpty());
    EXPECT_EQ(library->undoLabel(), "before");
}

// A plain rename cannot cross file systems, so the content has to be copied and the original
// removed. The check for a free name must hold on this path as well: "a.mov" is taken on the
// volume, so the video arrives as "a (2).mov".
TEST_F(LibraryFiles, AMoveToAnotherFileSystemNeverReplacesAFile)
{
    ScratchVolume volume;
    BRC_NEED_SCRATCH_VOLUME(volume);
    const QString a = video("a.mov", "moving");
    writeAll(volume.file("a.mov"), "staying");
    remember(a, {"Beach"});

    const FileOutcome outcome = library->moveVideos({a}, volume.path());
    EXPECT_EQ(joined(outcome.done), joined({volume.file("a (2).mov")}));
    EXPECT_EQ(readAll(volume.file("a (2).mov")), "moving");
    EXPECT_EQ(readAll(volume.file("a.mov")), "staying");
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(joined(library->getTags(volume.file("a (2).mov"))), "[Beach]");
}

// ---- renaming

TEST_F(LibraryRename, ANewNameKeepsTheTypeAndNeverTakesAnotherFilesName)
{
    struct Case {
        QString newName;
        QString doneName; // empty when nothing is done
        std::string skipped;
        std::string failed;
        // Whether the attempt leaves an undo step. Names that are refused or change nothing must
        // not, so that undo still leads to the user's last real change.
        bool snapshot;
    };
    // "holiday" has no type and takes ".mov" from the clip, while "holiday.mp4" brings its own and
    // loses only the surrounding white space. "clip" and "clip.mov" both mean the present name, so
    // nothing is done or reported. "other" becomes "other.mov", which is taken; a rename fails
    // there, where a move would pick a numbered name.
    const std::vector<Case> cases{
        {"holiday", "holiday.mov", "[]", "[]", true},
        {" holiday.mp4\n", "holiday.mp4", "[]", "[]", true},
        {"  \n ", "", "[clip.mov: a name cannot be empty]", "[]", false},
        {"a/b", "", "[]", "[clip.mov: a name cannot contain “/”]", false},
        {"clip", "", "[]", "[]", false},
        {"clip.mov", "", "[]", "[]", false},
        {"other", "", "[]", "[clip.mov: “other.mov” is already in that folder]", false},
    };
    for (const Case& c : cases) {
        // Each case gets a folder of its own, so files left by one cannot affect the next. The
        // slash is replaced because it would split the folder name: "a/b" gives "a_b case".
        const QString folder = videos.file(c.newName.trimmed().replace('/', '_') + " case");
        const QString clip = video(QFileInfo(folder).fileName() + "/clip.mov", "clip");
        video(QFileInfo(folder).fileName() + "/other.mov", "other");
        remember(clip, {"Beach"});
        // Marks the undo history; the label changes from "before" only if the rename took a
        // snapshot.
        library->recordUndo("before");

        const FileOutcome outcome = library->renameVideo(clip, c.newName);
        const std::string what = c.newName.toStdString();
        EXPECT_EQ(show(outcome.skipped), c.skipped) << what;
        EXPECT_EQ(show(outcome.failed), c.failed) << what;
        EXPECT_EQ(library->undoLabel(), c.snapshot ? "renaming “clip.mov”" : "before") << what;
        EXPECT_EQ(readAll(folder + "/other.mov"), "other") << what;
        // When nothing is done, the clip must still have its content under the old name, and the
        // checks on a renamed file do not apply.
        if (c.doneName.isEmpty()) {
            EXPECT_EQ(joined(outcome.done), "[]") << what;
            EXPECT_EQ(readAll(clip), "clip") << what;
            continue;
        }
        const QString renamed = folder + "/" + c.doneName;
        EXPECT_EQ(joined(outcome.done), joined({renamed})) << what;
        EXPECT_EQ(readAll(renamed), "clip") << what;
        EXPECT_EQ(joined(library->getTags(renamed)), "[Beach]") << what;
        EXPECT_EQ(library->progress().value(renamed), 42) << what;
        EXPECT_TRUE(storedTags().contains(renamed)) << what;
    }

    // A missing file counts as skipped here too, as it does in a move.
    const FileOutcome gone = library->renameVideo(videos.file("gone.mov"), "x");
    EXPECT_EQ(show(gone.skipped), "[gone.mov: the file is not there any more]");
}

// ---- deleting

TEST_F(LibraryTrash, DeletedVideosGoToTheTrashAndAreForgotten)
{
    TemporaryHome home;
    const QString a = video("a.mov", "a");
    const QString gone = videos.file("gone.mov");
    remember(a, {"Beach"});
    // This path has tags and a position but no file. Deleting it drops the tags and readings and
    // reports it as skipped, while its position is kept.
    remember(gone, {"Dog"});

    const FileOutcome outcome = library->trashVideos({a, gone});
    EXPECT_EQ(joined(outcome.done), joined({a}));
    EXPECT_EQ(show(outcome.skipped), "[gone.mov: was already gone — reference removed]");
    // The label counts both videos asked for, though only one file reached the Trash.
    EXPECT_EQ(library->undoLabel(), "deleting 2 videos");
    EXPECT_EQ(readAll(home.trashed("a.mov")), "a");
    EXPECT_FALSE(QFileInfo::exists(a));

    EXPECT_FALSE(knows(a));
    EXPECT_FALSE(library->progress().contains(a) || library->progressSeen().contains(a));
    EXPECT_FALSE(knows(gone));
    EXPECT_EQ(library->progress().value(gone), 42) << "a missing file's position stays";
    EXPECT_TRUE(storedTags().isEmpty());
}

// A name that is not UTF-8 was looked up through Qt's conversion, found missing, and its tags
// dropped while the file stayed where it was.
TEST_F(LibraryTrash, AVideoWhoseNameIsNotUtf8GoesToTheTrashByItsOwnName)
{
    TemporaryHome home;
    // The byte e9 is "é" in Latin-1 and is not valid UTF-8 before a dot. The path is put together
    // from bytes because an ordinary QString conversion would not give this name back.
    const QByteArray bytes = QFile::encodeName(videos.path()) + "/caf\xe9.mov";
    const QString path = decodeFileName(bytes);
    // A neighbour with the same visible name in UTF-8. If the deletion went by a converted name it
    // could hit this file, so its content is checked at the end.
    writeAll(QFile::decodeName(QFile::encodeName(videos.file("caf\u00e9.mov"))), "another file");
    {
        // fopen() takes the bytes as they are, so the file gets exactly this name.
        std::FILE* file = std::fopen(bytes.constData(), "wb");
        ASSERT_TRUE(file);
        std::fputs("café in Latin-1", file);
        std::fclose(file);
    }
    remember(path, {"Beach"});

    const FileOutcome outcome = library->trashVideos({path});
    EXPECT_EQ(show(outcome.skipped), "[]");
    EXPECT_EQ(show(outcome.failed), "[]");
    EXPECT_EQ(outcome.done, QStringList{path});
    struct stat info;
    // lstat() is asked with the raw bytes, since a lookup by QString could miss the file and make
    // it seem gone.
    EXPECT_NE(::lstat(bytes.constData(), &info), 0) << "the file is no longer where it was";
    EXPECT_EQ(::lstat((QFile::encodeName(home.dataHome()) + "/Trash/files/caf\xe9.mov").constData(), &info),
              0);
    EXPECT_EQ(readAll(videos.file("caf\u00e9.mov")), "another file") << "the UTF-8 name is another file";
    EXPECT_FALSE(knows(path));
}

// On a home that never held any data the Trash is made where it belongs; nothing lands beside the
// working folder.
TEST_F(LibraryTrash, AFreshHomeGetsItsTrash)
{
    TemporaryHome home(TemporaryHome::fresh);
    TempFolder working;
    const QString before = QDir::currentPath();
    // The current folder belongs to the whole process. It is changed so that a Trash path that
    // came out relative would show up in this empty folder, and put back right after the call.
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    const QString a = video("a.mov", "a");
    const FileOutcome outcome = library->trashVideos({a});
    QDir::setCurrent(before);
    EXPECT_EQ(joined(outcome.done), joined({a}));
    EXPECT_EQ(readAll(home.trashed("a.mov")), "a");
    // The Trash keeps an info file beside each trashed file; without it a file manager cannot tell
    // where the file came from.
    EXPECT_TRUE(QFileInfo::exists(home.dataHome() + "/Trash/info/a.mov.trashinfo"));
    EXPECT_FALSE(QFileInfo::exists(working.file("files/a.mov")));
}

TEST_F(LibraryTrash, AVolumeWithoutATrashSendsVideosToTheFolderTheUserChose)
{
    ScratchVolume volume;
    BRC_NEED_SCRATCH_VOLUME(volume);
    TemporaryHome home;
    // The volume refuses a Trash of its own; the home Trash lies on another file system.
    writeAll(volume.file(".Trash-" + QString::number(::getuid())), "not a folder");
    // The volume has to be in the mount table for the library to see its root, which is the key
    // under which the chosen folder is remembered.
    setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{{"Share", volume.path(), true}}));
    QStringList files;
    for (const char* name : {"v/a.mov", "v/b.mov", "v/c.mov"}) {
        writeAll(volume.file(name), name);
        files.append(volume.file(name));
        remember(files.last(), {"Beach"});
    }
    // An older "a.mov" already lies in the chosen folder, so the first video must arrive there as
    // "a (2).mov" and leave it alone.
    const QString discard = volume.file("Discarded");
    writeAll(discard + "/a.mov", "older");

    QStringList questions;
    // The callback reads this by reference, so the test changes the reply between calls: nullopt
    // stands for a cancelled question, a path for the folder chosen.
    std::optional<QString> answer;
    library->setAskForTrashFallbackFolder([&](const QString& root, const QString& reason) {
        questions.append(root + " | " + reason);
        return answer;
    });

    // Cancelling makes the deletion fail with the same reason the question showed; the file and
    // its tags stay.
    const FileOutcome cancelled = library->trashVideos({files[0]});
    ASSERT_EQ(questions.size(), 1);
    // The wording of the reason is not fixed here. It is taken from the question and then expected
    // again in the outcome.
    const QString reason = questions[0].section(" | ", 1);
    EXPECT_EQ(questions[0].section(" | ", 0, 0).toStdString(), volume.path().toStdString());
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(show(cancelled.failed), "[a.mov: " + reason.toStdString() + "]");
    // "(none)" would come back if the volume had no entry at all, so this shows that a cancelled
    // question still leaves one.
    EXPECT_EQ(library->discardFolders().value(volume.path(), "(none)").toStdString(), "");
    EXPECT_TRUE(QFileInfo::exists(files[0]));
    EXPECT_EQ(joined(library->getTags(files[0])), "[Beach]");

    answer = discard;
    // The cancelled question does not count as a choice, so the first file asks again. The second
    // file then uses the answer just given, which makes two questions in all.
    const FileOutcome moved = library->trashVideos({files[0], files[1]});
    EXPECT_EQ(questions.size(), 2) << "asked once, for the first file";
    EXPECT_EQ(joined(moved.done), joined({discard + "/a (2).mov", discard + "/b.mov"}));
    EXPECT_EQ(readAll(discard + "/a.mov"), "older");
    // Moving to the chosen folder counts as a deletion: the new paths are reported as done, but
    // tags and positions do not follow the files there.
    EXPECT_FALSE(knows(files[0]) || knows(files[1]));
    EXPECT_FALSE(library->progress().contains(files[0]));
    EXPECT_EQ(storedState().value("discardFolders").toObject().value(volume.path()).toString().toStdString(),
              discard.toStdString());

    // A separate call shows that the choice lasts beyond the one that asked for it.
    const FileOutcome later = library->trashVideos({files[2]});
    EXPECT_EQ(questions.size(), 2) << "the remembered folder is used without asking";
    EXPECT_EQ(joined(later.done), joined({discard + "/c.mov"}));
}

// On a volume without a Trash a name that is not UTF-8 still moves by its own bytes.
TEST_F(LibraryTrash, AVideoWhoseNameIsNotUtf8GoesToTheChosenFolderOfAVolumeWithoutATrash)
{
    ScratchVolume volume;
    BRC_NEED_SCRATCH_VOLUME(volume);
    TemporaryHome home;
    writeAll(volume.file(".Trash-" + QString::number(::getuid())), "not a folder");
    QDir().mkpath(volume.file("Discarded"));
    // Answers with the folder at once, so this test is only about the name and not about the
    // question.
    library->setAskForTrashFallbackFolder(
        [&](const QString&, const QString&) { return std::optional<QString>(volume.file("Discarded")); });
    const QByteArray bytes = QFile::encodeName(volume.path()) + "/caf\xe9.mov";
    {
        std::FILE* file = std::fopen(bytes.constData(), "wb");
        ASSERT_TRUE(file);
        std::fclose(file);
    }
    const QString path = decodeFileName(bytes);
    remember(path, {"Beach"});

    const FileOutcome outcome = library->trashVideos({path});
    EXPECT_EQ(show(outcome.failed), "[]");
    // The expected path is decoded from bytes in the same way as the input, so both sides spell
    // the odd byte alike.
    EXPECT_EQ(outcome.done,
              QStringList{decodeFileName(QFile::encodeName(volume.path()) + "/Discarded/caf\xe9.mov")});
    struct stat info;
    EXPECT_EQ(::lstat((QFile::encodeName(volume.path()) + "/Discarded/caf\xe9.mov").constData(), &info), 0);
    EXPECT_NE(::lstat(bytes.constData(), &info), 0);
    // std::filesystem takes the path as bytes here, so it can remove a file whose name is not
    // UTF-8.
    std::filesystem::remove_all((QFile::encodeName(volume.path()) + "/Discarded").toStdString());
}

// ---- gathering

TEST_F(LibraryGather, TheTaggedVisibleVideosMoveIntoAFolderNamedAfterTheTag)
{
    const QString a = video("x/a.mov");
    const QString b = video("y/b.mov");
    const QString hidden = video("y/hidden.mov");
    library->setTags({"Trip: 2023/05"}, a);
    // The tag differs from the one asked for only in its capital letter, and the video is still
    // gathered. It keeps its own spelling and its other tag.
    library->setTags({"trip: 2023/05", "Dog"}, b);
    library->setTags({"Trip: 2023/05"}, hidden);
    // A hidden video is neither moved nor counted, although it carries the tag: the undo label
    // speaks of 2 videos, not 3.
    library->setHidden({videoKey(hidden)});

    const FileOutcome outcome = library->gatherTag("Trip: 2023/05", videos.path());
    // ":" and "/" each become "-" in the folder name, so "Trip: 2023/05" gives one folder and not
    // a "05" inside another.
    const QString folder = videos.file("Trip- 2023-05");
    EXPECT_EQ(joined(outcome.done), joined({folder + "/a.mov", folder + "/b.mov"}));
    EXPECT_EQ(library->undoLabel(), "moving 2 videos");
    EXPECT_EQ(joined(library->getTags(folder + "/b.mov")), "[trip: 2023/05, Dog]");
    EXPECT_TRUE(QFileInfo::exists(hidden));

    // A blank tag leaves no usable name, so the folder is called "Tag". It is made before the
    // search for videos, which is why it exists although nothing carries the tag.
    const FileOutcome none = library->gatherTag("   ", videos.path());
    EXPECT_EQ(show(none.skipped), "[   : no videos carry this tag]");
    EXPECT_TRUE(QFileInfo(videos.file("Tag")).isDir()) << "the folder stays";

    writeAll(videos.file("plain file"), "x");
    // The chosen parent is a file, so the folder cannot be made. The problem is filed under the
    // tag, as no single video is at fault.
    const FileOutcome refused = library->gatherTag("Dog", videos.file("plain file"));
    EXPECT_EQ(show(refused.failed), "[Dog: could not make the folder — Not a directory]");
}

// Tags come from other devices' share files: a tag may be ".", ".." or start with a dot.
TEST_F(LibraryGather, ATagOfDotsNeverLeadsOutOfTheChosenFolder)
{
    // Slashes become dashes first, then leading dots are dropped. "../.." turns into "..-.." and
    // then "-.."; ".hidden" becomes "hidden"; "." and ".." leave nothing and fall back to "Tag".
    const std::vector<std::pair<QString, QString>> cases{
        {".", "Tag"}, {"..", "Tag"}, {".hidden", "hidden"}, {"../..", "-.."}, {"../../escape", "-..-escape"}};
    int n = 0;
    for (const auto& [tag, folderName] : cases) {
        const QString parent = videos.file(QString("case%1/parent").arg(n));
        // n goes up here, after the parent path was built with the same number, so both lines of a
        // case share one folder.
        const QString clip = video(QString("case%1/parent/src/clip.mov").arg(n++));
        library->setTags({tag}, clip);

        const FileOutcome outcome = library->gatherTag(tag, parent);
        EXPECT_EQ(joined(outcome.done), joined({parent + "/" + folderName + "/clip.mov"}))
            << tag.toStdString();
        // Hidden entries are listed as well, or a folder whose name starts with a dot would go
        // unnoticed. The emptied "src" folder stays.
        EXPECT_EQ(joined(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                QDir::Name)),
                  joined({folderName, "src"}))
            << tag.toStdString();
        // Looks one level above the chosen folder: a tag taken as a path with ".." would leave
        // something here beside "parent".
        EXPECT_EQ(
            joined(QDir(parent + "/..").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)),
            "[parent]")
            << tag.toStdString();
        // Clears the tag so that a gathered clip cannot be picked up by a later case.
        library->setTags({}, parent + "/" + folderName + "/clip.mov");
    }
}

} // namespace

namespace {

// The mask drops the file type and keeps the permission bits, so the result compares directly with
// 0600. A file that cannot be examined gives 0, and a check for 0600 then fails as it should.
mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// ---- names that would do damage as paths

// A tag holding a NUL made a folder cut at the NUL, and the search for a free name then never
// ended. Tags come from other devices: such a tag makes no folder and moves nothing.
TEST_F(LibraryGather, ATagWithAControlCharacterMakesNoFolder)
{
    const QString a = video("a.mov");
    // The NUL is added as a QChar because a C string literal would end at it. The cases put a
    // control character at the start and in the middle, and use a newline as well as NUL.
    for (const QString& tag :
         {QString(QChar(0)) + "x", QString("beach") + QChar(0) + "side", QString("two\nlines")}) {
        library->setTags({tag}, a);
        const FileOutcome outcome = library->gatherTag(tag, videos.path());
        EXPECT_TRUE(outcome.done.isEmpty());
        EXPECT_EQ(show(outcome.failed), show({{tag, "a name cannot contain control characters"}}));
        EXPECT_TRUE(QFileInfo::exists(a));
        // The listing holds just the video, so no folder was made, not even one with a shortened
        // name.
        EXPECT_EQ(videos.entries(), QStringList{"a.mov"});
    }
}

// A new name with a NUL renamed the file to the text before the NUL ("a", without its type)
// while the library filed its data under the whole text and said it was done.
TEST_F(LibraryRename, ANameWithAControlCharacterIsRefused)
{
    const QString a = video("a.mov");
    remember(a, {"beach"});
    // Both names are refused whole rather than cleaned up, unlike white space around a name, which
    // is trimmed.
    for (const QString& name : {QString("b") + QChar(0) + "c.mov", QString("b\tc.mov")}) {
        const FileOutcome outcome = library->renameVideo(a, name);
        EXPECT_TRUE(outcome.done.isEmpty());
        EXPECT_EQ(show(outcome.failed), show({{"a.mov", "a name cannot contain control characters"}}));
        EXPECT_EQ(videos.entries(), QStringList{"a.mov"});
        EXPECT_EQ(library->getTags(a), QStringList{"beach"});
    }
}

// Another spelling of a file's own folder (a link to it, "x/../folder") is that folder; and the
// keys of moved videos are built from the folder as the file system knows it.
TEST_F(LibraryFiles, AnotherSpellingOfAFolderIsTheSameFolder)
{
    const QString a = video("here/a.mov");
    remember(a, {"beach"});
    ASSERT_TRUE(QFile::link(videos.file("here"), videos.file("link")));
    // A link, a detour through ".." and a trailing slash all lead to the video's own folder.
    // Comparing the texts would take them for other folders and could rename the file to "a
    // (2).mov" where it lies.
    for (const QString& spelling : {videos.file("link"), videos.file("here/../here"), videos.file("here/")}) {
        const FileOutcome outcome = library->moveVideos({a}, spelling);
        EXPECT_EQ(show(outcome.skipped), show({{"a.mov", "already in that folder"}}))
            << spelling.toStdString();
        EXPECT_TRUE(QFileInfo::exists(a));
    }

    // The target must exist beforehand, since a move does not make it.
    QDir().mkpath(videos.file("there"));
    const FileOutcome outcome = library->moveVideos({a}, videos.file("here/../there"));
    ASSERT_EQ(outcome.done.size(), 1);
    // The canonical path has no links or ".." left, also where the temporary folder itself is
    // reached through a link.
    const QString moved = QFileInfo(videos.file("there/a.mov")).canonicalFilePath();
    EXPECT_EQ(outcome.done.first(), moved);
    EXPECT_EQ(library->getTags(moved), QStringList{"beach"});
    // Exactly one key may remain: the old one is gone, and none was added under the
    // "here/../there" spelling.
    EXPECT_EQ(library->tags().keys(), QStringList{videoKey(moved)});
}

// ---- who may read the files

// Saves used to make every file 0644 again: a user's chmod 600 was undone, and the password
// record and the hidden list were readable by every local user.
TEST_F(LibraryFiles, SavesKeepAFilesModeAndMakePrivateFilesPrivate)
{
    const QString a = video("a.mov");
    library->addTag("beach", {a});
    // The first save must be finished, or there would be no tags.json to change and a late write
    // could follow the chmod.
    library->waitForSaves();
    const QString tags = support.file("profiles/anna.brcprofile/tags.json");
    ASSERT_EQ(::chmod(QFile::encodeName(tags).constData(), 0600), 0);
    // A second change makes the library write the file again; the mode set by hand has to survive
    // that.
    library->addTag("sea", {a});
    library->waitForSaves();
    EXPECT_EQ(modeOf(tags), 0600u);

    // A new folder has no files whose mode could be kept, so this shows the mode the library
    // chooses when it creates them.
    TempFolder fresh;
    Library lib(fresh.path());
    lib.setSpeed(1.5);
    EXPECT_EQ(modeOf(fresh.file("state.json")), 0600u);
    std::optional<HiddenLock::Outcome> set;
    lib.lock()->setPassword("secret", 1000, [&](const HiddenLock::Outcome& outcome) { set = outcome; });
    // The password is set in the background and reported through the callback. The test stops here
    // if no outcome arrives, because hidden.json may not exist before that.
    ASSERT_TRUE(waitUntil([&] { return set.has_value(); }));
    EXPECT_EQ(modeOf(fresh.file("hidden.json")), 0600u);
}

} // namespace
