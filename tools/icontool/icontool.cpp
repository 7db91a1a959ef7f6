// Writes one image of the program's icon as a PNG for the desktop's icon
// theme, at build time:
//
//   icontool tagrove.ico SIZE OUT.png     the icon's own SIZE x SIZE image
//   icontool PICTURE.svg SIZE OUT.png     the scalable picture drawn at SIZE
//
// An icon file may hold several images of one size (tagrove.ico has a
// 256-colour and a true-colour 32 x 32); like QIcon, which the window's icon
// is, the last one of the size wins, so the theme shows what the program shows.
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>
#include <optional>

namespace {

std::optional<QImage> IconImage(const QString& path, int nSize, QString& error) {
    QImageReader reader(path);
    std::optional<QImage> found;
    do {
        QImage image = reader.read();
        if (image.isNull()) {
            error = reader.errorString();
            return std::nullopt;
        }
        if (image.width() == nSize && image.height() == nSize) {
            found = image;
        }
    } while (reader.jumpToNextImage());
    if (!found) {
        error = QStringLiteral("no %1 x %1 image in it").arg(nSize);
    }
    return found;
}

std::optional<QImage> DrawnImage(const QString& path, int nSize, QString& error) {
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        error = QStringLiteral("not a picture Qt can draw");
        return std::nullopt;
    }
    QImage image(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    const int nSize = argc == 4 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    if (nSize <= 0) {
        std::fputs("usage: icontool ICON.ico|PICTURE.svg SIZE OUT.png\n", stderr);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[3]);
    QString error;
    const std::optional<QImage> image = source.endsWith(QLatin1String(".svg"))
                                            ? DrawnImage(source, nSize, error)
                                            : IconImage(source, nSize, error);
    if (!image) {
        std::fprintf(stderr, "icontool: %s: %s\n", argv[1], qPrintable(error));
        return 1;
    }
    if (!image->save(target, "PNG")) {
        std::fprintf(stderr, "icontool: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
