// The render mode's own parts: the usage line with a "." in any locale, and the PNG files written
// whole through a temporary file renamed over the name, so a link planted at a name is replaced and
// its target stays as it was.

#include "app/shell/Snapshot.h"
#include "core/common/FileIO.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QImage>

#include <clocale>
#include <filesystem>
#include <string>

using namespace ambervale;
using namespace ambervale::app;
namespace fs = std::filesystem;

TEST(SnapshotWriting, TheUsageLineWritesAPointInAnyLocale) {
    struct Case {
        double seconds;
        std::size_t replies;
        const char* line;
    } cases[] = {{2.44, 960, "usage scan: 2.4 s, 960 replies"},
                 {0.0, 0, "usage scan: 0.0 s, 0 replies"},
                 {0.06, 1, "usage scan: 0.1 s, 1 replies"},
                 {12.96, 123456, "usage scan: 13.0 s, 123456 replies"}};
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale))
            continue; // not installed here
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.line);
            EXPECT_EQ(Snapshot::usageLine(c.seconds, c.replies), c.line);
        }
    }
    std::setlocale(LC_ALL, before.c_str());
}

TEST(SnapshotWriting, APngReplacesALinkAtItsNameAndLeavesTheTargetAlone) {
    ambervale::testing::TempHome home;
    const fs::path folder = home.path() / "shots";
    fs::create_directories(folder);
    const fs::path target = home.path() / "precious.txt";
    ASSERT_TRUE(writeFileAtomic(target, "keep me").ok());
    fs::create_symlink(target, folder / "menu.png");

    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(Snapshot::writePNG(image, folder / "menu.png"));
    EXPECT_FALSE(fs::is_symlink(folder / "menu.png"));
    EXPECT_EQ(QImage(QString::fromStdString((folder / "menu.png").string())).size(), QSize(4, 3));
    EXPECT_EQ(readFile(target).valueOr(""), "keep me");
    // Nothing else is left in the folder: the temporary file was renamed over the name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // No image or no folder: false, and nothing written.
    EXPECT_FALSE(Snapshot::writePNG(QImage(), folder / "empty.png"));
    EXPECT_FALSE(fs::exists(folder / "empty.png"));
    EXPECT_FALSE(Snapshot::writePNG(image, home.path() / "missing" / "menu.png"));
}
