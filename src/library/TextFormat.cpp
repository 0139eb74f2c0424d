#include "library/TextFormat.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QMutex>
#include <QSet>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace brc {

namespace {

// Below U+0300 every code unit is a whole code point, already in NFC, never composes with a
// neighbour, and is a user-perceived character of its own, CR LF being the one pair. Most file
// names and tags stay below it, which lets them skip grapheme segmentation and normalisation.
constexpr char16_t firstComplexUnit = 0x300;

bool isSimple(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < firstComplexUnit; });
}

// Han ideographs that Unicode gives a numeric value although they are letters (Lo), so
// QChar::isNumber() misses them. Sorted for binary search.
constexpr std::array<char32_t, 81> hanNumerals = {
    0x3405,  0x3483,  0x382A,  0x3B4D,  0x4E00,  0x4E03,  0x4E07,  0x4E09,  0x4E5D,  0x4E8C,  0x4E94,
    0x4E96,  0x4EBF,  0x4EC0,  0x4EDF,  0x4EE8,  0x4F0D,  0x4F70,  0x5104,  0x5146,  0x5169,  0x516B,
    0x516D,  0x5341,  0x5343,  0x5344,  0x5345,  0x534C,  0x53C1,  0x53C2,  0x53C3,  0x53C4,  0x56DB,
    0x58F1,  0x58F9,  0x5E7A,  0x5EFE,  0x5EFF,  0x5F0C,  0x5F0D,  0x5F0E,  0x5F10,  0x62FE,  0x634C,
    0x67D2,  0x6F06,  0x7396,  0x767E,  0x8086,  0x842C,  0x8CAE,  0x8CB3,  0x8D30,  0x9621,  0x9646,
    0x964C,  0x9678,  0x96F6,  0xF96B,  0xF973,  0xF978,  0xF9B2,  0xF9D1,  0xF9D3,  0xF9FD,  0x20001,
    0x20064, 0x200E2, 0x20121, 0x2092A, 0x20983, 0x2098C, 0x2099C, 0x20AEA, 0x20AFD, 0x20B19, 0x22390,
    0x22998, 0x23B1B, 0x2626D, 0x2F890,
};

bool hasNumericValue(char32_t c)
{
    return QChar::isNumber(c) || std::binary_search(hanNumerals.begin(), hanNumerals.end(), c);
}

char32_t codePointAt(QStringView text, qsizetype i)
{
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[i + 1]);
    return c.unicode();
}

std::int64_t digitRunValue(QStringView digits)
{
    std::int64_t value = 0;
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return 0;
        if (value > (std::numeric_limits<std::int64_t>::max() - (u - u'0')) / 10)
            return 0;
        value = value * 10 + (u - u'0');
    }
    return value;
}

// Collects alternating number and text runs; a run is a range of the source text, so nothing
// is copied until the run ends.
class KeyBuilder {
public:
    explicit KeyBuilder(QStringView text) : m_text(text) {}

    void add(qsizetype start, qsizetype end, bool number)
    {
        if (m_runEnd > m_runStart && number != m_runIsNumber)
            flush();
        if (m_runEnd == m_runStart)
            m_runStart = start;
        m_runEnd = end;
        m_runIsNumber = number;
    }

    NaturalKey finish()
    {
        if (m_runEnd > m_runStart)
            flush();
        return std::move(m_key);
    }

private:
    void flush()
    {
        const QStringView run = m_text.sliced(m_runStart, m_runEnd - m_runStart);
        if (m_runIsNumber)
            m_key.emplace_back(digitRunValue(run));
        else
            m_key.emplace_back(run.toString().toLower());
        m_runStart = m_runEnd;
    }

    QStringView m_text;
    NaturalKey m_key;
    qsizetype m_runStart = 0;
    qsizetype m_runEnd = 0;
    bool m_runIsNumber = false;
};

