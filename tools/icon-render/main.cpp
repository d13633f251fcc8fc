// Renders an SVG drawing into a square PNG of a given side, for the icon sizes the desktop asks for:
//   icon-render <in.svg> <side in pixels> <out.png>
// Runs at build time, without a display.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: icon-render <in.svg> <side> <out.png>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer svg{QString::fromLocal8Bit(argv[1])};
    const int side = std::atoi(argv[2]);
    if (!svg.isValid() || side <= 0 || side > 4096) {
        std::fprintf(stderr, "icon-render: %s is no drawing or %s no size\n", argv[1], argv[2]);
        return 1;
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, side, side));
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "icon-render: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
