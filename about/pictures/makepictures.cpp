// Draws the About box's logo (66 x 46) and credit line (188 x 18) and writes them as baseline
// JPEG files logo.jpg and credit.jpg into the directory given as the only argument.

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace {

// Encodes row by row. Returns false when the file cannot be opened or closed; an error inside
// libjpeg ends the process instead.
bool writeJpeg(const QImage& source, const std::string& path)
{
    // RGB888 keeps bytes in R, G, B order on every machine, as JCS_RGB with three components
    // expects; a 32-bit pixel has a fourth byte and a machine-dependent order.
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors); // the default handler prints and exits: fine for a tool
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(image.width());
    info.image_height = static_cast<JDIMENSION>(image.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set before, and they overwrite quality and
    // sampling, so those are set after.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    // Full-resolution colour keeps the thin blue strokes of small text clean.
    info.comp_info[0].h_samp_factor = 1;
    info.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // jpeg_write_scanlines() advances next_scanline, which ends the loop. Rows are fetched one
        // by one because QImage pads them to 4 bytes: 66 pixels need 198 bytes but occupy 200.
        auto* row = const_cast<JSAMPLE*>(image.constScanLine(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Closing writes out what is still buffered, so a full disk may show up only here.
    return std::fclose(out) == 0;
}

QImage logo()
{
    QImage image(66, 46, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient sky(0, 0, 0, 46);
    sky.setColorAt(0, QColor(225, 238, 255));
    sky.setColorAt(1, QColor(255, 255, 255));
    p.setPen(QPen(QColor(30, 70, 150), 2));
    p.setBrush(sky);
    // The pen is 2 wide and centred on the outline, so the inset of 1 puts its outer edge exactly
    // on the image border.
    p.drawRoundedRect(QRectF(1, 1, 64, 44), 6, 6);

    // A globe under a magnifier: the harvester reads the web through a search engine.
    p.setPen(QPen(QColor(20, 60, 130), 1.6));
    p.setBrush(QColor(60, 140, 230));
    p.drawEllipse(QRectF(6, 6, 28, 28));
    p.setPen(QPen(QColor(205, 230, 255), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(6, 20), QPointF(34, 20));
    // Same centre as the globe, (20, 20), at half its width, so the outline reads as two
    // meridians.
    p.drawEllipse(QRectF(13, 6, 14, 28));
    p.setPen(QPen(QColor(240, 150, 20), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(31, 31), QPointF(39, 39));

    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(24);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(20, 50, 120));
    p.drawText(QRectF(36, 4, 28, 30), Qt::AlignCenter, QStringLiteral("Q"));
    return image;
}

QImage creditLine()
{
    QImage image(188, 18, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient band(0, 0, 188, 0);
    band.setColorAt(0, QColor(200, 222, 250));
    band.setColorAt(1, QColor(255, 255, 255));
    // Covers every pixel, which a new QImage leaves uninitialized; logo() fills with white for the
    // same reason.
    p.fillRect(image.rect(), band);
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(QColor(20, 50, 120));
    p.drawText(QRectF(0, 0, 188, 18), Qt::AlignCenter, QStringLiteral("Quembry · 示例软件工作室 出品"));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    // Must precede QGuiApplication, which chooses its platform plugin when constructed; offscreen
    // needs no display. The application must in turn exist before any text is drawn.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The first failure stops the chain, so the credit line is not drawn when the logo cannot be
    // written.
    if (!writeJpeg(logo(), dir + "/logo.jpg") || !writeJpeg(creditLine(), dir + "/credit.jpg")) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
