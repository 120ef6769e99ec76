#include "app/start/SimpleSplashWnd.h"

#include "foundation/ResourceText.h"
#include "platform/AppFolders.h"
#include "platform/Resources.h"
#include "resources/ResourceIds.h"

#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <future>

namespace {

constexpr int kSplashBitmap = 153;
constexpr int kTextInset = 16;
const QRgb kTextColour = 0xffffff;

QFont SplashFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    return font;
}

// Decoded once, on a thread of its own started once the application object
// exists: the window is sized from the picture's header and mapped while the
// picture is decoded, and its first paint waits for the picture.
std::shared_future<QImage>& PictureDecode()
{
    static std::shared_future<QImage> decode;
    return decode;
}

const QImage& SplashPicture()
{
    CSimpleSplashWnd::DecodePictureAhead();
    return PictureDecode().get();
}

} // namespace

void CSimpleSplashWnd::DecodePictureAhead()
{
    // Not before the application object: the image reader asks Qt's plugin
    // loader for the library paths that its construction sets up.
    if (!PictureDecode().valid())
        PictureDecode() = std::async(std::launch::async, [] {
                              return ResourceStore::Image(ImageKind::Bitmap, kSplashBitmap);
                          }).share();
}

QPoint CSimpleSplashWnd::Position(const QRect& workArea, const QSize& size)
{
    // Right and bottom as exclusive edges.
    const int right = workArea.x() + workArea.width();
    const int bottom = workArea.y() + workArea.height();
    return {(right - size.width() - workArea.x()) / 2, (bottom - size.height() - workArea.y()) / 2};
}

CSimpleSplashWnd::CSimpleSplashWnd()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_strStatus(LoadResString(IDS_SPLASH_INITIALIZING))
{
    setObjectName(QStringLiteral("QuorvantisViewsSplashWnd"));
    setWindowTitle(QStringLiteral("Quorvantis splash"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Only the program's own data folder: a picture in whatever folder the
    // program was started from is never read.
    const QString logo = QDir(AppFolders::ProgramDataFolder()).filePath(QStringLiteral("logo.bmp"));
    if (QFileInfo::exists(logo))
        m_logo.load(logo);
    DecodePictureAhead();
    m_size = ResourceStore::ImageSize(ImageKind::Bitmap, kSplashBitmap);
    if (m_size.isEmpty())
        return;
    setFixedSize(m_size);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    move(Position(work, m_size));
    show();
    // Set once the window is mapped: the cursor theme's files are read
    // and the animated cursor uploaded only after the map request has gone
    // to the display, not before it.
    setCursor(Qt::WaitCursor);
    raise();
}

CSimpleSplashWnd::~CSimpleSplashWnd() = default;

void CSimpleSplashWnd::SetStatusText(const QString& text)
{
    if (text == m_strStatus)
        return;
    m_strStatus = text;
    if (isVisible()) {
        ++m_repaints;
        repaint();
    }
}

void CSimpleSplashWnd::SetVersionText(const QString& text)
{
    m_strVersion = text;
    if (isVisible()) {
        ++m_repaints;
        repaint();
    }
}

void CSimpleSplashWnd::paintEvent(QPaintEvent*)
{
    if (m_bitmap.isNull())
        m_bitmap = SplashPicture();
    QPainter painter(this);
    painter.drawImage(0, 0, m_bitmap);
    painter.setFont(SplashFont());
    painter.setPen(QColor::fromRgb(kTextColour));
    const int w = width(), h = height();
    if (!m_strStatus.isEmpty()) {
        const QRect band(kTextInset, h - 54, w - 2 * kTextInset, 48);
        painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(m_strStatus, Qt::ElideRight, band.width()));
    }
    if (!m_logo.isNull())
        painter.drawImage(QRect(w / 3, h - 60, 200, 43), m_logo);
    if (!m_strVersion.isEmpty()) {
        const QRect band(kTextInset, h - 48, w - 2 * kTextInset, 48);
        painter.drawText(band, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(m_strVersion, Qt::ElideRight, band.width()));
    }
}

void CSimpleSplashWnd::closeEvent(QCloseEvent* event)
{
    // Only the start-up code ends it.
    event->ignore();
}