// Maps a UTF-16 unit so that comparing mapped units orders by code point: surrogates (which
// stand for code points above U+FFFF) move above U+E000–U+FFFF.
char16_t codePointOrderUnit(char16_t u)
{
    if (u >= 0xE000)
        return u - 0x800;
    if (u >= 0xD800)
        return u + 0x2000;
    return u;
}

int compareCodePoints(QStringView a, QStringView b)
{
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (ia == a.end() || ib == b.end())
        return (ia == a.end() ? 0 : 1) - (ib == b.end() ? 0 : 1);
    return int(codePointOrderUnit(ia->unicode())) - int(codePointOrderUnit(ib->unicode()));
}

// Compares by code point after canonical (NFC) normalisation. Normalising can only change the
// outcome when something at or after the first difference is beyond the simple range; before it
// both texts share a prefix that normalises alike.
int compareTexts(const QString& a, const QString& b)
{
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (ia == a.end() && ib == b.end())
        return 0;
    const qsizetype at = ia - a.begin();
    if (isSimple(QStringView(a).sliced(at)) && isSimple(QStringView(b).sliced(at)))
        return compareCodePoints(QStringView(a).sliced(at), QStringView(b).sliced(at));
    return compareCodePoints(a.normalized(QString::NormalizationForm_C),
                             b.normalized(QString::NormalizationForm_C));
}

QString fixed(double value, int decimals)
{
    // std::to_chars ignores the C locale (which QCoreApplication sets from the environment) and
    // rounds exact ties to even like printf; QString::asprintf would round them up.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QDateTime localMoment(double secondsSince1970)
{
    // Keeps the conversion to an integer defined for absurd moments; the limit is far beyond
    // any real date yet well inside what QDateTime can represent.
    constexpr double limit = 9.0e15;
    const double ms = std::clamp(std::floor(secondsSince1970 * 1000.0), -limit, limit);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms));
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool equalIgnoringCase(QStringView a, QStringView b)
{
    if (isAscii(a) && isAscii(b))
        return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
    // Lower-casing beyond ASCII can change the length (İ becomes i + U+0307), and case folding
    // differs from lower-casing for a few letters, so compare the lower-cased texts themselves,
    // in one normal form.
    return tagIdentity(a.toString()) == tagIdentity(b.toString());
}

// Slugs name folders and share files: with room for what is put around them, they stay well
// inside the 255 bytes a file name may have.
constexpr qsizetype slugByteLimit = 200;
constexpr qsizetype slugHashLength = 8;

// Eight hexadecimal digits that tell names apart whose slugs would otherwise be the same.
QString nameHash(const QString& canonicalLower)
{
    return QString::fromLatin1(QCryptographicHash::hash(canonicalLower.toUtf8(), QCryptographicHash::Sha256)
                                   .toHex()
                                   .left(slugHashLength));
}

