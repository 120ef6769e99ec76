#pragma once
// Exported pictures on disk: BMP, JPEG, PNG and TIFF through Qt's image
// writers (chosen by the format table's MIME type), GIF through giflib, and
// a small enhanced metafile of our own that holds the drawn picture as one
// stretched bitmap.
#include <QByteArray>
#include <QString>

class QIODevice;
class QImage;

// Writes `picture` in picture format `format` (1 BMP, 2 GIF, 3 JPEG, 4 PNG,
// 5 TIFF, 6 enhanced metafile) to `device`, which is open for writing.
// `jpegQuality` 0..100 is used for JPEG only. On failure `error` holds the
// system's or the encoder's text.
bool WritePictureFile(QIODevice& device, const QImage& picture, int format, int jpegQuality, QString& error);

// GIF of the picture: grey pictures with a 256-level grey palette, colour
// ones quantised to 256 colours.
bool WriteGif(QIODevice& device, const QImage& picture, QString& error);

// The bytes of an enhanced metafile that draws the picture once, 1:1 at
// 96 dots per inch: header, one stretched-bitmap record (24-bit rows),
// end-of-file record. Empty for a null or too large picture.
QByteArray EnhancedMetafile(const QImage& picture);
