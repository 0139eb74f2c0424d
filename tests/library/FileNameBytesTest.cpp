// File names that are not UTF-8 keep their bytes from text and back.

#include "library/FileNameBytes.h"

#include <gtest/gtest.h>

using namespace brc;

TEST(FileNameBytes, EveryNameRoundTripsAndUtf8ReadsAsText)
{
    const struct {
        const char* name;
        QByteArray bytes;
        bool utf8;
    } cases[] = {
        {"plain", "/v/clip.mp4", true},
        {"accents", "/v/caf\xc3\xa9.mp4", true},
        {"a character beyond the first plane", "/v/\xf0\x90\x82\x80.mp4", true},
        {"Latin-1 byte", "/v/caf\xe9.mp4", false},
        {"lone continuation byte", "/v/\x80x.mp4", false},
        {"truncated sequence at the end", "/v/x\xe2\x82", false},
        {"overlong slash", "/v/\xc0\xaf.mp4", false},
        {"encoded surrogate", "/v/\xed\xa0\x80.mp4", false},
        {"every high byte",
         [] {
             QByteArray all;
             for (int b = 0x80; b <= 0xFF; ++b)
                 all += char(b);
             return all;
         }(),
         false},
        {"empty", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = decodeFileName(c.bytes);
        EXPECT_EQ(encodeFileName(text), c.bytes);
        if (c.utf8)
            EXPECT_EQ(text, QString::fromUtf8(c.bytes));
        else
            EXPECT_NE(text.toUtf8(), c.bytes) << "Qt's own conversion loses these bytes";
    }
    // Ordinary text encodes as UTF-8.
    EXPECT_EQ(encodeFileName(u"Ünïcode ✓"), QString("Ünïcode ✓").toUtf8());
}

// Qt's UTF-8 conversion takes a leading U+FEFF for a byte-order mark and drops it; in a file name
// it is a character like any other, and without it the file cannot be opened again.
TEST(FileNameBytes, ANameThatBeginsWithAByteOrderMarkKeepsIt)
{
    const QByteArray cases[] = {"\xef\xbb\xbf" "clip.mp4", "\xe9\xef\xbb\xbf" "clip.mp4",
                                "\xef\xbb\xbf"};
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        const QString text = decodeFileName(bytes);
        EXPECT_TRUE(text.contains(QChar(0xFEFF)));
        EXPECT_EQ(encodeFileName(text), bytes);
    }
}
