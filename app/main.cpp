#include "foundation/ui/FoundationUI.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Quorvantis %s\n", QV_VERSION_STRING);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvantis"));
    QApplication::setApplicationVersion(QStringLiteral(QV_VERSION_STRING));
    InstallFoundationUI();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quorvantis"));
    window.setCentralWidget(new QLabel(QStringLiteral("Quorvantis"), &window));
    window.resize(1024, 768);
    window.show();
    return app.exec();
}
