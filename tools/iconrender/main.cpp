// Writes the program icon into a hicolor icon theme folder, DIR/NxN/apps/quembry.png for each
// size N, drawn by the same code as the window icon.
#include "ui/glyphs.h"

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: quembry-icon-render DIR SIZE...\n", stderr);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString dir = root + QStringLiteral("/%1x%1/apps").arg(size);
        const QString file = dir + QStringLiteral("/quembry.png");
        if (size < 1 || !QDir().mkpath(dir) || !quembry::programIconImage(size).save(file, "PNG")) {
            std::fprintf(stderr, "quembry-icon-render: cannot write %s\n", file.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
