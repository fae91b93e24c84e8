/*
 * Checks that decodeJpeg turns JPEG bytes into an opaque RGB32 image of the right size and
 * colours, or throws an Error carrying libjpeg's own text. Good and bad inputs are tables of
 * fixture files from QUEMBRY_ABOUT_DATA, and the two pictures of the About box are sampled at a
 * few points. Colours are compared with a tolerance, sizes and messages exactly.
 */
#include "about/jpegimage.h"
#include "about/tform2.h"
#include "core/errors.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace quembry;

namespace {

QByteArray fixture(const std::string& name)
{
    return QByteArray::fromStdString(test::readBytes(std::filesystem::path(QUEMBRY_ABOUT_DATA) / name));
}

struct Pixel {
    int x;
    int y;
    QColor colour;
};

// JPEG is lossy: a channel may be a few steps off.
void expectNear(const QImage& image, const Pixel& p, int tolerance)
{
    // Each channel is compared on its own: with a tolerance of 6, an expected 128 accepts 122 to
    // 134.
    const QColor got = image.pixelColor(p.x, p.y);
    EXPECT_LE(std::abs(got.red() - p.colour.red()), tolerance)
        << p.x << "," << p.y << " got " << got.name().toStdString();
    EXPECT_LE(std::abs(got.green() - p.colour.green()), tolerance)
        << p.x << "," << p.y << " got " << got.name().toStdString();
    EXPECT_LE(std::abs(got.blue() - p.colour.blue()), tolerance)
        << p.x << "," << p.y << " got " << got.name().toStdString();
}

bool allOpaque(const QImage& image)
{
    // Stops at the first pixel that is not fully opaque. An image without pixels also yields true,
    // so the callers assert the size first.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 255)
                return false;
    return true;
}

struct GoodCase {
    const char* name;
    const char* file;
    QSize size;
    std::vector<Pixel> pixels;
};

// gtest finds this by the argument's type and prints the short name instead of dumping the
// struct's contents.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class DecodeGood : public testing::TestWithParam<GoodCase> {};

TEST_P(DecodeGood, GivesTheSizeAndColours)
{
    const GoodCase& c = GetParam();
    const QImage image = decodeJpeg(fixture(c.file));
    // Must stop the test on a mismatch, because the sample points below would lie outside a
    // smaller image.
    ASSERT_EQ(image.size(), c.size);
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_TRUE(allOpaque(image));
    for (const Pixel& p : c.pixels)
        expectNear(image, p, 6);
}

// Two points for each quadrant, one inside and one in the image's corner: red, green, blue and
// white. Swapped channels, a flipped row order or a shifted image would each put a wrong colour at
// some of them.
const std::vector<Pixel> quadrantPixels = {
    {3, 3, QColor(255, 0, 0)},       {0, 0, QColor(255, 0, 0)},       {12, 3, QColor(0, 255, 0)},
    {15, 0, QColor(0, 255, 0)},      {3, 12, QColor(0, 0, 255)},      {0, 15, QColor(0, 0, 255)},
    {12, 12, QColor(255, 255, 255)}, {15, 15, QColor(255, 255, 255)},
};

// The baseline and progressive files must decode to the same picture. The grey file has to come
// out with equal red, green and blue.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeGood,
    testing::Values(
        GoodCase{"baseline", "quadrants.jpg", QSize(16, 16), quadrantPixels},
        GoodCase{"progressive", "quadrants-progressive.jpg", QSize(16, 16), quadrantPixels},
        GoodCase{"grey", "gray.jpg", QSize(8, 8), {{0, 0, QColor(128, 128, 128)}, {7, 7, QColor(128, 128, 128)}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    QByteArray data;
    std::string message;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class DecodeBad : public testing::TestWithParam<BadCase> {};

TEST_P(DecodeBad, ThrowsLibjpegsReason)
{
    try {
        decodeJpeg(GetParam().data);
        // FAIL returns from the test, so the second decode below is reached only after the
        // expected error.
        FAIL() << "decoded without an error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot decode JPEG image: " + GetParam().message);
    }
    // No state is left behind: the next picture decodes.
    EXPECT_EQ(decodeJpeg(fixture("quadrants.jpg")).size(), QSize(16, 16));
}

// libjpeg itself only warns about a premature end and fills in the rest, so decodeJpeg must turn
// that warning into an error for the two cut files. The fixtures here are read while gtest builds
// the table, before any test runs.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeBad,
    testing::Values(BadCase{"notJpeg", fixture("broken-notjpeg.jpg"), "Not a JPEG file: starts with 0x74 0x68"},
                    BadCase{"truncatedScan", fixture("broken-truncated.jpg"), "Premature end of JPEG file"},
                    BadCase{"headerOnly", fixture("quadrants.jpg").left(100), "Premature end of JPEG file"},
                    BadCase{"empty", QByteArray(), "Empty input file"},
                    BadCase{"cmykUnsupported", fixture("cmyk.jpg"), "Unsupported color conversion request"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AboutPictures, LogoIsA66By46Picture)
{
    const QImage logo = aboutLogo();
    ASSERT_EQ(logo.size(), QSize(66, 46));
    EXPECT_TRUE(allOpaque(logo));
    expectNear(logo, {0, 0, QColor(255, 255, 255)}, 8);   // outside the rounded frame
    expectNear(logo, {20, 28, QColor(60, 140, 230)}, 12); // the globe
    // The wide tolerance lets red range from 6 to 54 here, as JPEG smears colour along a thin
    // edge.
    expectNear(logo, {32, 1, QColor(30, 70, 150)}, 24);   // the frame's top edge
}

TEST(AboutPictures, CreditLineIsA188By18Picture)
{
    const QImage credit = aboutCreditLine();
    ASSERT_EQ(credit.size(), QSize(188, 18));
    EXPECT_TRUE(allOpaque(credit));
    // Both points lie one pixel in from opposite corners of the 188 x 18 picture.
    expectNear(credit, {1, 1, QColor(200, 222, 250)}, 10);    // the band's blue end
    expectNear(credit, {186, 16, QColor(255, 255, 255)}, 10); // and its white end
}

} // namespace
