/*
 * Checks that the installed icon files, the drawn program picture and the window icon show the
 * same pixels at the same size.
 */
#include "ui/glyphs.h"

#include <QImage>
#include <QPixmap>
#include <QString>

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

using namespace quembry;

namespace {

std::vector<int> installedSizes()
{
    std::vector<int> sizes;
    // The macro is a string of sizes separated by blanks; the loop stops at the first failed read.
    std::istringstream list(QUEMBRY_ICON_SIZES);
    for (int size = 0; list >> size;)
        sizes.push_back(size);
    return sizes;
}

// arg() replaces both %1, so 48 gives /48x48/apps/quembry.png.
QImage installedIcon(int size) { return QImage(QStringLiteral(QUEMBRY_ICON_DIR "/%1x%1/apps/quembry.png").arg(size)); }

class InstalledIcon : public testing::TestWithParam<int> {};

// The menu entry's icon files are the window's picture at every theme size.
TEST_P(InstalledIcon, IsTheProgramPictureAtItsSize)
{
    const int size = GetParam();
    const QImage file = installedIcon(size);
    ASSERT_FALSE(file.isNull()) << size;
    EXPECT_EQ(file.size(), QSize(size, size));
    EXPECT_TRUE(file.hasAlphaChannel());
    // QImage equality also compares the format, so both sides are converted to one.
    EXPECT_EQ(file.convertToFormat(QImage::Format_ARGB32),
              programIconImage(size).convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(file.pixelColor(0, 0).alpha(), 0); // transparent corner
    // Scales the point (10, 10) of a 32-pixel picture: size 16 gives 5, size 48 gives 15.
    EXPECT_EQ(file.pixelColor(size * 10 / 32, size * 10 / 32).alpha(), 255) << "the globe's body";
}

INSTANTIATE_TEST_SUITE_P(Sizes, InstalledIcon, testing::ValuesIn(installedSizes()),
                         [](const testing::TestParamInfo<int>& info) { return "px" + std::to_string(info.param); });

TEST(ProgramIcon, WindowSizesMatchTheInstalledFiles)
{
    const QIcon icon = programIcon();
    for (const int size : {16, 32, 48}) {
        EXPECT_EQ(icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32),
                  installedIcon(size).convertToFormat(QImage::Format_ARGB32))
            << size;
    }
}

} // namespace
