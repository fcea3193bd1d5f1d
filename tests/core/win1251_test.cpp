/*
 * Checks the code page converter byte by byte against the C library's CP1251 table through iconv,
 * and checks how characters outside the page are encoded, both by default and through a fallback.
 */
#include "qtprint.h"
#include "win1251.h"

#include <gtest/gtest.h>

#include <iconv.h>

namespace {

// What the C library's own code page table says a byte is (0 when it has none).
char32_t libcDecode(unsigned char byte) {
    // A fresh descriptor for each byte keeps every conversion free of shift state left by the one
    // before.
    iconv_t cd = iconv_open("UTF-32LE", "CP1251");
    if (cd == iconv_t(-1))
        return 0;
    char in[1] = {char(byte)};
    char32_t out = 0;
    char* ip = in;
    char* op = reinterpret_cast<char*>(&out);
    size_t il = 1, ol = sizeof out;
    const size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    return rc == size_t(-1) ? 0 : out;
}

} // namespace

TEST(Win1251, EveryByteDecodesAsTheCodePageSaysAndEncodesBack) {
    for (int b = 0; b < 256; ++b) {
        const QByteArray byte(1, char(b));
        const QString decoded = win1251::decode(byte);
        ASSERT_EQ(decoded.size(), 1);
        const char32_t expected = libcDecode(uchar(b));
        // Byte 0 decodes to U+0000 by rights, so a 0 from libcDecode marks an unmapped byte only
        // for other bytes; for those the decoder must give U+FFFD.
        if (expected == 0 && b != 0) { // the one unassigned byte
            EXPECT_EQ(decoded[0].unicode(), 0xFFFD) << b;
            continue;
        }
        EXPECT_EQ(char32_t(decoded[0].unicode()), expected) << "byte " << b;
        EXPECT_EQ(win1251::encode(decoded), byte) << "byte " << b;
    }
}

TEST(Win1251, CharactersOutsideTheCodePage) {
    const QString text = QStringLiteral("Ёжик € 😀 ∑ α");
    EXPECT_FALSE(win1251::isEncodable(text));
    // Without a fallback, each character outside the page becomes one question mark.
    EXPECT_EQ(win1251::encode(text), QByteArray("\xA8\xE6\xE8\xEA \x88 ? ? ?"));
    // A surrogate pair is one character to the fallback.
    const QByteArray refs = win1251::encode(
        text, [](char32_t cp) { return QByteArray("&#") + QByteArray::number(uint(cp)) + ';'; });
    EXPECT_EQ(refs, QByteArray("\xA8\xE6\xE8\xEA \x88 &#128512; &#8721; &#945;"));
    EXPECT_TRUE(win1251::isEncodable(QStringLiteral("Протокол № 12 «ДА»")));
}
