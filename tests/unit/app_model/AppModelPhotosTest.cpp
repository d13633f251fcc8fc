// The model's photo operations: a stored photo joins the model, a file that is no image is named
// in the error, a removed one leaves.

#include "support/AppModelFixture.h"

#include "core/common/FileIO.h"

#include <QImage>

using namespace ambervale;
using namespace ambervale::app;
using Field = AppModel::Field;

namespace {

// Sets, fails to set, replaces and removes the default account's photo on one model. The steps
// build on each other: a refused file sets lastError() and leaves the stored photo, the next
// success clears the error, and announcements are counted over the whole run.
class AppModelPhotosTest : public fixtures::AppModelFixture {};

TEST_F(AppModelPhotosTest, SetFromImageOrFileAndRemove) {
    auto model = makeModel();
    const profiles::ClaudeProfile account = model->profiles().front();
    model->setLastError("earlier");
    changes.clear();

    // Neither side is 256, so the width read back shows that the picture was resized.
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::red);
    model->setPhoto(picture, account);
    ASSERT_TRUE(model->photo("(default)"));
    EXPECT_EQ(model->photo("(default)")->width(), 256) << "the stored square";
    EXPECT_FALSE(model->lastError());
    EXPECT_EQ(count(Field::photos), 1);

    const auto text = home.path() / "notes.txt";
    ASSERT_TRUE(writeFileAtomic(text, "not a picture").ok());
    model->setPhoto(text, account);
    EXPECT_EQ(model->lastError(), "notes.txt is not an image.");
    EXPECT_TRUE(model->photo("(default)")) << "the photo stays";

    const auto png = home.path() / "face.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(png.string())));
    model->setPhoto(png, account);
    EXPECT_FALSE(model->lastError());

    model->removePhoto(account);
    EXPECT_FALSE(model->photo("(default)"));
    // Two photos set and one removed make three; the refused text file announced nothing.
    EXPECT_EQ(count(Field::photos), 3);
}

} // namespace
