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
#include <QJsonArray>
#include <QMutex>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <utime.h>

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
