#pragma once

#include <QDialog>

namespace quembry {

// The history and cache cleaner "清空IE历史数据".
class Tdelform final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tdelform)

public:
    explicit Tdelform(QWidget* parent = nullptr);
};

} // namespace quembry
