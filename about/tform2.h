#pragma once

#include <QDialog>

namespace quembry {

// The About box "关于本软件".
class TForm2 final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm2)

public:
    explicit TForm2(QWidget* parent = nullptr);
};

} // namespace quembry
