#include "cleaner/tdelform.h"

namespace quembry {

Tdelform::Tdelform(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("delform"));
    setWindowTitle(QStringLiteral("清空IE历史数据"));
    resize(202, 111);
}

} // namespace quembry
