#pragma once

#include <QDialog>

class QToolButton;

namespace quembry {

class UrlCache;
class UrlHistoryFactory;

// The history and cache cleaner "清空IE历史数据": one button that empties the browser's URL
// history and URL cache. Without targets a click finds no history object and changes nothing.
class Tdelform final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tdelform)

public:
    explicit Tdelform(QWidget* parent = nullptr);
    // The targets must outlive the dialog.
    Tdelform(UrlHistoryFactory* history, UrlCache* cache, QWidget* parent = nullptr);

    void setTargets(UrlHistoryFactory* history, UrlCache* cache);

    // Click on SpeedButton4: ClearUrlHistory, then DeleteUrlCacheEntries; every error is dropped.
    void N3Click();

private:
    QToolButton* SpeedButton4 = nullptr; // the flat button 清理
    UrlHistoryFactory* history_ = nullptr;
    UrlCache* cache_ = nullptr;
};

} // namespace quembry
