#pragma once
// File names that are not UTF-8, as a Linux file system may hold them (archives from other
// systems), by their bytes: the cases every store must write and read back exactly. And texts
// shown with their stray bytes as escapes, for readable failures (gtest shows a QString as raw
// units, and toStdString turns every stray byte into the same "?").

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <string>

namespace brc::test {

struct StrayName {
    const char* what;
    QByteArray bytes;
};

inline const StrayName strayNames[] = {
    {"a byte 0x80", "bad\x80.mp4"},
    {"bytes 0xff 0xfe", "bad\xff\xfe.mp4"},
    // Differs from the one before only in its stray bytes.
    {"bytes 0xfe 0xff", "bad\xfe\xff.mp4"},
    {"a stray byte next to a real character", "Caf\xc3\xa9 \xe9t\xe9 \xe6\x97\xa5\xff.mp4"},
    // An encoded surrogate is three stray bytes too.
    {"nothing but stray bytes", "\xff\xfe\x80\xc0\xed\xb3\xbf"},
    // A name holding U+FFFD itself, as a writer that replaced stray bytes would have made the
    // second and third names: it stays U+FFFD, and another video.
    {"a real U+FFFD", "bad\xef\xbf\xbd\xef\xbf\xbd.mp4"},
};

// The text with every lone surrogate and control character as a \u escape.
inline std::string shownText(const QString& text)
{
    QString shown;
    for (const QChar c : text)
        shown += c.isSurrogate() || c.unicode() < 0x20 ? QString("\\u%1").arg(c.unicode(), 4, 16, QChar('0'))
                                                       : QString(c);
    return shown.toStdString();
}

inline std::string shownList(const QStringList& list)
{
    std::string shown = "[";
    for (const QString& text : list)
        shown += (shown.size() > 1 ? ", " : "") + shownText(text);
    return shown + "]";
}

// The entries sorted by key, one a line.
inline std::string shownEntries(const QHash<QString, QStringList>& entries)
{
    QStringList keys = entries.keys();
    std::sort(keys.begin(), keys.end());
    std::string shown;
    for (const QString& key : keys)
        shown += "\n  " + shownText(key) + ": " + shownList(entries.value(key));
    return shown;
}

} // namespace brc::test
