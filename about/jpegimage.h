#pragma once

#include <QByteArray>
#include <QImage>

namespace quembry {

// Decodes baseline or progressive JPEG data with libjpeg into an RGB32 image. Corrupt or
// unsupported data throws Error("Cannot decode JPEG image: <libjpeg's reason>"); even a
// recoverable corruption warning counts, so a damaged picture is never shown half grey.
QImage decodeJpeg(const QByteArray& data);

} // namespace quembry
