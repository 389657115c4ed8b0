// SPDX-License-Identifier: MIT
#include "HiddenSiblingName.h"

#include <gtest/gtest.h>

namespace {

// The hidden name is '.' + kept + suffix, at most 255 bytes. The suffix is 14 bytes, so at most
// 255 − 1 − 14 = 240 bytes of the name are kept. A UTF-8 character that would straddle byte 240 is
// dropped whole. For example, 239 'a' followed by the 3-byte euro keeps only the 239 'a'. Bytes
// that are not UTF-8 are simply cut at 240.
TEST(HiddenSiblingNameTest, TheNameFitsAFileNameWholeCharactersAndTheSuffixKept)
{
    const QByteArray suffix = ".k2j4h5g6f7d8a";
    const QByteArray euro = "\xe2\x82\xac";     // 3 bytes
    const QByteArray clef = "\xf0\x9d\x84\x9e"; // 4 bytes
    const struct {
        const char *what;
        QByteArray name;
        QByteArray kept; // what of the name the hidden name holds
    } cases[] = {
        {"a short name", "Metadata.json", "Metadata.json"},
        {"a name that just fits", QByteArray(240, 'a'), QByteArray(240, 'a')},
        {"a name one byte too long", QByteArray(241, 'a'), QByteArray(240, 'a')},
        {"the longest name", QByteArray(255, 'a'), QByteArray(240, 'a')},
        {"a character across the cut", QByteArray(239, 'a') + euro + "b", QByteArray(239, 'a')},
        {"a character ending at the cut", QByteArray(237, 'a') + euro + "b", QByteArray(237, 'a') + euro},
        {"a four-byte character across the cut", QByteArray(238, 'a') + clef + QByteArray(12, 'b'), QByteArray(238, 'a')},
        {"bytes that are not UTF-8", QByteArray(238, 'a') + QByteArray(17, '\x80'), QByteArray(238, 'a') + QByteArray(2, '\x80')},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.what);
        const QByteArray hidden = HiddenSiblingName::of(item.name, suffix);
        // The size limit is checked for every case, whatever the name's encoding.
        EXPECT_LE(hidden.size(), 255);
        EXPECT_EQ(hidden, '.' + item.kept + suffix);
        if (item.name.isValidUtf8())
            EXPECT_TRUE(hidden.isValidUtf8());
    }
    // For QString input, é is 2 bytes in UTF-8 and ".download" is 9 bytes. That leaves 255 − 1 − 9
    // = 245 bytes, which holds 122 whole é characters (244 bytes).
    EXPECT_EQ(HiddenSiblingName::of(QString(300, QChar(0x00e9)), QStringLiteral(".download")),
              QLatin1Char('.') + QString(122, QChar(0x00e9)) + QStringLiteral(".download"));
}

} // namespace
