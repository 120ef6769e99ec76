#pragma once
// Conversions between UTF-16 and the byte encodings that outside data names by
// their Windows code-page numbers (DICOM character sets, ZIP entry names).
// Conversion is done by iconv; one converter per code page and thread is kept
// open, so repeated calls on worker threads stay cheap.
//
// Code page 0 stands for this program's "ANSI" code page, which is UTF-8.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <string_view>

namespace CodePage {
constexpr int Ansi = 0; // UTF-8 on this platform
constexpr int Utf8 = 65001;
constexpr int Ascii = 20127;
constexpr int Latin1 = 28591;
constexpr int ShiftJis = 932;
constexpr int Iso2022Jp = 50220;
constexpr int Iso2022JpKana = 50222;
constexpr int EucKr = 51949;
constexpr int EucCn = 51936;
constexpr int Gb18030 = 54936;
} // namespace CodePage

// The iconv name of a code page, or nullptr when the code page is not known.
const char* CodePageToIconvName(int codePage);
// True when bytes in this code page can be decoded here.
bool IsCodePageSupported(int codePage);

// Bytes in `codePage` to UTF-16. Every byte that cannot be decoded becomes one
// U+FFFD, each byte of a sequence cut off at the end as well; a byte-order mark
// is kept as U+FEFF. An unknown code page decodes as UTF-8. Never fails.
QString DecodeCodePage(const char* bytes, std::size_t count, int codePage);
inline QString DecodeCodePage(std::string_view bytes, int codePage)
{
    return DecodeCodePage(bytes.data(), bytes.size(), codePage);
}
inline QString DecodeCodePage(const QByteArray& bytes, int codePage)
{
    return DecodeCodePage(bytes.constData(), std::size_t(bytes.size()), codePage);
}

// UTF-16 to bytes in `codePage`. A character the code page cannot hold
// becomes '?'; unpaired surrogates become the encoding of U+FFFD (or '?').
// An unknown code page encodes as UTF-8. `lossy` (optional) tells whether any
// character had to be replaced.
QByteArray EncodeCodePage(QStringView text, int codePage, bool* lossy = nullptr);

// True when every character of `text` is representable in `codePage`.
bool CanEncodeInCodePage(QStringView text, int codePage);
