#include "SharePublisher.h"

namespace brc {

QHash<QString, TagStore> groupByShare(const TagStore& tags)
{
    QHash<QString, TagStore> shares;
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        const QString& key = it.key();
        if (key.isEmpty() || key.startsWith(u'/'))
            continue;
        const qsizetype slash = key.indexOf(u'/');
        shares[slash < 0 ? key : key.first(slash)].insert(key, it.value());
    }
    return shares;
}

} // namespace brc
