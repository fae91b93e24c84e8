#include "files/tform3.h"

namespace quembry {

TForm3::TForm3(std::filesystem::path appDir, QWidget* parent) : QDialog(parent), appDir_(std::move(appDir))
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("创建关键词列表文件"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(318, 263);
}

} // namespace quembry
