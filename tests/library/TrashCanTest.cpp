// The Trash as other Trash clients see it: what the program puts there is listed and restored by
// trash-cli (and recorded as gio records it) under the file's own name, byte for byte, from the
// home Trash and from a volume's own Trash.

#include "library/TrashCan.h"

#include "ScratchVolume.h"
#include "TemporaryHome.h"
#include "TestSupport.h"
#include "library/FileNameBytes.h"

#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

// Files whose names are bytes that Qt's own conversion would change.
void writeBytes(const QByteArray& path, const QByteArray& content)
{
    std::FILE* file = std::fopen(path.constData(), "wb");
    ASSERT_TRUE(file) << path.toStdString();
    std::fwrite(content.constData(), 1, size_t(content.size()), file);
    std::fclose(file);
}

std::optional<QByteArray> readBytes(const QByteArray& path)
{
    std::FILE* file = std::fopen(path.constData(), "rb");
    if (!file)
        return std::nullopt;
    QByteArray content;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        content.append(buffer, qsizetype(n));
    std::fclose(file);
    return content;
}

struct ClientRun {
    int exitCode = -1;
    QByteArray out;
};

ClientRun run(const QString& program, const QStringList& arguments, const QString& folder = {},
              const QByteArray& input = {})
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput() + process.readAllStandardError()};
}

// Restores the one entry trashed from the folder, answering trash-restore's question with 0.
ClientRun restoreFrom(const QString& folder)
{
    return run(QStringLiteral("trash-restore"), {}, folder, "0\n");
}

#define BRC_NEED_TRASH_CLI                                                                                   \
    if (QStandardPaths::findExecutable("trash-list").isEmpty() ||                                            \
        QStandardPaths::findExecutable("trash-restore").isEmpty())                                           \
    GTEST_SKIP() << "trash-cli is not installed (package trash-cli)"

// The original path written in every entry of the Trash folder, as it stands there. The entries
// are listed by their bytes: Qt's listing would change the names that are not UTF-8.
QList<QByteArray> recordedPaths(const QString& trash)
{
    QList<QByteArray> paths;
    const QByteArray info = QFile::encodeName(trash) + "/info";
    DIR* folder = ::opendir(info.constData());
    if (!folder)
        return paths;
    QList<QByteArray> entries;
    while (const dirent* entry = ::readdir(folder))
        if (QByteArray(entry->d_name).endsWith(".trashinfo"))
            entries.append(entry->d_name);
    ::closedir(folder);
    std::sort(entries.begin(), entries.end());
    for (const QByteArray& entry : entries)
        for (const QByteArray& line : readBytes(info + "/" + entry).value_or(QByteArray()).split('\n'))
            if (line.startsWith("Path="))
                paths.append(line.sliced(5));
    return paths;
}

std::string shown(const QByteArray& bytes)
{
    return bytes.toPercentEncoding("/ ").toStdString();
}

} // namespace

