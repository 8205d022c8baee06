// th5061e-iconrender OUTDIR: writes the window's icon as the hicolor theme's
// PNGs, OUTDIR/<n>x<n>/apps/th5061e.png, so the desktop entry shows exactly
// what the window's title bar shows. Exit code 1 when a file cannot be written.
#include "app/lamppictures.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

// The drawn size that fits the square best: the same size, else the largest
// that fits, centred on a transparent ground and never scaled, so every
// pixel is one the window draws.
QImage squareImage(const QIcon &icon, int side)
{
    QSize best;
    for (const QSize &size : icon.availableSizes()) {
        if (size.width() <= side && size.height() <= side &&
            size.width() * size.height() > best.width() * best.height())
            best = size;
    }
    if (best.isEmpty())
        return {};
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.drawPixmap((side - best.width()) / 2, (side - best.height()) / 2, icon.pixmap(best));
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fputs("usage: th5061e-iconrender OUTDIR\n", stderr);
        return 2;
    }
    const QIcon icon = windowIcon();
    for (const int side : {16, 24, 32, 48, 256}) {
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(args[1]).arg(side);
        const QString file = dir + QStringLiteral("/th5061e.png");
        const QImage image = squareImage(icon, side);
        if (image.isNull() || !QDir().mkpath(dir) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "th5061e-iconrender: cannot write %s\n",
                         qPrintable(QDir::toNativeSeparators(file)));
            return 1;
        }
    }
    return 0;
}
