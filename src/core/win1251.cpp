#include "win1251.h"

#include <QList>

#include <array>

namespace win1251 {
namespace {

// Code points of the bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char16_t, 64> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

char16_t codePointOf(unsigned char byte) {
    if (byte < 0x80)
        return byte;
    if (byte >= 0xC0)
        return char16_t(0x0410 + (byte - 0xC0));
    return kHighHalf[byte - 0x80];
}

} // namespace

int byteOf(char32_t cp) {
    if (cp < 0x80)
        return int(cp);
    if (cp >= 0x0410 && cp <= 0x044F)
        return int(0xC0 + (cp - 0x0410));
    if (cp == 0xFFFD)
        return -1;
    for (int i = 0; i < int(kHighHalf.size()); ++i)
        if (kHighHalf[i] == cp)
            return 0x80 + i;
    return -1;
}

QString decode(QByteArrayView bytes) {
    QString out;
    out.resize(bytes.size());
    QChar* p = out.data();
    for (char c : bytes)
        *p++ = QChar(codePointOf(static_cast<unsigned char>(c)));
    return out;
}

namespace {

// Straight from UTF-16: the letters and ASCII of a document are most of it, and a copy of the
// text in UCS-4 on the way costs more than the encoding. What UCS-4 would make of a lone
// surrogate, the replacement character, is what the fallback is asked for.
template <typename Fallback> QByteArray encodeWith(QStringView text, Fallback&& fallback) {
    QByteArray out(text.size(), Qt::Uninitialized);
    qsizetype n = 0;
    const qsizetype size = text.size();
    const char16_t* p = text.utf16();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = p[i];
        if (c < 0x80) {
            out[n++] = char(c);
            continue;
        }
        if (c >= 0x0410 && c <= 0x044F) {
            out[n++] = char(0xC0 + (c - 0x0410));
            continue;
        }
        char32_t cp = c;
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(p[i + 1]))
            cp = QChar::surrogateToUcs4(c, p[++i]);
        else if (QChar::isSurrogate(c))
            cp = 0xFFFD;
        const int b = byteOf(cp);
        if (b >= 0) {
            out[n++] = char(b);
            continue;
        }
        const QByteArray instead = fallback(cp);
        out.resize(n);
        out.append(instead);
        out.resize(out.size() + (size - i - 1));
        n = out.size() - (size - i - 1);
    }
    out.resize(n);
    return out;
}

} // namespace

QByteArray encode(QStringView text, const std::function<QByteArray(char32_t)>& fallback) {
    return encodeWith(text, fallback);
}

QByteArray encode(QStringView text) {
    return encodeWith(text, [](char32_t) { return QByteArray(1, '?'); });
}

bool isEncodable(QStringView text) {
    for (char32_t cp : text.toUcs4())
        if (byteOf(cp) < 0)
            return false;
    return true;
}

} // namespace win1251
