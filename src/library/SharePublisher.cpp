#include "SharePublisher.h"

#include <vector>

namespace brc {

QHash<QString, TagStore> groupByShare(const TagStore& tags)
{
    // Videos lie on a few shares: the share of each key is found by a plain comparison with the
    // shares met so far, without making a share name per video.
    struct Share {
        QStringView name;
        qsizetype videos = 0;
        TagStore* group = nullptr;
    };
    std::vector<Share> met;
    const auto shareOf = [&met](const QString& key) -> Share* {
        if (key.isEmpty() || key.startsWith(u'/'))
            return nullptr;
        const qsizetype slash = key.indexOf(u'/');
        const QStringView name = slash < 0 ? QStringView(key) : QStringView(key).first(slash);
        for (Share& share : met)
            if (share.name == name)
                return &share;
        return &met.emplace_back(Share{name});
    };
    qsizetype grouped = 0;
    for (auto it = tags.cbegin(); it != tags.cend(); ++it)
        if (Share* share = shareOf(it.key())) {
            ++share->videos;
            ++grouped;
        }

    QHash<QString, TagStore> shares;
    // A store whose every video lies on one share is that share's group as it stands: the
    // writer's thread shares it instead of copying a large profile.
    if (met.size() == 1 && grouped == tags.size()) {
        shares.insert(met.front().name.toString(), tags);
        return shares;
    }
    for (Share& share : met)
        shares[share.name.toString()].reserve(share.videos);
    for (Share& share : met) // no share is added from here on, so the groups stay where they are
        share.group = &shares[share.name.toString()];
    for (auto it = tags.cbegin(); it != tags.cend(); ++it)
        if (Share* share = shareOf(it.key()))
            share->group->insert(it.key(), it.value());
    return shares;
}

TagStore shareEntriesOf(const TagTable& table)
{
    const auto onShare = [](std::string_view key) { return !key.empty() && key.front() != '/'; };
    qsizetype count = 0;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        count += onShare(it.keyBytes()) ? 1 : 0;
    TagStore store;
    store.reserve(count);
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        if (onShare(it.keyBytes()))
            store.insert(it.key(), it.value().toList());
    return store;
}

} // namespace brc
