#pragma once

#include <QDialog>

#include <filesystem>

class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace quembry {

// The keyword list builder "创建关键词列表文件": region words x trade words. The boxes keep
// their text from one opening to the next.
class TForm3 final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm3)

public:
    explicit TForm3(std::filesystem::path appDir, QWidget* parent = nullptr);

    // "创建": builds the list of the two word boxes into Memo3.
    void SpeedButton2Click();
    // "保存": writes Memo3 to a file chosen in SaveDialog1; throws the file's error.
    void SpeedButton1Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::filesystem::path appDir_;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPlainTextEdit* Memo1 = nullptr; // region words
    QPlainTextEdit* Memo2 = nullptr; // trade words
    QPlainTextEdit* Memo3 = nullptr; // the built keyword list
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
};

} // namespace quembry