qsizetype utf8Length(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

QString makeSlug(const QString& name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("unknown"); // the nameless profile
    const QString canonical = canonicalText(name);
    QString slug;
    qsizetype bytes = 0;
    bool capped = false;
    bool separatorPending = false;
    bool afterKept = false;
    // Lower-cased a piece at a time, so that a long name costs only what its slug needs.
    constexpr qsizetype piece = 1024;
    for (qsizetype from = 0; from < canonical.size() && !capped;) {
        qsizetype to = std::min(canonical.size(), from + piece);
        if (to < canonical.size() && QChar::isLowSurrogate(canonical[to].unicode()))
            ++to;
        const QString lower = QStringView(canonical).sliced(from, to - from).toString().toLower();
        from = to;
        for (qsizetype i = 0; i < lower.size();) {
            const char32_t c = codePointAt(lower, i);
            const qsizetype width = QChar::requiresSurrogates(c) ? 2 : 1;
            const QChar::Category category = QChar::category(c);
            const bool letterOrNumber = QChar::isLetter(c) || QChar::isNumber(c);
            // A combining mark stays with the letter it decorates, but one that follows a dropped
            // symbol, such as the variation selector of an emoji, goes with it.
            const bool mark = category == QChar::Mark_NonSpacing ||
                              category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
            const bool keep = letterOrNumber || (mark && afterKept);
            if (keep) {
                const qsizetype adding = (separatorPending && !slug.isEmpty() ? 1 : 0) + utf8Length(c);
                if (bytes + adding > slugByteLimit) {
                    capped = true;
                    break;
                }
                if (separatorPending && !slug.isEmpty())
                    slug += u'-';
                separatorPending = false;
                slug += QStringView(lower).sliced(i, width);
                bytes += adding;
            } else {
                separatorPending = true;
            }
            afterKept = keep;
            i += width;
        }
    }
    if (slug.isEmpty())
        return QStringLiteral("unknown-") + nameHash(canonical.toLower());
    if (!capped)
        return slug;
    // Cut to leave room for the hash, at a whole character that is not a mark.
    const qsizetype room = slugByteLimit - 1 - slugHashLength;
    while (QStringView(slug).toUtf8().size() > room || slug.endsWith(u'-') ||
           (!slug.isEmpty() && QChar::category(slug.back().unicode()) == QChar::Mark_NonSpacing)) {
        slug.chop(QChar::isLowSurrogate(slug.back().unicode()) ? 2 : 1);
    }
    return slug + u'-' + nameHash(canonical.toLower());
}

qsizetype userCharacterCount(const QString& text)
{
    if (isSimple(text))
        return text.size() - text.count(u"\r\n");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

NaturalKey naturalSortKey(const QString& text)
{
    KeyBuilder builder(text);
    if (isSimple(text)) {
        for (qsizetype i = 0; i < text.size(); ++i)
            builder.add(i, i + 1, QChar::isNumber(text[i].unicode()));
        return builder.finish();
    }

    // A stack buffer spares QTextBoundaryFinder a heap allocation for typical names; it needs
    // one byte per code unit plus one.
    unsigned char buffer[512];
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, QStringView(text), buffer, sizeof buffer);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        // A character with combining marks counts as a number when its base does.
        builder.add(start, end, hasNumericValue(codePointAt(text, start)));
        start = end;
    }
    return builder.finish();
}

bool naturalOrder(const NaturalKey& a, const NaturalKey& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto* numberA = std::get_if<std::int64_t>(&a[i]);
        const auto* numberB = std::get_if<std::int64_t>(&b[i]);
        if (numberA && numberB) {
            if (*numberA != *numberB)
                return *numberA < *numberB;
        } else if (numberA || numberB) {
            return numberA != nullptr;
        } else if (const int order = compareTexts(std::get<QString>(a[i]), std::get<QString>(b[i]))) {
            return order < 0;
        }
    }
    return a.size() < b.size();
}

QString formatDuration(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("0:00");
    // Clamped only so that the conversion stays defined; such lengths have no meaningful text.
    const auto s = static_cast<long long>(std::min(seconds, 9.0e18));
    const long long h = s / 3600, m = s % 3600 / 60, r = s % 60;
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", m, r);
    return QString::asprintf("%lld:%02lld:%02lld", h, m, r);
}

QString formatByteSize(std::int64_t bytes)
{
    if (bytes < 1000)
        return QString::number(bytes) + QLatin1String(" B");
    static constexpr const char* units[] = {"KB", "MB", "GB"};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    while (value >= 1000.0 && unit < 2) {
        value /= 1000.0;
        ++unit;
    }
    if (value >= 1000.0)
        return fixed(value / 1000.0, 1) + QLatin1String(" TB");
    return fixed(value, value < 10.0 ? 1 : 0) + u' ' + QLatin1String(units[unit]);
}

QString formatBinaryByteSize(std::int64_t bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + u' ' + countWord(bytes, QStringLiteral("byte"), QStringLiteral("bytes"));
    static constexpr const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return fixed(value, 1) + u' ' + QLatin1String(units[unit]);
}

