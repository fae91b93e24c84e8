#pragma once

#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace quembry {

// The tray icon and its menu: minimising hides the main window into the tray, a left click on the
// icon brings it back. The enabled states of N17 (show) and N18 (hide) are the only record of
// whether the program is shown; exactly one of them is enabled. Without a system tray the program
// never hides: the icon stays away and N18 is not offered.
class TrayIcon final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)

public:
    // The window must outlive this object; production passes QSystemTrayIcon::isSystemTrayAvailable().
    TrayIcon(QWidget* window, bool trayAvailable, QObject* parent = nullptr);
    ~TrayIcon() override;

    // For the window's changeEvent once it is minimised: true when the program hides into the tray
    // (as soon as the minimise has finished), false when the window should stay minimised.
    bool handleMinimize();

    void N17Click(); // show the main window
    void N18Click(); // hide it into the tray
    void N23Click(); // exit: close the main window, which asks first

    QSystemTrayIcon* icon() const { return antTaskbarIcon1; }
    QMenu* menu() const { return PopupMenu1.get(); }
    QAction* showAction() const { return N17; }
    QAction* hideAction() const { return N18; }
    QAction* exitAction() const { return N23; }

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    QWidget* window_;
    bool trayAvailable_;
    std::unique_ptr<QMenu> PopupMenu1;          // the tray icon's menu
    QAction* N17 = nullptr;                     // 显示主程序(&S)
    QAction* N18 = nullptr;                     // 最小化显示(&M)
    QAction* N22 = nullptr;                     // separator
    QAction* N23 = nullptr;                     // 退 出(&Exit)
    QSystemTrayIcon* antTaskbarIcon1 = nullptr; // the icon in the notification area
};

} // namespace quembry
