/*
 * Gives a tag a small bonus according to how many of the videos added closest in time to the
 * current one carry it. Candidates are picked by date, sorted by closeness and cut to the limit
 * before any tags are read, so tagsOf is called only for the videos kept. The on/off switch is a
 * separate question: neighbourTagPrior does not consult it.
 */
#include "suggestions/NeighbourTagPrior.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace brc {

bool neighbourPriorEnabled(const std::optional<QString>& environment, const SettingsMap& settings)
{
    QString value = environment && !environment->isEmpty()
                        ? environment->toLower()
                        : settings.value(QStringLiteral("neighbours")).toLower();
    return value == QLatin1String("on") || value == QLatin1String("1") || value == QLatin1String("yes");
}

NeighbourPrior neighbourTagPrior(const std::vector<std::pair<QString, double>>& dates, const QString& current,
                                 double currentDate, const std::function<QStringList(const QString&)>& tagsOf,
                                 const NeighbourPriorOptions& options)
{
    // Written as !(x > 0) so that NaN is refused along with zero and negative values.
    if (options.saturation <= 0 || !(options.weight > 0) || !(currentDate > 0))
        return {};
    const auto dayOf = [&](double seconds) {
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000)), options.zone).date();
    };
    const QDate currentDay = dayOf(currentDate);
    struct Near {
        double distance;
        QString path;
    };
    std::vector<Near> candidates;
    for (const auto& [path, date] : dates) {
        if (path == current || !(date > 0))
            continue;
        const double distance = std::abs(date - currentDate);
        if (distance <= options.window || dayOf(date) == currentDay)
            candidates.push_back({distance, path});
    }
    if (int(candidates.size()) < options.minimum)
        return {};
    // Equal distances fall back to the path, so the cut below keeps the same videos whatever the
    // order of dates.
    std::sort(candidates.begin(), candidates.end(), [](const Near& a, const Near& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.path < b.path;
    });
    if (int(candidates.size()) > options.limit)
        candidates.resize(size_t(std::max(0, options.limit)));
    NeighbourPrior prior;
    prior.neighbours = int(candidates.size());
    for (const Near& near : candidates) {
        const QStringList tags = tagsOf ? tagsOf(near.path) : QStringList();
        // The set makes a tag listed twice on one video count once.
        for (const QString& tag : QSet<QString>(tags.begin(), tags.end()))
            ++prior.support[tag];
    }
    const double n = prior.neighbours;
    // With 4 neighbours, 2 of them carrying the tag, and the default options: 2/4 × 0.0033 × 2/3 =
    // 0.0011. If the limit left no neighbours, support is empty and n is never divided by.
    for (const auto& [tag, count] : prior.support)
        prior.bonus[tag] = (count / n) * options.weight * std::min(double(count) / options.saturation, 1.0);
    return prior;
}

} // namespace brc
