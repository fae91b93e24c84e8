#pragma once

#include <QDialog>

class QToolButton;

namespace quembry {

class BrowserDataPort;

// The history and cache cleaner "清空IE历史数据": one button that empties the browser's history
// and cache. Without browser data a click finds no history and changes nothing.
class Tdelform final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tdelform)

public:
    explicit Tdelform(QWidget* parent = nullptr);
    // The browser data must outlive the dialog.
    explicit Tdelform(BrowserDataPort* data, QWidget* parent = nullptr);

    void setBrowserData(BrowserDataPort* data);

    // Click on SpeedButton4: the history, then the cache (clearHistoryAndCache); every error is dropped.
    void N3Click();

private:
    QToolButton* SpeedButton4 = nullptr; // the flat button 清理
    BrowserDataPort* data_ = nullptr;
};

} // namespace quembry
