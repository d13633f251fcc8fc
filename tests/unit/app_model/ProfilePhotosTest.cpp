// Account photos: the centre square, the file names and the saved file.

#include "app/model/ProfilePhotos.h"

#include "support/TempHome.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::testing::TempHome;

namespace {

// Green in the middle, red bands of `band` pixels on the left and right.
QImage banded(int width, int height, int band) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::green);
    QPainter painter(&image);
    painter.fillRect(0, 0, band, height, Qt::red);
    painter.fillRect(width - band, 0, band, height, Qt::red);
    return image;
}

} // namespace

TEST(ProfilePhotos, CentreSquareStartsHalfTheSurplusIn) {
    struct Case {
        int w, h;
        QRect square;
    };
    const Case cases[] = {
        {400, 300, QRect(50, 0, 300, 300)},
        {301, 300, QRect(0, 0, 300, 300)}, // 1 / 2 rounds down to 0
        {300, 401, QRect(0, 50, 300, 300)},
        {100, 100, QRect(0, 0, 100, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(ProfilePhotos::centreSquare(c.w, c.h), c.square);
    }
}

TEST(ProfilePhotos, FileNamesKeepOnlySafeCharacters) {
    EXPECT_EQ(ProfilePhotos::fileName("(default)"), "_default_.png");
    EXPECT_EQ(ProfilePhotos::fileName("work_2-b"), "work_2-b.png");
    EXPECT_EQ(ProfilePhotos::fileName("../etc/x y"), "___etc_x_y.png");
    EXPECT_EQ(ProfilePhotos::fileName("caf\xC3\xA9"), "caf__.png"); // each byte of a non-ASCII letter
}

TEST(ProfilePhotos, SavedPhotoIsTheCentreSquareAt256AndLoadsBack) {
    TempHome home;
    EXPECT_TRUE(ProfilePhotos::load({"(default)", "work"}).empty());

    auto stored = ProfilePhotos::save(banded(400, 300, 50), "(default)");
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    EXPECT_EQ(stored->size(), QSize(256, 256));
    // The red bands lie outside the centre square: even the edge columns are green.
    for (int y : {0, 128, 255}) {
        for (int x : {0, 255}) {
            QColor pixel = stored->pixelColor(x, y);
            EXPECT_GT(pixel.green(), 200);
            EXPECT_LT(pixel.red(), 40);
        }
    }
    std::filesystem::path file = home.paths().supportDir() / "photos" / "_default_.png";
    ASSERT_TRUE(std::filesystem::exists(file));
    QImage onDisk(QString::fromStdString(file.string()));
    EXPECT_EQ(onDisk.size(), QSize(256, 256));
    EXPECT_TRUE(onDisk.hasAlphaChannel());

    // A 301 x 300 picture's square starts at x 0, so its one-pixel red band shows on the left edge.
    auto narrow = ProfilePhotos::save(banded(301, 300, 1), "work");
    ASSERT_TRUE(narrow.ok());
    EXPECT_GT(narrow->pixelColor(0, 128).red(), 100);
    EXPECT_LT(narrow->pixelColor(255, 128).red(), 40);

    auto small = ProfilePhotos::save(banded(100, 100, 0), "small");
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small->size(), QSize(256, 256)) << "scaled up";

    auto loaded = ProfilePhotos::load({"(default)", "missing", "work"});
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_TRUE(loaded.contains("(default)"));

    ASSERT_TRUE(ProfilePhotos::remove("work").ok());
    EXPECT_FALSE(ProfilePhotos::remove("work").ok()) << "a missing file is an error";
    EXPECT_EQ(ProfilePhotos::load({"work"}).size(), 0u);
}

TEST(ProfilePhotos, SomethingThatIsNotAnImageIsRefused) {
    TempHome home;
    auto result = ProfilePhotos::save(QImage(), "work");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "That file is not an image.");
    EXPECT_FALSE(std::filesystem::exists(home.paths().supportDir() / "photos" / "work.png"));
}
