/*
 * Writes one picture to an open device in the format chosen by id. WritePictureFile picks the
 * route: GIF goes through giflib, the enhanced metafile is built whole in memory and then written,
 * and the other formats go to Qt's image writer. Each route converts the picture to 24-bit pixels
 * first, which drops any alpha. On failure `error` gets a text, and where the device itself
 * reports a cause, that is preferred to the encoder's message.
 */
#include "export/PictureFiles.h"

#include "foundation/Units.h"

#include <QFileDevice>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int kDotsPerInch = 96;
// 96 / 0.0254 is 3779.5, rounded up.
constexpr std::int32_t kDotsPerMetre = 3780; // 96 dots per inch

// The text of a device's failure: the system's for a file, else Qt's.
QString DeviceError(const QIODevice& device)
{
    if (const auto* file = qobject_cast<const QFileDevice*>(&device))
        if (file->error() != QFileDevice::NoError)
            return file->errorString();
    return device.errorString();
}

// Called by giflib for each piece of output; UserData is the device given to EGifOpen. A return
// other than `length`, such as -1 from a failed write, makes giflib report a write error.
int WriteToDevice(GifFileType* gif, const GifByteType* bytes, int length)
{
    auto* device = static_cast<QIODevice*>(gif->UserData);
    return int(device->write(reinterpret_cast<const char*>(bytes), length));
}

// Expects three bytes per pixel. The row pointer is fetched anew for each line because scan lines
// may end in padding.
bool IsGrey(const QImage& rgb)
{
    for (int y = 0; y < rgb.height(); ++y) {
        const std::uint8_t* row = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width(); ++x, row += 3)
            if (row[0] != row[1] || row[1] != row[2])
                return false;
    }
    return true;
}

// Little-endian fields of metafile records.
class Record
{
public:
    // Fields are appended with no offsets, so the order of the calls is the layout of the record.
    void Put32(std::uint32_t value)
    {
        char bytes[4];
        qToLittleEndian(value, bytes);
        data.append(bytes, 4);
    }
    void Put16(std::uint16_t value)
    {
        char bytes[2];
        qToLittleEndian(value, bytes);
        data.append(bytes, 2);
    }
    void PutRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
    {
        for (std::int32_t value : {left, top, right, bottom})
            Put32(std::uint32_t(value));
    }
    QByteArray data;
};

} // namespace

bool WriteGif(QIODevice& device, const QImage& picture, QString& error)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const int width = rgb.width();
    const int height = rgb.height();
    // GIF stores its sizes in 16 bits, so 65,535 is the largest side.
    if (rgb.isNull() || width > 0xFFFF || height > 0xFFFF) {
        error = QString::fromLocal8Bit(GifErrorString(E_GIF_ERR_DATA_TOO_BIG));
        return false;
    }
    const std::size_t count = std::size_t(width) * std::size_t(height);
    std::vector<GifByteType> indices(count);
    std::vector<GifColorType> colours(256);
    int colourCount = 256;
    // Grey pictures skip the quantiser: 256 entries hold every grey level, so each pixel's value
    // is its own index and no shade is lost.
    if (IsGrey(rgb)) {
        for (int i = 0; i < 256; ++i)
            colours[i] = GifColorType{GifByteType(i), GifByteType(i), GifByteType(i)};
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = rgb.constScanLine(y);
            for (int x = 0; x < width; ++x)
                indices[std::size_t(y) * width + x] = row[3 * x];
        }
    } else {
        // The quantiser takes the three colours as separate planes, so the interleaved rows are
        // split first.
        std::vector<GifByteType> red(count), green(count), blue(count);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = rgb.constScanLine(y);
            for (int x = 0; x < width; ++x) {
                const std::size_t i = std::size_t(y) * width + x;
                red[i] = row[3 * x];
                green[i] = row[3 * x + 1];
                blue[i] = row[3 * x + 2];
            }
        }
        // `colourCount` may come back below 256. The map below is still built from all 256
        // entries, and the indices refer only to those the quantiser filled.
        if (GifQuantizeBuffer(unsigned(width), unsigned(height), &colourCount, red.data(), green.data(), blue.data(),
                              indices.data(), colours.data()) != GIF_OK) {
            error = QString::fromLocal8Bit(GifErrorString(E_GIF_ERR_NOT_ENOUGH_MEM));
            return false;
        }
    }

    int code = 0;
    GifFileType* gif = EGifOpen(&device, WriteToDevice, &code);
    if (!gif) {
        error = QString::fromLocal8Bit(GifErrorString(code));
        return false;
    }
    // The colour map takes a power of two entries.
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    // The map is the global one and the image names none of its own, so its indices refer to the
    // global map. The && chain also covers a map that could not be allocated.
    bool written = map && EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK &&
                   EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    for (int y = 0; written && y < height; ++y)
        written = EGifPutLine(gif, indices.data() + std::size_t(y) * width, width) == GIF_OK;
    // Read before closing, which frees `gif`.
    code = gif->Error;
    GifFreeMapObject(map);
    int closeCode = 0;
    // Closing writes the trailer and can fail too. The call stands first in the condition so that
    // it also runs after an earlier failure, whose code is then kept.
    if (EGifCloseFile(gif, &closeCode) != GIF_OK && written) {
        written = false;
        code = closeCode;
    }
    if (!written) {
        // "Unknown error" is what Qt answers when the device has no error set, so giflib's text is
        // used instead.
        const QString deviceText = DeviceError(device);
        error = deviceText.isEmpty() || deviceText == QStringLiteral("Unknown error")
                    ? QString::fromLocal8Bit(GifErrorString(code))
                    : deviceText;
    }
    return written;
}

