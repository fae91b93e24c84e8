#pragma once

#include <QDialog>

#include <filesystem>

namespace quembry {

// The keyword list builder "创建关键词列表文件": region words x trade words.
class TForm3 final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm3)

public:
    explicit TForm3(std::filesystem::path appDir, QWidget* parent = nullptr);

private:
    std::filesystem::path appDir_;
};

} // namespace quembry