QString countWord(std::int64_t count, const QString& one, const QString& many)
{
    return count == 1 ? one : many;
}

QString formatRelativeTime(double moment, double now)
{
    const double age = now - moment;
    // Written so that a NaN age also reads as "just now".
    if (!(age >= 90))
        return QStringLiteral("just now");

    struct Step {
        double below;
        double divisor;
        const char* word;
    };
    static constexpr Step steps[] = {
        {3600, 60, "minute"},
        {86400, 3600, "hour"},
        {604800, 86400, "day"},
        {5443200, 604800, "week"},
    };
    for (const Step& step : steps) {
        if (age < step.below) {
            const auto n = static_cast<long long>(age / step.divisor);
            return QString::asprintf("%lld %s%s ago", n, step.word, n == 1 ? "" : "s");
        }
    }
    return QLatin1String("on ") + QLocale::system().toString(localMoment(moment), u"d MMM yyyy");
}

QString formatRelativeTime(double moment)
{
    return formatRelativeTime(moment, QDateTime::currentMSecsSinceEpoch() / 1000.0);
}

QString formatShortDate(const QDateTime& reference, double moment)
{
    if (!(moment > 0))
        return {};
    const QDateTime when = localMoment(moment);
    const QDate today = reference.toLocalTime().date();
    const QDate day = when.date();
    const QLocale locale = QLocale::system();
    if (day == today)
        return locale.toString(when, u"HH:mm");
    if (day.year() == today.year())
        return locale.toString(when, u"d MMM");
    return locale.toString(when, u"d MMM yyyy");
}

namespace {

// Tells a tag equal ignoring case to one of the tags before it: by comparing pairs while they are
// few, and through a set of identities once they are many, so that a list of many tags costs
// linear time and a short one no allocation.
class RepeatFinder {
public:
    // Whether `tag` repeats one of the first `count` tags of `earlier`, which grow by one tag
    // (the one asked about) from one call to the next.
    bool isRepeat(const QString& tag, const QStringList& earlier, qsizetype count)
    {
        if (count < shortList) {
            for (qsizetype i = 0; i < count; ++i)
                if (equalIgnoringCase(earlier[i], tag))
                    return true;
            return false;
        }
        if (m_identities.isEmpty())
            for (qsizetype i = 0; i < count; ++i)
                m_identities.insert(identity(earlier[i]));
        const qsizetype before = m_identities.size();
        m_identities.insert(identity(tag));
        return m_identities.size() == before;
    }

private:
    static constexpr qsizetype shortList = 16;
    static QString identity(const QString& tag) { return isAscii(tag) ? tag.toLower() : tagIdentity(tag); }

    QSet<QString> m_identities;
};

} // namespace

QString foldedName(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C).toLower();
}

QStringList splitTagList(const QString& text)
{
    QStringList tags;
    RepeatFinder repeats;
    const qsizetype size = text.size();
    qsizetype pieceStart = 0;
    while (pieceStart <= size) {
        qsizetype pieceEnd = pieceStart;
        while (pieceEnd < size && text[pieceEnd] != u',' && text[pieceEnd] != u';')
            ++pieceEnd;

        qsizetype start = pieceStart, end = pieceEnd;
        while (start < end && text[start].isSpace())
            ++start;
        while (end > start && text[end - 1].isSpace())
            --end;
        if (start < end) {
            // The tag's only allocation: words are appended into room for the trimmed piece.
            QString tag;
            tag.reserve(end - start);
            qsizetype word = start;
            while (word < end) {
                qsizetype wordEnd = word;
                while (wordEnd < end && !text[wordEnd].isSpace())
                    ++wordEnd;
                if (!tag.isEmpty())
                    tag += u' ';
                tag += QStringView(text).sliced(word, wordEnd - word);
                word = wordEnd;
                while (word < end && text[word].isSpace())
                    ++word;
            }
            if (!repeats.isRepeat(tag, tags, tags.size()))
                tags.append(std::move(tag));
        }
        pieceStart = pieceEnd + 1;
    }
    return tags;
}

