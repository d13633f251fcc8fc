/*
 * Turns a given picture into a small square PNG, keeps it on disk under a name derived from the
 * account id, and reads or deletes it by that same name. Saving, loading and removing share
 * directory() and fileName(), so a change to either leaves photos stored earlier out of reach.
 */
#include "app/model/ProfilePhotos.h"

#include "core/common/FileIO.h"
#include "core/common/Paths.h"

#include <QBuffer>
#include <QByteArray>
#include <QPainter>

#include <cerrno>
#include <system_error>

namespace ambervale::app {

std::filesystem::path ProfilePhotos::directory() {
    return paths().supportDir() / "photos";
}

// Works byte by byte: "(default)" becomes "_default_.png", and a character of two UTF-8 bytes
// becomes two underscores. Separators and dots are replaced too, so the name stays a single path
// component.
std::string ProfilePhotos::fileName(const std::string& accountID) {
    std::string name;
    name.reserve(accountID.size() + 4);
    for (unsigned char c : accountID) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        name += keep ? char(c) : '_';
    }
    return name + ".png";
}

// A 400 x 300 picture gives side 300 at (50, 0), cutting 50 pixels off the left and right.
QRect ProfilePhotos::centreSquare(int width, int height) {
    int s = std::min(width, height);
    return QRect((width - s) / 2, (height - s) / 2, s, s);
}

Result<QImage> ProfilePhotos::save(const QImage& image, const std::string& accountID) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return Error("That file is not an image.", notAnImageCode);

    QImage square = image.copy(centreSquare(image.width(), image.height()));
    if (square.isNull())
        square = image;

    QImage bitmap(side, side, QImage::Format_RGBA8888);
    if (bitmap.isNull())
        return Error("Could not convert the image.", cannotConvertCode);
    bitmap.fill(Qt::transparent);
    {
        // The painter's own scope ends the painting before the bitmap is encoded below.
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, side, side), square);
    }

    // Encoding goes to memory first, so a failed conversion leaves a photo stored earlier
    // untouched.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!bitmap.save(&buffer, "PNG") || png.isEmpty())
        return Error("Could not convert the image.", cannotConvertCode);

    if (auto made = createDirectories(directory()); !made.ok())
        return made.error();
    if (auto written =
            writeFileAtomic(directory() / fileName(accountID), std::string_view(png.constData(), png.size()));
        !written.ok())
        return written.error();

    QImage stored;
    if (stored.loadFromData(png, "PNG"))
        return stored;
    return image;
}

Result<void> ProfilePhotos::remove(const std::string& accountID) {
    std::filesystem::path file = directory() / fileName(accountID);
    std::error_code ec;
    // For a missing file remove() returns false without setting an error code, so ENOENT is filled
    // in.
    if (!std::filesystem::remove(file, ec))
        return systemError("Could not remove", file, ec ? ec.value() : ENOENT);
    return success();
}

std::map<std::string, QImage> ProfilePhotos::load(const std::vector<std::string>& accountIDs) {
    std::map<std::string, QImage> photos;
    for (const std::string& id : accountIDs) {
        auto data = readFile(directory() / fileName(id));
        if (!data.ok())
            continue;
        // Data that doesn't decode is skipped like a missing file, so one bad photo doesn't stop
        // the others.
        QImage image;
        if (image.loadFromData(reinterpret_cast<const uchar*>(data->data()), int(data->size())))
            photos.emplace(id, std::move(image));
    }
    return photos;
}

} // namespace ambervale::app
