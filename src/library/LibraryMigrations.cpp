// One-time start-up steps that carry older data into today's tag model:
// the metadata separation, the favourites list and the legacy ratings. Each is guarded so
// that it takes effect once per support folder, and none deletes its legacy input.

#include "JsonFile.h"
#include "Library.h"
#include "Support.h"
#include "TextFormat.h"

#include <QFileInfo>
#include <QJsonArray>

namespace brc {

namespace {

bool containsIgnoringCase(const QStringList& list, const QString& text)
{
    return std::any_of(list.cbegin(), list.cend(),
                       [&](const QString& entry) { return sameIgnoringCase(entry, text); });
}

std::optional<QStringList> decodeStringArray(const QJsonValue& json)
{
    if (!json.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : json.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

} // namespace

void Library::runOneTimeMigrations()
{
    // Their flags come from state.json, or, when it no longer tells them, from a kept-aside copy
    // (see loadState): a step that ran is never run again over what the user did since.
    separateMetadata();
    migrateFavorites();
    migrateLegacyRatings();
}

void Library::migrateFavorites()
{
    if (m_favoritesMigrated)
        return;
    const QString path = supportFile(favoritesFileName);
    if (!QFileInfo::exists(path))
        return; // looked for again at the next start-up
    if (!m_profileOpen)
        return; // no profile to take the tags: the list waits for a start-up with one open

    const QStringList paths = readJSONOrDefault<QStringList>(path, decodeStringArray, QStringList());
    const QString favorite = starLabel(5);
    int changed = 0;
    for (const QString& video : paths) {
        const QStringList tags = getTags(video);
        if (containsIgnoringCase(tags, favorite))
            continue;
        setTags(tags + QStringList{favorite}, video);
        ++changed;
    }
    m_favoritesMigrated = true;
    if (changed > 0)
        saveTags();
    saveState();
}

void Library::migrateLegacyRatings()
{
    if (m_legacyRatings.isEmpty())
        return;
    if (!m_profileOpen)
        return; // kept, and written with the state, until a profile is open to take them

    TagStore tags = m_tags.toStore();
    for (auto it = m_legacyRatings.cbegin(); it != m_legacyRatings.cend(); ++it) {
        const QString label = starLabel(it.value());
        if (label.isEmpty())
            continue;
        QStringList list = tags.value(it.key());
        if (containsIgnoringCase(list, label))
            continue;
        list.append(label);
        tags.insert(it.key(), list);
    }
    replaceTags(std::move(tags));
    m_legacyRatings.clear();
    saveTags();
    saveState();
}

} // namespace brc
