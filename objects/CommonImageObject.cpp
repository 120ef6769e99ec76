#include "objects/CommonImageObject.h"

#include "objects/ImageEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QTransform>

#include <cmath>
#include <thread>
#include <vector>

#if QV_HAVE_EMF2SVG
#include <emf2svg.h>
#endif

namespace
{
#if QV_HAVE_EMF2SVG
QImage readEmf(const QString& path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  const QByteArray bytes = file.readAll();
  generatorOptions options{};
  options.nameSpace = nullptr;
  options.verbose = false;
  options.emfplus = true;
  options.svgDelimiter = true;
  options.imgHeight = 0;
  options.imgWidth = 0;
  char* svg = nullptr;
  size_t svgLength = 0;
  if (!emf2svg(const_cast<char*>(bytes.constData()), static_cast<size_t>(bytes.size()), &svg, &svgLength, &options) ||
      svg == nullptr)
  {
    free(svg);
    return {};
  }
  QSvgRenderer renderer(QByteArray(svg, static_cast<qsizetype>(svgLength)));
  free(svg);
  if (!renderer.isValid())
    return {};
  QSize size = renderer.defaultSize();
  if (size.isEmpty() || size.width() > 16384 || size.height() > 16384)
    return {};
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}
#endif
} // namespace

QImage ReadPictureFile(const QString& path)
{
#if QV_HAVE_EMF2SVG
  if (QFileInfo(path).suffix().compare(QStringLiteral("emf"), Qt::CaseInsensitive) == 0)
    return readEmf(path);
#endif
  QImageReader reader(path);
  reader.setAutoTransform(false);
  // First page or frame only.
  return reader.read();
}

CCommonImageObject::CCommonImageObject(const QString& path) : CCollectionObject(CollectionTypeCommonImage)
{
  SetPath(path);
  window = WindowLevel{128, 256};
  defaultWindow = WindowLevel{128, 256};
}

CCommonImageObject::~CCommonImageObject() = default;

bool CCommonImageObject::ContainsText(QStringView text) const
{
  return FieldContains(GetFileName(), text);
}

bool CCommonImageObject::Open(bool progressive, bool showJob)
{
  // A loaded picture is already open; only a missing or failed one is read.
  if (IsLoaded())
    return true;
  return Load(path, progressive, showJob);
}

bool CCommonImageObject::Load(QStringView filePath, bool, bool)
{
  SetPath(filePath);
  picture = ReadPictureFile(path);
  if (picture.isNull())
    return false;
  rect = BaseRect{0.0f, 0.0f, static_cast<float>(picture.width()), static_cast<float>(picture.height())};
  return true;
}

bool CCommonImageObject::Unload()
{
  picture = QImage();
  return IsLoaded();
}

bool CCommonImageObject::IsLoaded() const
{
  return !picture.isNull();
}

std::uint32_t CCommonImageObject::GetWidth() const
{
  return picture.isNull() ? 0 : static_cast<std::uint32_t>(picture.width());
}

std::uint32_t CCommonImageObject::GetHeight() const
{
  return picture.isNull() ? 0 : static_cast<std::uint32_t>(picture.height());
}

bool CCommonImageObject::Flip(bool horizontal)
{
  if (!IsLoaded())
    return false;
  CImageObject::Flip(horizontal);
  picture = picture.mirrored(horizontal, !horizontal);
  return !picture.isNull();
}

bool CCommonImageObject::Rotate(bool left)
{
  if (!IsLoaded())
    return false;
  CImageObject::Rotate(left);
  QImage turned = picture.transformed(QTransform().rotate(left ? -90.0 : 90.0));
  if (turned.isNull())
    return false;
  picture = std::move(turned);
  rect = BaseRect{0.0f, 0.0f, static_cast<float>(picture.width()), static_cast<float>(picture.height())};
  return true;
}

bool CCommonImageObject::ResetTransform()
{
  Load(path, false, false);
  CImageObject::ResetTransform();
  return true;
}

void CCommonImageObject::SetCalibration(float spacingX, float spacingY)
{
  pixelSpacing = {spacingX, spacingY};
  if (GetImageEnvironment().storeCalibration)
    GetImageEnvironment().storeCalibration(spacingX, spacingY);
  UpdateAnnotations();
}

void CCommonImageObject::ClearCalibration()
{
  SetCalibration(1.0f, 1.0f);
}

std::int32_t CCommonImageObject::GetCalibrationSource() const
{
  // NaN compares unequal, so it counts as calibrated.
  return pixelSpacing.first != 1.0f || pixelSpacing.second != 1.0f ? 1 : 0;
}

bool CCommonImageObject::GetPixelValue(std::uint32_t, std::int32_t x, std::int32_t y, std::int32_t& samples,
                                       std::int32_t& value1, std::int32_t& value2, std::int32_t& value3)
{
  if (picture.isNull() || x < 0 || y < 0 || x >= picture.width() || y >= picture.height())
    return false;
  const QRgb colour = picture.pixel(x, y);
  samples = 3;
  value1 = qRed(colour);
  value2 = qGreen(colour);
  value3 = qBlue(colour);
  return true;
}

void CCommonImageObject::SetFullDynamicWindowLevel(bool)
{
  SetWindow(128, 256, true);
  windowMode = WindowModeFullDynamic;
}

QImage CCommonImageObject::RenderWindowed() const
{
  if (picture.isNull())
    return {};
  QImage clone = picture.convertToFormat(QImage::Format_RGB888);
  if (clone.isNull())
    return {};
  std::uint8_t table[256];
  MakeWindowLevelTable8(window.center.value_or(0), window.width.value_or(0), table);
  const int height = clone.height();
  const qsizetype rowBytes = qsizetype(clone.width()) * 3;
  auto windowRows = [&](int first, int last) {
    for (int row = first; row < last; ++row)
    {
      std::uint8_t* line = clone.scanLine(row);
      for (qsizetype i = 0; i < rowBytes; ++i)
        line[i] = table[line[i]];
    }
  };
  // Rows are independent; large pictures are windowed on several threads.
  const unsigned threads = height < 256 ? 1u : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  if (threads == 1)
    windowRows(0, height);
  else
  {
    std::vector<std::jthread> workers;
    const int step = (height + static_cast<int>(threads) - 1) / static_cast<int>(threads);
    (void)clone.bits(); // detach once, before the threads write
    for (int first = 0; first < height; first += step)
      workers.emplace_back(windowRows, first, std::min(height, first + step));
  }
  return clone;
}
