#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Windows-1251 is a byte format for us: documents and exchange texts are written in it,
// while the program keeps QString everywhere else.
namespace win1251 {

// The byte of a code point, or -1 when the code page has no such character.
int byteOf(char32_t codePoint);

// Every byte decodes; the one unassigned byte (0x98) becomes U+FFFD.
QString decode(QByteArrayView bytes);

// Characters outside the code page are written as '?'.
QByteArray encode(QStringView text);

// Characters outside the code page are written as whatever `fallback` returns for them.
QByteArray encode(QStringView text, const std::function<QByteArray(char32_t)>& fallback);

bool isEncodable(QStringView text);

} // namespace win1251
