// The floor of the launcher benchmark: the least a Qt 6 program does to show
// a DICOM picture. It maps a window, then reads the file with DCMTK (its own
// window centre and width, 8 bits out) and paints the frame as one QImage.
// Given a folder, it is the floor of opening one: the window maps, and only
// then, in the viewer's start-up order, every header is read as the bare
// header loop reads them; the user-interface thread then writes the
// viewer's "browser filled" step with the viewer's own start-up trace.
//   bench_floor_viewer FILE|FOLDER
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "bench/HeaderLoop.h"
#include "platform/StartupTrace.h"

#include <dcmtk/dcmimgle/dcmimage.h>

#include <cstring>
#include <filesystem>
#include <thread>

namespace {

class Picture final : public QWidget
{
public:
    explicit Picture(QString file) : m_file(std::move(file)) { resize(1024, 768); }

    void Load()
    {
        DicomImage dicom(m_file.toLocal8Bit().constData());
        if (dicom.getStatus() != EIS_Normal || !dicom.isMonochrome())
            return;
        if (dicom.getWindowCount() > 0)
            dicom.setWindow(0);
        else
            dicom.setMinMaxWindow();
        const int width = int(dicom.getWidth());
        const int height = int(dicom.getHeight());
        const void* pixels = dicom.getOutputData(8);
        if (!pixels)
            return;
        QImage picture(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y)
            std::memcpy(picture.scanLine(y), static_cast<const uchar*>(pixels) + std::size_t(y) * width,
                        std::size_t(width));
        m_picture = std::move(picture);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (!m_picture.isNull())
            painter.drawImage(0, 0, m_picture);
    }

private:
    QString m_file;
    QImage m_picture;
};

int OpenFolder(const char* folder)
{
    QWidget window;
    window.resize(1024, 768);
    window.show();
    TraceStartupStep("window shown");
    bench::Headers headers;
    std::jthread reader([&] {
        headers = bench::ReadHeaders(bench::FilesOf(folder));
        QMetaObject::invokeMethod(
            &window, [] { TraceStartupStep("browser filled"); }, Qt::QueuedConnection);
    });
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    if (std::filesystem::is_directory(argv[1]))
        return OpenFolder(argv[1]);
    Picture window(QString::fromLocal8Bit(argv[1]));
    window.show();
    QTimer::singleShot(0, &window, [&window] { window.Load(); });
    return QApplication::exec();
}