TEST(TrashEntry, ThePathIsPercentEncodedBytesAndTheDateIsLocalTime)
{
    const QDateTime deleted(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
    const struct {
        QByteArray path;
        QByteArray recorded;
    } cases[] = {
        {"/v/plain.mp4", "/v/plain.mp4"},
        {"/v/rate 50%41.mp4", "/v/rate%2050%2541.mp4"},
        {"/v/line\nbreak.mp4", "/v/line%0Abreak.mp4"},
        {"/v/caf\xe9.mp4", "/v/caf%E9.mp4"},
        {"/v/caf\xc3\xa9.mp4", "/v/caf%C3%A9.mp4"},
        {"/v/a&b=c#d?e;f+g(1)~'!*-_.mp4", "/v/a%26b%3Dc%23d%3Fe%3Bf%2Bg(1)~'!*-_.mp4"},
        {"v/relative.mp4", "v/relative.mp4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trashInfoText(c.path, deleted).toStdString(),
                  "[Trash Info]\nPath=" + c.recorded.toStdString() + "\nDeletionDate=2026-03-04T05:06:07\n")
            << shown(c.path);
        EXPECT_EQ(QByteArray::fromPercentEncoding(c.recorded), c.path);
    }
}

TEST(TrashEntry, AVolumesTrashRecordsThePathBelowTheVolumesTop)
{
    const struct {
        QByteArray file;
        QByteArray top;
        QByteArray recorded;
    } cases[] = {
        {"/home/anna/v/a.mp4", "", "/home/anna/v/a.mp4"},
        {"/media/anna/Disk/v/a.mp4", "/media/anna/Disk", "v/a.mp4"},
        {"/media/anna/Disk/a.mp4", "/media/anna/Disk", "a.mp4"},
        {"/srv/a.mp4", "/", "srv/a.mp4"},
        {"/media/anna/Disk2/a.mp4", "/media/anna/Disk", "/media/anna/Disk2/a.mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trashEntryPath(c.file, c.top), c.recorded) << c.file.toStdString();
}

// "rate 50%41.mp4" came back from other clients as "rate 50A.mp4", a name with a line break as
// "line", and a name that is not UTF-8 did not go to the Trash at all.
TEST(TrashClients, TrashCliListsAndRestoresEachNameAsItWas)
{
    BRC_NEED_TRASH_CLI;
    TemporaryHome home;
    TempFolder videos;
    const QByteArray folder = QFile::encodeName(videos.path());
    const QList<QByteArray> names{"plain.mp4", "rate 50%41.mp4", "line\nbreak.mp4", "caf\xe9.mp4"};
    QList<QByteArray> paths;
    for (qsizetype i = 0; i < names.size(); ++i) {
        QDir().mkpath(videos.file(QString("case%1").arg(i)));
        paths.append(folder + "/case" + QByteArray::number(i) + "/" + names[i]);
        writeBytes(paths[i], "video " + QByteArray::number(i));
        const TrashOutcome outcome = moveToTrash(decodeFileName(paths[i]));
        EXPECT_EQ(outcome.kind, TrashOutcome::Kind::moved) << shown(names[i]) << outcome.reason.toStdString();
        EXPECT_FALSE(readBytes(paths[i])) << shown(names[i]);
        EXPECT_EQ(readBytes(QFile::encodeName(home.dataHome()) + "/Trash/files/" + names[i]),
                  "video " + QByteArray::number(i))
            << shown(names[i]);
    }

    const ClientRun list = run("trash-list", {});
    ASSERT_EQ(list.exitCode, 0) << list.out.toStdString();
    EXPECT_FALSE(list.out.contains("????")) << "every deletion date is read";
    // trash-cli 0.17 decodes a path as UTF-8 with replacement, so the name that is not UTF-8 is
    // checked on the entry itself below.
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_TRUE(list.out.contains(" " + paths[i] + "\n")) << shown(names[i]) << "\n"
                                                              << list.out.toStdString();
    EXPECT_EQ(recordedPaths(home.dataHome() + "/Trash").size(), 4);
    EXPECT_TRUE(
        recordedPaths(home.dataHome() + "/Trash").contains(QByteArray(paths[3]).replace("\xe9", "%E9")));

    for (qsizetype i = 0; i < 3; ++i) {
        const ClientRun restored = restoreFrom(videos.file(QString("case%1").arg(i)));
        EXPECT_EQ(restored.exitCode, 0) << restored.out.toStdString();
        EXPECT_EQ(readBytes(paths[i]), "video " + QByteArray::number(i)) << shown(names[i]);
    }
    EXPECT_EQ(recordedPaths(home.dataHome() + "/Trash").size(), 1) << "only the entry not restored is left";
}

// gio, the GNOME Trash, is the reference for a name that trash-cli cannot show.
TEST(TrashClients, GioRecordsANameThatIsNotUtf8AsTheProgramDoes)
{
    if (QStandardPaths::findExecutable("gio").isEmpty())
        GTEST_SKIP() << "gio is not installed (package libglib2.0-bin)";
    TemporaryHome home;
    TempFolder videos;
    const QByteArray path = QFile::encodeName(videos.path()) + "/caf\xe9 50%.mp4";
    writeBytes(path, "ours");
    ASSERT_EQ(moveToTrash(decodeFileName(path)).kind, TrashOutcome::Kind::moved);
    writeBytes(path, "gio's");
    const ClientRun gio = run("sh", {"-c", "gio trash ./caf*"}, videos.path());
    ASSERT_EQ(gio.exitCode, 0) << gio.out.toStdString();

    const QList<QByteArray> recorded = recordedPaths(home.dataHome() + "/Trash");
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded[0], recorded[1]);
    EXPECT_EQ(QByteArray::fromPercentEncoding(recorded[0]), path);
}

TEST(TrashClients, ANameTakenInTheTrashGetsAnotherAndBothComeBack)
{
    BRC_NEED_TRASH_CLI;
    TemporaryHome home;
    TempFolder videos;
    const QString trash = home.dataHome() + "/Trash";
    // A file left in the Trash without its entry holds its name too.
    writeAll(trash + "/files/b.mp4", "left over");
    for (const char* relative : {"one/a.mp4", "two/a.mp4", "one/b.mp4"}) {
        writeAll(videos.file(relative), relative);
        const TrashOutcome outcome = moveToTrash(videos.file(relative));
        EXPECT_EQ(outcome.kind, TrashOutcome::Kind::moved) << relative << outcome.reason.toStdString();
    }
    EXPECT_EQ(QDir(trash + "/info").entryList(QDir::Files, QDir::Name),
              (QStringList{"a (2).mp4.trashinfo", "a.mp4.trashinfo", "b (2).mp4.trashinfo"}));
    EXPECT_EQ(readAll(trash + "/files/a (2).mp4"), "two/a.mp4");
    EXPECT_EQ(readAll(trash + "/files/b (2).mp4"), "one/b.mp4");

    EXPECT_EQ(restoreFrom(videos.file("two")).exitCode, 0);
    EXPECT_EQ(readAll(videos.file("two/a.mp4")), "two/a.mp4");
    const ClientRun one =
        run("sh", {"-c", "trash-restore <<EOF\n0\nEOF\ntrash-restore <<EOF\n0\nEOF"}, videos.file("one"));
    EXPECT_EQ(one.exitCode, 0) << one.out.toStdString();
    EXPECT_EQ(readAll(videos.file("one/a.mp4")), "one/a.mp4");
    EXPECT_EQ(readAll(videos.file("one/b.mp4")), "one/b.mp4");
    EXPECT_EQ(readAll(trash + "/files/b.mp4"), "left over");
}

// A volume's own Trash is ".Trash/<uid>" when the volume offers a shared sticky ".Trash", else
// ".Trash-<uid>"; its entries name the file below the volume's top, so they hold wherever the
// volume is mounted next. Where neither can be used the volume has no Trash.
TEST(TrashClients, AVolumeKeepsItsOwnTrashWithPathsBelowItsTop)
{
    BRC_NEED_TRASH_CLI;
    const QString uid = QString::number(::getuid());
    const struct {
        const char* what;
        std::function<void(const ScratchVolume&)> prepare;
        QString trash; // empty: the volume has no Trash
    } cases[] = {
        {"nothing yet", [](const ScratchVolume&) {}, ".Trash-" + uid},
        {"a shared sticky .Trash",
         [](const ScratchVolume& volume) {
             QDir().mkpath(volume.file(".Trash"));
             ::chmod(QFile::encodeName(volume.file(".Trash")).constData(), 01777);
         },
         ".Trash/" + uid},
        {"a .Trash that is not sticky",
         [](const ScratchVolume& volume) { QDir().mkpath(volume.file(".Trash")); }, ".Trash-" + uid},
        {"a file where the Trash would go",
         [&](const ScratchVolume& volume) { writeAll(volume.file(".Trash-" + uid), "not a folder"); },
         {}},
    };
    for (const auto& c : cases) {
        ScratchVolume volume;
        BRC_NEED_SCRATCH_VOLUME(volume);
        TemporaryHome home;
        c.prepare(volume);
        writeAll(volume.file("v/a 50%41.mp4"), "clip");
        const TrashOutcome outcome = moveToTrash(volume.file("v/a 50%41.mp4"));
        if (c.trash.isEmpty()) {
            EXPECT_EQ(outcome.kind, TrashOutcome::Kind::noTrash) << c.what;
            EXPECT_FALSE(outcome.reason.isEmpty()) << c.what;
            EXPECT_EQ(readAll(volume.file("v/a 50%41.mp4")), "clip") << c.what;
            continue;
        }
        EXPECT_EQ(outcome.kind, TrashOutcome::Kind::moved) << c.what << outcome.reason.toStdString();
        const QString trash = volume.file(c.trash);
        EXPECT_EQ(readAll(trash + "/files/a 50%41.mp4"), "clip") << c.what;
        EXPECT_EQ(recordedPaths(trash), QList<QByteArray>{"v/a%2050%2541.mp4"}) << c.what;
        EXPECT_FALSE(QFileInfo::exists(home.dataHome() + "/Trash/files/a 50%41.mp4")) << c.what;

        const ClientRun list = run("trash-list", {});
        EXPECT_TRUE(list.out.contains(" " + QFile::encodeName(volume.file("v/a 50%41.mp4")) + "\n"))
            << c.what << "\n"
            << list.out.toStdString();
        const ClientRun restored = restoreFrom(volume.file("v"));
        EXPECT_EQ(restored.exitCode, 0) << c.what << restored.out.toStdString();
        EXPECT_EQ(readAll(volume.file("v/a 50%41.mp4")), "clip") << c.what;
    }
}

// The freedesktop Trash's check: a ".Trash-<uid>" folder that another user owns never receives the
// file (that user could read or remove it); the volume counts as one without a Trash.
TEST(TrashVolume, AnotherUsersTrashFolderIsRefused)
{
    ScratchVolume volume;
    BRC_NEED_SCRATCH_VOLUME(volume);
    TemporaryHome home;
    const QString trash = volume.file(".Trash-" + QString::number(::getuid()));
    QDir().mkpath(trash + "/files");
    QDir().mkpath(trash + "/info");
    for (const QString& folder : {trash, trash + "/files", trash + "/info"})
        if (::chown(QFile::encodeName(folder).constData(), ::getuid() + 1, ::getgid()) != 0)
            GTEST_SKIP() << "giving a folder to another user is not permitted here";
    writeAll(volume.file("v/a.mp4"), "clip");
    const TrashOutcome outcome = moveToTrash(volume.file("v/a.mp4"));
    EXPECT_EQ(outcome.kind, TrashOutcome::Kind::noTrash) << outcome.reason.toStdString();
    EXPECT_EQ(readAll(volume.file("v/a.mp4")), "clip");
    EXPECT_FALSE(QFileInfo::exists(trash + "/files/a.mp4"));
    EXPECT_EQ(QDir(trash + "/info").entryList(QDir::Files), QStringList());
}
