#pragma once
// A support folder to start libraries in, for the tests of undo, readings, migrations and
// publishing: profile "Anna" is the saved open profile unless a test says otherwise.

#include "TestSupport.h"
#include "library/Library.h"
#include "library/TagStore.h"
#include "library/VolumeMap.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <memory>

namespace brc::test {

inline std::string show(const QStringList& list)
{
    return ("[" + list.join(", ") + "]").toStdString();
}

inline std::string show(const QHash<QString, QStringList>& store)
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

inline std::string showSections(const QList<ReadingSection>& sections)
{
    QStringList rows;
    for (const ReadingSection& section : sections)
        rows.append(section.title + ": [" + section.values.join(", ") + "]");
    return rows.join("; ").toStdString();
}

class LibraryHarness : public ::testing::Test {
protected:
    void SetUp() override { setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{})); }
    void TearDown() override
    {
        library.reset();
        setMountTable(m_savedTable);
    }

    const TempFolder& folder() const { return m_folder; }
    QString support(const QString& name) const { return m_folder.file(name); }
    QString bundleFile(const QString& name, const QString& slug = "anna") const
    {
        return m_folder.file("profiles/" + slug + ".brcprofile/" + name);
    }

    // state.json with the open profile `person`; the one-time steps count as done unless the
    // test passes the flags itself.
    void writeState(const QString& person, const QJsonObject& extra = {})
    {
        QJsonObject state{{"recent", QJsonArray{}},        {"progress", QJsonObject{}},
                          {"progressSeen", QJsonObject{}}, {"person", person},
                          {"favoritesMigrated", true},     {"metadataSeparated", true}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            state.insert(it.key(), it.value());
        writeAll(support("state.json"), QJsonDocument(state).toJson());
    }
    void writeTags(const TagStore& store, const QString& slug = "anna")
    {
        writeAll(bundleFile("tags.json", slug), encodeTagStore(store, true));
    }
    void writeReadingsFile(const QHash<QString, QStringList>& byKey, const QString& slug = "anna")
    {
        MetadataFacts facts;
        facts.byKey = byKey;
        writeAll(bundleFile("readings.json", slug), QJsonDocument(facts.toJson().toObject()).toJson());
    }

    Library& open(const TagStore& store = {}, const QJsonObject& extraState = {})
    {
        // The library of a case before is gone first: its last save would land over these files.
        library.reset();
        writeState("Anna", extraState);
        if (!store.isEmpty())
            writeTags(store);
        return start();
    }
    Library& start()
    {
        library.reset();
        library = std::make_unique<Library>(m_folder.path());
        return *library;
    }

    // What the file holds once the saves handed to the writer are done.
    TagStore storedTags(const QString& slug = "anna") const
    {
        if (library)
            library->waitForSaves();
        return decodeTagStore(readAll(bundleFile("tags.json", slug))).value_or(TagStore{});
    }
    QHash<QString, QStringList> storedReadings(const QString& slug = "anna") const
    {
        auto facts = MetadataFacts::fromJson(readObject(bundleFile("readings.json", slug)));
        return facts ? facts->byKey : QHash<QString, QStringList>{};
    }
    QJsonObject savedState() const { return readObject(support("state.json")); }

    // The dated backups beside a file: "<name>.bak.yyyyMMddHHmm" and "-n" variants.
    QStringList backupsOf(const QString& path) const
    {
        const QFileInfo info(path);
        return QDir(info.absolutePath())
            .entryList(QDir::Files, QDir::Name)
            .filter(QRegularExpression("^" + QRegularExpression::escape(info.fileName()) +
                                       "\\.bak\\.\\d{12}(-\\d+)?$"));
    }

    std::unique_ptr<Library> library;

private:
    TempFolder m_folder;
    std::shared_ptr<MountTable> m_savedTable = mountTable();
};

} // namespace brc::test
