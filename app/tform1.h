#pragma once

#include "app/rowfilters.h"
#include "app/runpresenter.h"
#include "app/session.h"
#include "app/tray.h"
#include "files/journal.h"
#include "files/keywordimport.h"
#include "files/merge.h"
#include "search/pageprofile.h"
#include "settings/options.h"
#include "settings/settingsfile.h"

#include <QWidget>

#include <array>
#include <filesystem>
#include <memory>

class QCheckBox;
class QTimer;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QSpinBox;
class QToolButton;
class QTreeView;
class QWebEngineProfile;
class QWebEngineView;

namespace quembry {

class IntervalEdit;
class ResultListModel;
class TForm2;
class TForm3;
class Tdelform;

// The main window: tool buttons, settings row, result list, browser pane, status bar.
// Its handlers forward to the search run and the file commands.
class TForm1 final : public QWidget,
                     public RunWindow,
                     public SettingsPort,
                     public SettingsTarget,
                     public KeywordImportTarget,
                     public MergeProgress {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm1)

public:
    struct Options {
        std::optional<std::string> searchHost; // replaces every engine profile's own host
        bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    };

    TForm1(std::filesystem::path appDir, const Options& options, QWidget* parent = nullptr);
    ~TForm1() override;

    void setDialogs(TForm2* about, TForm3* builder, Tdelform* cleaner);

    const std::filesystem::path& AppDir() const { return appDir_; }
    SearchRun& run() { return session_->run(); }
    RunPresenter& presenter() { return *presenter_; }
    // quembry-options.ini as read at start or last saved by the 设置 dialog.
    const quembry::Options& options() const { return options_; }
    // Takes new options and writes them to quembry-options.ini; throws when it cannot be written.
    void setOptions(const quembry::Options& options);
    ResultListModel& results() { return *model_; }
    WebEngineBrowser& browser() { return session_->browser(); }
    QString statusText(StatusPanel panel) const;

    // RunWindow
    void setStatusText(StatusPanel panel, const std::string& text) override;
    void setSearchEnabled(bool enabled) override;
    void setStopEnabled(bool enabled) override;
    void setImportEnabled(bool enabled) override;
    void showInformation(const std::string& text) override;
    void showMessage(const std::string& text) override;
    void showError(const std::string& text) override;
    std::optional<std::string> inputQuery(const std::string& caption, const std::string& prompt,
                                          const std::string& value) override;
    void repaint() override;
    void pause(int milliseconds) override;
    void clearResults() override;
    void addResult(const ResultRow& row) override;
    void runStateChanged(bool running) override;
    void pageDone(const RunProgress& progress) override;

    // SettingsPort
    int intervalValue() override;
    void WriteSettingsFile(int32_t keywordIndex) override;

    // SettingsTarget
    void setKeywordFilePath(const std::string& ansiPath) override;
    void setKeywordIndex(int32_t index) override;
    void setDedupe(bool checked) override;
    void setInterval(int32_t seconds) override;
    void setEngine(const std::string& name) override;
    void setOnePerSite(bool checked) override;

    // KeywordImportTarget
    void showPath(const std::filesystem::path& path) override;
    void showLineCount(int count) override;
    void setKeywords(std::vector<std::string> lines) override;

    // MergeProgress
    void setBusy(bool busy) override;
    void setStatus(const std::string& text) override;

    void N2Click();            // 搜索: the chosen engine's profile, then Search
    void N3Click();            // 终止: stop the run
    void SpeedButton8Click();  // 进程: save the search position
    void Timer1Timer();        // the page timer's tick
    void SpeedButton4Click();  // import a keyword list
    void N5Click();            // save the result list
    void SpeedButton1Click();  // merge result files
    void SpeedButton10Click(); // exit
    void N15Click();           // About
    void N20Click();           // keyword list builder
    void CleanerClick();       // show the history and cache cleaner
    void SettingsClick();      // 设置: the options dialog, window-modal

    TrayIcon& tray() { return *tray_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void buildToolBar();
    // The proxies of the run about to start, with their passwords; throws what is wrong.
    std::vector<ProxyAddress> runProxies();
    void buildSettingsRow(QWidget* panel2);
    void buildStatusBar();
    void layOutSettingsRow();
    void offerUnsavedRows();
    void showTimeLeft();
    std::string chosenEngine() const;
    void setPanelText(StatusPanel panel, const QString& text);

    std::filesystem::path appDir_;
    QWebEngineProfile* profile_ = nullptr;
    std::unique_ptr<RunPresenter> presenter_; // what the run's events show
    std::unique_ptr<SearchSession> session_;  // the run, the browser, Timer1 and the browser's data
    std::unique_ptr<TrayIcon> tray_;
    ResultListModel* model_ = nullptr;

    QFrame* CoolBar1 = nullptr;
    QToolButton* SpeedButton4 = nullptr;  // 导入
    QToolButton* SpeedButton2 = nullptr;  // 搜索
    QToolButton* SpeedButton3 = nullptr;  // 终止
    QToolButton* SpeedButton5 = nullptr;  // 保存
    QToolButton* SpeedButton8 = nullptr;  // 进程: save the search position
    QToolButton* SpeedButton6 = nullptr;  // 创建
    QToolButton* SpeedButton1 = nullptr;  // 合并
    QToolButton* SpeedButton9 = nullptr;  // 关于
    QToolButton* SpeedButton10 = nullptr; // 退出
    QToolButton* SpeedButton11 = nullptr; // 清理: opens the history and cache cleaner
    IntervalEdit* SpinEdit1 = nullptr;    // poll interval in seconds
    QCheckBox* CheckBox1 = nullptr;       // 去重
    QLineEdit* Edit5 = nullptr;           // keyword file path
    QCheckBox* OnePerSiteBox = nullptr;   // 每个网站一条: a save keeps one row per web site
    QLabel* EngineLabel = nullptr;        // 搜索引擎：
    QComboBox* EngineBox = nullptr;       // the engine's page profile

    QToolButton* SettingsButton = nullptr; // 设置, after 清理: opens the options dialog

    QTreeView* ListView1 = nullptr;
    QWebEngineView* WebBrowser1 = nullptr;
    QFrame* StatusBar1 = nullptr;
    std::array<QLabel*, kStatusPanelCount> StatusPanels{};
    QTimer* timeLeftTicker_ = nullptr; // refreshes the time left once a second during a run

    TForm2* Form2 = nullptr;
    TForm3* Form3 = nullptr;
    Tdelform* delform = nullptr;
    QString lastImportName_;
    std::unique_ptr<ProfileSet> profiles_;
    std::unique_ptr<RunJournal> journal_; // the rows of the run, on disk until they are saved
    quembry::Options options_;
    std::optional<ExclusionFilter> exclusions_; // the rows runs leave out, read at 搜索
    std::optional<RelatedKeywordFile> related_; // where runs put the suggested searches
    std::optional<std::string> searchHost_;     // replaces every profile's host, in the 设置 dialog's test too
};

} // namespace quembry