bool isCleanTagList(const QStringList& tags)
{
    RepeatFinder repeats;
    for (qsizetype i = 0; i < tags.size(); ++i) {
        const QString& tag = tags[i];
        if (tag.isEmpty() || tag.front().isSpace() || tag.back().isSpace())
            return false;
        QChar previous;
        for (QChar c : tag) {
            if (c == u',' || c == u';' || (c.isSpace() && (c != u' ' || previous == u' ')))
                return false;
            previous = c;
        }
        if (repeats.isRepeat(tag, tags, i))
            return false;
    }
    return true;
}

QString formerSlug(const QString& name)
{
    QString slug;
    bool separatorPending = false;
    bool afterKept = false;
    // Lower-cased a piece at a time, and given up once longer than any folder name can be.
    constexpr qsizetype piece = 1024;
    for (qsizetype from = 0; from < name.size() && slug.size() <= 255;) {
        qsizetype to = std::min(name.size(), from + piece);
        if (to < name.size() && QChar::isLowSurrogate(name[to].unicode()))
            ++to;
        const QString lower = QStringView(name).sliced(from, to - from).toString().toLower();
        from = to;
        for (qsizetype i = 0; i < lower.size();) {
            const char32_t c = codePointAt(lower, i);
            const qsizetype width = QChar::requiresSurrogates(c) ? 2 : 1;
            const QChar::Category category = QChar::category(c);
            const bool mark = category == QChar::Mark_NonSpacing ||
                              category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
            const bool keep = QChar::isLetter(c) || QChar::isNumber(c) || (mark && afterKept);
            if (keep) {
                if (separatorPending && !slug.isEmpty())
                    slug += u'-';
                separatorPending = false;
                slug += QStringView(lower).sliced(i, width);
            } else {
                separatorPending = true;
            }
            afterKept = keep;
            i += width;
        }
    }
    return slug.isEmpty() ? QStringLiteral("unknown") : slug;
}

QString slugify(const QString& name)
{
    // Slugs are asked for again and again for the open profile's name; one that is very long
    // is worked out once.
    static QMutex mutex;
    static QString lastName;
    static QString lastSlug;
    {
        QMutexLocker lock(&mutex);
        if (name.size() > 64 && name == lastName)
            return lastSlug;
    }
    QString slug = makeSlug(name);
    if (name.size() > 64) {
        QMutexLocker lock(&mutex);
        lastName = name;
        lastSlug = slug;
    }
    return slug;
}

QString canonicalText(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

QString tagIdentity(const QString& text)
{
    return canonicalText(text).toLower();
}

bool sameIgnoringCase(const QString& a, const QString& b)
{
    if (a.compare(b, Qt::CaseInsensitive) == 0)
        return true;
    // ASCII text is its own canonical form: most tags are, and normalising costs more than the
    // comparison.
    const auto ascii = [](const QString& text) {
        return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    };
    if (ascii(a) && ascii(b))
        return false;
    const QString ca = canonicalText(a);
    const QString cb = canonicalText(b);
    // Both already canonical: the comparison above said all.
    if (ca.constData() == a.constData() && cb.constData() == b.constData())
        return false;
    return ca.compare(cb, Qt::CaseInsensitive) == 0;
}

bool holdsControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

int fittingChipCount(const QStringList& tags, int lines, double width)
{
    if (tags.isEmpty())
        return 0;
    const double budget = width * std::max(lines, 1) - 22.0;
    double total = 0;
    int count = 0;
    for (const QString& tag : tags) {
        const double chip = double(userCharacterCount(tag)) * 5.2 + 11.0;
        if (total + chip > budget)
            break;
        ++count;
        total += chip + 3.0;
    }
    return std::max(count, 1);
}

} // namespace brc
