/*
 * Separates tags that look like file metadata from the tag table, and converts the record of such
 * a run to and from JSON. split() sends each tag either to the kept table or to the readings;
 * dropReadingDuplicates() compares a tag table with readings and drops the metadata-like tags
 * found in both. Both lean on isMetadataLike(), build new tables and leave their arguments
 * untouched. Summary stands apart: nothing here turns a Result into one, so the caller fills it
 * in.
 */
#include "MetadataSplit.h"

#include "TagKinds.h"
#include "TextFormat.h"
#include "TextOrder.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace brc::MetadataSplit {

namespace {

bool containsIgnoringCase(const QStringList& list, const QString& text)
{
    return std::any_of(list.cbegin(), list.cend(),
                       [&](const QString& entry) { return sameIgnoringCase(entry, text); });
}

std::optional<int> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is tested before the cast because converting an out-of-range double to int is
    // undefined.
    if (!std::isfinite(number) || number != std::floor(number) || std::abs(number) > 2147483647.0)
        return std::nullopt;
    return int(number);
}

} // namespace

bool isMetadataLike(const QString& tag)
{
    return isDateLikeTag(tag) || isCameraOrQuality(normalisedTag(tag));
}

Result split(const TagStore& tags, const Origins& origins)
{
    Result result;
    QSet<QString> names;
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        // Looked up once per video; a video without recorded origins is judged by isMetadataLike()
        // alone.
        const auto origin = origins.constFind(it.key());
        QStringList kept, moved;
        for (const QString& tag : it.value()) {
            const bool moves =
                isMetadataLike(tag) || (origin != origins.cend() && origin.value().contains(tag));
            (moves ? moved : kept).append(tag);
        }
        if (!moved.isEmpty()) {
            // Counting and collecting names must come before the list is moved into the result,
            // which leaves it without its values.
            result.moved += int(moved.size());
            result.videos += 1;
            for (const QString& name : std::as_const(moved))
                names.insert(name);
            result.facts.insert(it.key(), std::move(moved));
        }
        if (!kept.isEmpty())
            result.tags.insert(it.key(), std::move(kept));
    }

    result.names = QStringList(names.begin(), names.end());
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names the collator holds equal ("4K", "4k") stand in code-point order, so that the result
    // does not depend on the hash order of the set.
    std::sort(result.names.begin(), result.names.end(), [&](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : codePointLess(a, b);
    });
    return result;
}

TagStore dropReadingDuplicates(const TagStore& tags, const Readings& readings)
{
    TagStore result;
    result.reserve(tags.size());
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        const auto own = readings.constFind(it.key());
        QStringList kept;
        for (const QString& tag : it.value()) {
            // A tag needs both conditions to go: one that equals a reading but is not
            // metadata-like stays.
            if (own != readings.cend() && isMetadataLike(tag) && containsIgnoringCase(own.value(), tag))
                continue;
            kept.append(tag);
        }
        if (!kept.isEmpty())
            result.insert(it.key(), std::move(kept));
    }
    return result;
}

double Summary::dateFromMSecsSinceEpoch(qint64 msecs)
{
    return double(msecs) / 1000.0 - referenceDateOffset;
}

qint64 Summary::msecsSinceEpoch() const
{
    // Rounded, not cut off, because the division by 1000 can leave a double just under the true
    // value. A date of 0.5 gives 978307200500.
    return qint64(std::llround((date + referenceDateOffset) * 1000.0));
}

std::optional<Summary> Summary::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const QJsonValue date = object.value(QStringLiteral("date"));
    const std::optional<int> moved = wholeNumber(object.value(QStringLiteral("moved")));
    const std::optional<int> videos = wholeNumber(object.value(QStringLiteral("videos")));
    const QJsonValue names = object.value(QStringLiteral("names"));
    if (!date.isDouble() || !std::isfinite(date.toDouble()) || !moved || !videos || !names.isArray())
        return std::nullopt;
    Summary summary;
    summary.date = date.toDouble();
    summary.moved = *moved;
    summary.videos = *videos;
    for (const QJsonValue& name : names.toArray()) {
        // One name that is not a text fails the whole record, as a wrong count does.
        if (!name.isString())
            return std::nullopt;
        summary.names.append(name.toString());
    }
    return summary;
}

QJsonValue Summary::toJson() const
{
    return QJsonObject{{QStringLiteral("date"), date},
                       {QStringLiteral("moved"), moved},
                       {QStringLiteral("videos"), videos},
                       {QStringLiteral("names"), QJsonArray::fromStringList(names)}};
}

} // namespace brc::MetadataSplit
