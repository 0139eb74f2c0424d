#pragma once
// Devices that share folders: each device is a library on a support folder of its own with the
// profile exchange and the profile operations, and sees the shares through a mount table of its
// own. Shares are temporary folders; file times are set by the tests.

#include "TestSupport.h"
#include "library/Library.h"
#include "library/TagStore.h"
#include "library/VolumeMap.h"
#include "sharing/Profiles.h"
#include "sharing/ShareExchange.h"
#include "sharing/ShareLayout.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutex>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <utime.h>

namespace brc::detail {
extern int (*syncCall)(int fd); // JsonFile.cpp
}

namespace brc::test {

inline std::string show(const QStringList& list)
{
    return ("[" + list.join(", ") + "]").toStdString();
}

inline std::string show(const TagStore& store)
{
    QStringList keys = store.keys();
    keys.sort();
    QStringList rows;
    for (const QString& key : keys)
        rows.append(key + ": [" + store.value(key).join(", ") + "]");
    return ("{" + rows.join("; ") + "}").toStdString();
}

inline std::string show(const TagTable& table)
{
    return show(table.toStore());
}

// Sets a file's modification time (seconds since 1970).
inline void setModified(const QString& path, double seconds)
{
    struct timespec times[2];
    times[0].tv_sec = time_t(seconds);
    times[0].tv_nsec = long((seconds - double(time_t(seconds))) * 1e9);
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

// While it stands, every write of a file named `fileName` under `folder` fails as on a full disk
// (the flush of its new content is refused); the other files there are written as before.
class FailingWrites {
public:
    FailingWrites(const QString& folder, const QString& fileName)
    {
        std::lock_guard hold(lock());
        failing() = QFile::encodeName(QFileInfo(folder).canonicalFilePath()).toStdString() + "/";
        // A new file is written as "<name>.<pid>.<hex>.tmp" beside it.
        name() = QFile::encodeName(fileName).toStdString() + ".";
        refused() = 0;
        m_saved = std::exchange(detail::syncCall, &flush);
    }
    ~FailingWrites()
    {
        detail::syncCall = m_saved;
        std::lock_guard hold(lock());
        failing().clear();
    }
    FailingWrites(const FailingWrites&) = delete;
    FailingWrites& operator=(const FailingWrites&) = delete;

    // How many writes were refused so far.
    int refusedCount() const
    {
        std::lock_guard hold(lock());
        return refused();
    }

private:
    static std::mutex& lock()
    {
        static std::mutex held;
        return held;
    }
    static std::string& failing()
    {
        static std::string folder;
        return folder;
    }
    static std::string& name()
    {
        static std::string prefix;
        return prefix;
    }
    static int& refused()
    {
        static int count = 0;
        return count;
    }
    static int flush(int fd)
    {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[4096];
        const ssize_t length = ::readlink(link, target, sizeof target);
        if (length > 0) {
            const std::string path(target, size_t(length));
            std::lock_guard hold(lock());
            if (!failing().empty() && path.starts_with(failing()) &&
                path.compare(path.rfind('/') + 1, name().size(), name()) == 0) {
                ++refused();
                errno = ENOSPC;
                return -1;
            }
        }
        return ::fsync(fd);
    }

    int (*m_saved)(int) = nullptr;
};

// While it stands, every write of a "tags.json" under `folder` fails as on a full disk.
class FailingTagsWrites : public FailingWrites {
public:
    explicit FailingTagsWrites(const QString& folder) : FailingWrites(folder, "tags.json") {}
};

// While it stands, every write of a file named `fileName` under `folder` is held at the flush of
// its new content until release(), as on a disk that does not answer. A write gives up waiting
// after `guardMs` (gaveUp), so that a thread that waits for the write cannot hang the test.
class HeldWrites {
public:
    HeldWrites(const QString& folder, const QString& fileName, int guardMs = 3000)
    {
        State& s = state();
        std::lock_guard hold(s.lock);
        s.folder = QFile::encodeName(QFileInfo(folder).canonicalFilePath()).toStdString() + "/";
        s.name = QFile::encodeName(fileName).toStdString() + ".";
        s.guardMs = guardMs;
        s.released = false;
        s.entered = false;
        s.gaveUp = false;
        m_saved = std::exchange(detail::syncCall, &flush);
    }
    ~HeldWrites()
    {
        release();
        detail::syncCall = m_saved;
        std::lock_guard hold(state().lock);
        state().folder.clear();
    }
    HeldWrites(const HeldWrites&) = delete;
    HeldWrites& operator=(const HeldWrites&) = delete;

    void release()
    {
        {
            std::lock_guard hold(state().lock);
            state().released = true;
        }
        state().wake.notify_all();
    }
    // Whether a write reached the flush and was held.
    bool entered() const
    {
        std::lock_guard hold(state().lock);
        return state().entered;
    }
    // Whether a write stopped waiting by itself: no one released it in time.
    bool gaveUp() const
    {
        std::lock_guard hold(state().lock);
        return state().gaveUp;
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::string folder, name;
        int guardMs = 0;
        bool released = false, entered = false, gaveUp = false;
    };
    static State& state()
    {
        static State held;
        return held;
    }
    static int flush(int fd)
    {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[4096];
        const ssize_t length = ::readlink(link, target, sizeof target);
        if (length > 0) {
            const std::string path(target, size_t(length));
            State& s = state();
            std::unique_lock hold(s.lock);
            if (!s.folder.empty() && path.starts_with(s.folder) &&
                path.compare(path.rfind('/') + 1, s.name.size(), s.name) == 0) {
                s.entered = true;
                if (!s.wake.wait_for(hold, std::chrono::milliseconds(s.guardMs), [&] { return s.released; }))
                    s.gaveUp = true;
            }
        }
        return ::fsync(fd);
    }

    int (*m_saved)(int) = nullptr;
};

// A mount table whose volumes a test changes (a share mounted or gone).
class TestMountTable final : public MountTable {
public:
    explicit TestMountTable(QList<MountedVolume> volumes) : m_volumes(std::move(volumes)) {}
    QList<MountedVolume> volumes() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_volumes;
    }
    void set(QList<MountedVolume> volumes)
    {
        QMutexLocker lock(&m_mutex);
        m_volumes = std::move(volumes);
    }

private:
    mutable QMutex m_mutex;
    QList<MountedVolume> m_volumes;
};

// One device: its own support folder, library, exchange and profile operations.
struct Device {
    Device(const QString& name, const QList<MountedVolume>& volumes, const QString& person = "Anna",
           const QJsonObject& extraState = {})
    {
        QJsonObject state{{"recent", QJsonArray{}},
                          {"progress", QJsonObject{}},
                          {"progressSeen", QJsonObject{}},
                          {"person", person},
                          {"profiles", person.isEmpty() ? QJsonArray{} : QJsonArray{person}},
                          {"device", name},
                          {"favoritesMigrated", true},
                          {"metadataSeparated", true}};
        for (auto it = extraState.begin(); it != extraState.end(); ++it)
            state.insert(it.key(), it.value());
        writeAll(support.file("state.json"), QJsonDocument(state).toJson());
        table = std::make_shared<TestMountTable>(volumes);
        start();
    }
    // Starts the device again on the same support folder (a relaunch).
    void start()
    {
        profiles.reset();
        exchange.reset();
        library.reset();
        library = std::make_unique<Library>(support.path());
        library->setAutoPublishInterval(600000); // the tests publish by hand
        exchange = std::make_unique<ShareExchange>(*library, table);
        profiles = std::make_unique<Profiles>(*library, *exchange);
    }

