/*
 * Pure helpers that turn raw metadata into the values the rules compare and show. parseISO6709()
 * does the most: it strips the ends, cuts the text at its signs, has wholeNumber() read each piece
 * strictly and then checks the ranges. The date functions both convert to local time first, so the
 * month text and the year of one date agree.
 */
#include "RuleValues.h"

#include "library/TagKinds.h"

#include <QLocale>
#include <charconv>

namespace brc {

namespace {

bool isTrimmedFromPosition(QChar c)
{
    return c == u'/' || c == u' ' || c == u'\t' || c == u'\n';
}

// The whole text as a C-locale floating-point number: an optional sign, digits with an optional
// decimal point, an optional exponent; nothing else, not even white space.
std::optional<double> wholeNumber(QStringView text)
{
    const QByteArray bytes = text.toLatin1();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (begin != end && *begin == '+') {
        ++begin; // from_chars takes no plus sign; a second sign after it stays an error
        // Without this check "+-5" would lose its plus and be read as -5.
        if (begin != end && (*begin == '+' || *begin == '-'))
            return std::nullopt;
    }
    if (begin == end)
        return std::nullopt;
    // Only plain decimal forms: from_chars would also take "inf" and "nan".
    for (const char* p = begin; p != end; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return std::nullopt;
    }
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // from_chars stops at the first character it cannot use, so "1.2.3" ends early and is refused
    // here; a value too large for a double sets the error.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<QString> cameraLabel(const std::optional<QString>& make, const std::optional<QString>& model)
{
    QStringList parts;
    if (make && !make->isEmpty() && *make != QLatin1String("Apple"))
        parts.append(*make);
    if (model && !model->isEmpty())
        parts.append(*model);
    const QString label = trimSpacesAndTabs(parts.join(u' '));
    if (label.isEmpty())
        return std::nullopt;
    return label;
}

QStringList qualityTags(int height, double fps)
{
    QStringList tags;
    // Tested from the tallest down, so the first match wins: a height of 1440 gives "1080p", and
    // one below 480 gives no size tag.
    if (height >= 2160)
        tags.append(QStringLiteral("4K"));
    else if (height >= 1080)
        tags.append(QStringLiteral("1080p"));
    else if (height >= 720)
        tags.append(QStringLiteral("720p"));
    else if (height >= 480)
        tags.append(QStringLiteral("480p"));
    if (fps > 60)
        tags.append(QStringLiteral("Slow-mo"));
    return tags;
}

std::optional<GeoPosition> parseISO6709(const QString& text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && isTrimmedFromPosition(text[start]))
        ++start;
    while (end > start && isTrimmedFromPosition(text[end - 1]))
        --end;
    const QStringView body = QStringView(text).sliced(start, end - start);
    if (body.isEmpty())
        return std::nullopt;
    const auto isSign = [](QChar c) { return c == u'+' || c == u'-'; };
    // Starts at 1 to step over the latitude's own sign. In "+35.0116+135.7681+12/" the slash is
    // already stripped, split becomes 8 and longitudeEnd 17, and the altitude "+12" is left
    // unread.
    qsizetype split = 1;
    while (split < body.size() && !isSign(body[split]))
        ++split;
    if (split >= body.size())
        return std::nullopt;
    qsizetype longitudeEnd = split + 1;
    while (longitudeEnd < body.size() && !isSign(body[longitudeEnd]))
        ++longitudeEnd;
    const auto latitude = wholeNumber(body.first(split));
    const auto longitude = wholeNumber(body.sliced(split, longitudeEnd - split));
    if (!latitude || !longitude)
        return std::nullopt;
    if (!(*latitude >= -90 && *latitude <= 90) || !(*longitude >= -180 && *longitude <= 180))
        return std::nullopt;
    return GeoPosition{*latitude, *longitude};
}

QStringList folderNamesBelow(const QString& path, const QString& root)
{
    // The closing slash keeps a root "/a/b" from matching a path such as "/a/bc/x.mov".
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    const QString rest = path.startsWith(prefix) ? path.sliced(prefix.size()) : path;
    QStringList pieces = rest.split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return {};
    // The last piece is the file itself. "/r/A/B/x.mov" below "/r" leaves A and B, returned as B,
    // A.
    pieces.removeLast();
    std::reverse(pieces.begin(), pieces.end());
    return pieces;
}

QString monthYearText(const QDateTime& date)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The conversion can change the month: 23:30 UTC on 31 May is already June two hours east of
    // it.
    return english.toString(date.toLocalTime(), QStringLiteral("MMMM yyyy"));
}

int yearOfDate(const QDateTime& date)
{
    return date.toLocalTime().date().year();
}

} // namespace brc
