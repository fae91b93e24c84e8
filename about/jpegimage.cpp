#include "about/jpegimage.h"

#include "core/errors.h"

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace quembry {
namespace {

// Everything libjpeg touches lives here, outside the frame that calls setjmp, so no local
// of that frame changes between setjmp and a longjmp back to it.
struct Decoder {
    jpeg_error_mgr errors{}; // first member: libjpeg hands it back as cinfo->err
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    jpeg_decompress_struct info{};
    bool created = false;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto* decoder = reinterpret_cast<Decoder*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, decoder->message);
    std::longjmp(decoder->jump, 1);
}

// libjpeg would print warnings and carry on with grey blocks; a corrupt picture fails instead.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        errorExit(cinfo);
}

// Holds no object with a destructor while libjpeg runs, so a longjmp skips none.
bool decompress(Decoder* decoder, const QByteArray* data, QImage* image)
{
    if (setjmp(decoder->jump))
        return false;
    jpeg_create_decompress(&decoder->info);
    decoder->created = true;
    jpeg_mem_src(&decoder->info, reinterpret_cast<const unsigned char*>(data->constData()),
                 static_cast<unsigned long>(data->size()));
    jpeg_read_header(&decoder->info, TRUE);
    // RGB32 pixels are 0xFFRRGGBB words; the A variants fill the top byte with 0xFF.
    decoder->info.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
    jpeg_start_decompress(&decoder->info);
    *image = QImage(static_cast<int>(decoder->info.output_width), static_cast<int>(decoder->info.output_height),
                    QImage::Format_RGB32);
    if (image->isNull()) {
        std::snprintf(decoder->message, sizeof decoder->message, "image of %ux%u pixels is too large",
                      decoder->info.output_width, decoder->info.output_height);
        return false;
    }
    while (decoder->info.output_scanline < decoder->info.output_height) {
        JSAMPROW row = image->scanLine(static_cast<int>(decoder->info.output_scanline));
        jpeg_read_scanlines(&decoder->info, &row, 1);
    }
    jpeg_finish_decompress(&decoder->info);
    return true;
}

} // namespace

QImage decodeJpeg(const QByteArray& data)
{
    Decoder decoder;
    decoder.info.err = jpeg_std_error(&decoder.errors);
    decoder.errors.error_exit = errorExit;
    decoder.errors.emit_message = emitMessage;
    QImage image;
    const bool ok = decompress(&decoder, &data, &image);
    if (decoder.created)
        jpeg_destroy_decompress(&decoder.info);
    if (!ok)
        throw Error(std::string("Cannot decode JPEG image: ") + decoder.message);
    return image;
}

} // namespace quembry