    // Tags a video by its key and saves, as the tag panel does.
    void tag(const QString& key, const QStringList& tags)
    {
        library->setTags(tags, pathFromVideoKey(key));
        library->saveTags();
    }

    PublishResult publish()
    {
        std::optional<PublishResult> result;
        library->publishShareTags([&](const PublishResult& r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(PublishResult{});
    }
    ShareExchange::CollectOutcome collect()
    {
        std::optional<ShareExchange::CollectOutcome> outcome;
        exchange->collectShareTags([&](const ShareExchange::CollectOutcome& o) { outcome = o; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(ShareExchange::CollectOutcome{});
    }
    void catchUp()
    {
        bool done = false;
        exchange->catchUpFromShares([&] { done = true; });
        EXPECT_TRUE(waitUntil([&] { return done; }));
    }
    void sync()
    {
        bool done = false;
        exchange->syncWithShares([&] { done = true; });
        EXPECT_TRUE(waitUntil([&] { return done; }));
    }
    void open(const QString& name)
    {
        bool done = false;
        profiles->openProfile(name, [&] { done = true; });
        EXPECT_TRUE(waitUntil([&] { return done; }));
    }

    TempFolder support;
    std::shared_ptr<TestMountTable> table;
    std::unique_ptr<Library> library;
    std::unique_ptr<ShareExchange> exchange;
    std::unique_ptr<Profiles> profiles;
};

class SharingHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Paths are given as "/Volumes/<share>/…", which key the same whatever is mounted.
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
    }
    void TearDown() override { setMountTable(m_savedTable); }

    // A share folder of that name, mounted as a network volume.
    MountedVolume share(const QString& name, bool network = true)
    {
        if (!m_shares.contains(name))
            m_shares.insert(name, std::make_shared<TempFolder>());
        return MountedVolume{name, m_shares.value(name)->path(), network};
    }
    QString onShare(const QString& name, const QString& relative)
    {
        return share(name).mountPoint + "/" + relative;
    }
    // The file of `device` for profile `person` on the share.
    QString tagsFile(const QString& shareName, const QString& device, const QString& person = "Anna")
    {
        return onShare(shareName, share::shareTagsPath(person, device));
    }
    void writeTagsFile(const QString& path, const TagStore& store, double modified)
    {
        writeAll(path, encodeTagStore(store, true));
        setModified(path, modified);
    }
    // Every share made again, empty, at its next use.
    void forgetShares() { m_shares.clear(); }
    TagStore readTagsFile(const QString& path)
    {
        return decodeTagStore(readAll(path)).value_or(TagStore{{"(unreadable)", {}}});
    }

private:
    QHash<QString, std::shared_ptr<TempFolder>> m_shares;
    std::shared_ptr<MountTable> m_savedTable = mountTable();
};

} // namespace brc::test