// Builds three records: header, one bitmap and end. Empty means a null picture or one too large,
// and WritePictureFile turns that into an error.
QByteArray EnhancedMetafile(const QImage& picture)
{
    // BGR888 has the byte order of 24-bit bitmap rows, so whole rows can be copied as they are.
    const QImage rgb = picture.convertToFormat(QImage::Format_BGR888);
    if (rgb.isNull())
        return {};
    const std::int32_t width = rgb.width();
    const std::int32_t height = rgb.height();
    // Bitmap rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored in
    // 16.
    const std::uint64_t rowBytes = (std::uint64_t(width) * 3 + 3) / 4 * 4;
    const std::uint64_t bitsBytes = rowBytes * std::uint64_t(height);
    constexpr std::uint32_t kHeaderSize = 108;
    constexpr std::uint32_t kBitmapRecordFixed = 80;
    constexpr std::uint32_t kBitmapInfoSize = 40;
    constexpr std::uint32_t kEndSize = 20;
    const std::uint64_t bitmapRecordSize = kBitmapRecordFixed + kBitmapInfoSize + bitsBytes;
    const std::uint64_t total = kHeaderSize + bitmapRecordSize + kEndSize;
    // Sizes are summed in 64 bits and checked here, before they are narrowed to the 32-bit fields
    // and before the rows are allocated.
    if (total > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        return {};

    // The reference device is the picture itself at 96 dots per inch. The
    // bounds end one past the last pixel: metafile readers take right - left
    // as the width.
    auto hundredthsOfMm = [](std::int32_t pixels) { return std::int32_t(std::int64_t(pixels) * 2540 / kDotsPerInch); };
    // 960 pixels give 254,000 micrometres, or 25,400 hundredths of a millimetre above. The product
    // is taken in 64 bits because 32 would overflow beyond 84,546 pixels.
    auto micrometres = [](std::int32_t pixels) { return std::uint32_t(std::int64_t(pixels) * 25400 / kDotsPerInch); };

    // The fields must add up to kHeaderSize; adding or dropping one shifts all that follow and
    // makes the stated sizes wrong.
    Record header;
    header.Put32(1); // EMR_HEADER
    header.Put32(kHeaderSize);
    header.PutRect(0, 0, width, height);                                 // bounds, pixels
    header.PutRect(0, 0, hundredthsOfMm(width), hundredthsOfMm(height)); // frame, 0.01 mm
    header.Put32(0x464D4520);                                            // " EMF"
    header.Put32(0x00010000);                                            // version
    header.Put32(std::uint32_t(total));                                  // bytes
    // Must match the records joined at the end of this function.
    header.Put32(3);                                                     // records
    header.Put16(1);                                                     // handles (the reserved 0)
    header.Put16(0);                                                     // reserved
    header.Put32(0);                                                     // description length
    header.Put32(0);                                                     // description offset
    header.Put32(0);                                                     // palette entries
    header.Put32(std::uint32_t(width));                                  // device, pixels
    header.Put32(std::uint32_t(height));
    // 3 pixels are 793 micrometres, which would round down to 0 millimetres; the minimum of 1
    // keeps the device from having no size.
    header.Put32(std::max<std::uint32_t>(micrometres(width) / 1000, 1)); // device, millimetres
    header.Put32(std::max<std::uint32_t>(micrometres(height) / 1000, 1));
    header.Put32(0);                  // pixel format size
    header.Put32(0);                  // pixel format offset
    header.Put32(0);                  // no OpenGL
    header.Put32(micrometres(width)); // device, micrometres
    header.Put32(micrometres(height));

    // The fields before the bitmap header fill kBitmapRecordFixed bytes and that header
    // kBitmapInfoSize, so the rows start at byte 120 as stated in the record.
    Record bitmap;
    bitmap.Put32(81); // EMR_STRETCHDIBITS
    bitmap.Put32(std::uint32_t(bitmapRecordSize));
    // Unlike the header's bounds, these include the last pixel, hence the minus one.
    bitmap.PutRect(0, 0, width - 1, height - 1);
    for (std::int32_t value : {0, 0, 0, 0, width, height}) // destination, source origin and size
        bitmap.Put32(std::uint32_t(value));
    bitmap.Put32(kBitmapRecordFixed);                   // bitmap header offset
    bitmap.Put32(kBitmapInfoSize);                      // bitmap header size
    bitmap.Put32(kBitmapRecordFixed + kBitmapInfoSize); // rows offset
    bitmap.Put32(std::uint32_t(bitsBytes));             // rows size
    bitmap.Put32(0);                                    // DIB_RGB_COLORS
    bitmap.Put32(0x00CC0020);                           // SRCCOPY
    bitmap.Put32(std::uint32_t(width));                 // destination size
    bitmap.Put32(std::uint32_t(height));
    bitmap.Put32(kBitmapInfoSize); // BITMAPINFOHEADER
    bitmap.Put32(std::uint32_t(width));
    bitmap.Put32(std::uint32_t(height)); // positive: bottom row first
    bitmap.Put16(1);                     // planes
    bitmap.Put16(24);                    // bits per pixel
    bitmap.Put32(0);                     // BI_RGB
    bitmap.Put32(std::uint32_t(bitsBytes));
    bitmap.Put32(std::uint32_t(kDotsPerMetre));
    bitmap.Put32(std::uint32_t(kDotsPerMetre));
    bitmap.Put32(0);
    bitmap.Put32(0);
    QByteArray& bytes = bitmap.data;
    const qsizetype rowsAt = bytes.size();
    bytes.resize(rowsAt + qsizetype(bitsBytes));
    // Taken after the resize, which may move the buffer.
    char* rows = bytes.data() + rowsAt;
    // Clears the padding at the row ends, which the copy below does not touch.
    std::memset(rows, 0, std::size_t(bitsBytes));
    // Turns the picture over: with a height of 3, row 0 lands at offset 2 x rowBytes and row 2 at
    // the start.
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(rows + std::size_t(rowBytes) * std::size_t(height - 1 - y), rgb.constScanLine(y),
                    std::size_t(width) * 3);

    Record end;
    end.Put32(14); // EMR_EOF
    end.Put32(kEndSize);
    end.Put32(0);  // palette entries
    end.Put32(16); // palette offset
    // The end record closes with its own size repeated.
    end.Put32(kEndSize);
    return header.data + bytes + end.data;
}

bool WritePictureFile(QIODevice& device, const QImage& picture, int format, int jpegQuality, QString& error)
{
    if (picture.isNull()) {
        error = QString::fromLocal8Bit(std::strerror(EINVAL));
        return false;
    }
    // GIF and the metafile are handled before the table lookup, as Qt's image writer does not
    // produce them.
    if (format == 2)
        return WriteGif(device, picture, error);
    if (format == 6) {
        const QByteArray metafile = EnhancedMetafile(picture);
        if (metafile.isEmpty()) {
            error = QString::fromLocal8Bit(std::strerror(EFBIG));
            return false;
        }
        // A short write counts as a failure, not only -1.
        if (device.write(metafile) != metafile.size()) {
            error = DeviceError(device);
            return false;
        }
        return true;
    }
    const char* mimeType = nullptr;
    for (const ImageFormatInfo& info : ImageFormatTable)
        if (info.id == format)
            mimeType = info.mimeType;
    // An id that is not in the table and a format for which Qt has no writer both give an empty
    // list and fail the same way.
    const QList<QByteArray> writers = mimeType ? QImageWriter::imageFormatsForMimeType(mimeType) : QList<QByteArray>();
    if (writers.isEmpty()) {
        error = QImageWriter(&device, QByteArray()).errorString();
        return false;
    }
    QImageWriter writer(&device, writers.front());
    // Only format 3 takes the caller's quality; the others keep Qt's default.
    if (format == 3)
        writer.setQuality(jpegQuality);
    // Rows go to the file as drawn: 24-bit RGB (the export draws no alpha).
    if (writer.write(picture.convertToFormat(QImage::Format_RGB888)))
        return true;
    const QString deviceText = DeviceError(device);
    error = deviceText.isEmpty() || deviceText == QStringLiteral("Unknown error") ? writer.errorString() : deviceText;
    return false;
}
