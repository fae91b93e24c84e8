#include "app/tray.h"

#include "ui/boxes.h"
#include "ui/glyphs.h"
#include "ui/guard.h"

#include <QMenu>
#include <QWidget>

namespace quembry {

TrayIcon::TrayIcon(QWidget* window, bool trayAvailable, QObject* parent)
    : QObject(parent), window_(window), trayAvailable_(trayAvailable), PopupMenu1(std::make_unique<QMenu>())
{
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N17 = PopupMenu1->addAction(QStringLiteral("显示主程序(&S)"));
    N17->setObjectName(QStringLiteral("N17"));
    N17->setEnabled(false);
    N18 = PopupMenu1->addAction(QStringLiteral("最小化显示(&M)"));
    N18->setObjectName(QStringLiteral("N18"));
    N22 = PopupMenu1->addSeparator();
    N22->setObjectName(QStringLiteral("N22"));
    N23 = PopupMenu1->addAction(QStringLiteral("退 出(&Exit)"));
    N23->setObjectName(QStringLiteral("N23"));
    connect(N17, &QAction::triggered, this, guarded([this] { N17Click(); }));
    connect(N18, &QAction::triggered, this, guarded([this] { N18Click(); }));
    connect(N23, &QAction::triggered, this, guarded([this] { N23Click(); }));

    antTaskbarIcon1 = new QSystemTrayIcon(programIcon(), this);
    antTaskbarIcon1->setObjectName(QStringLiteral("antTaskbarIcon1"));
    antTaskbarIcon1->setToolTip(boxes::appTitle());
    antTaskbarIcon1->setContextMenu(PopupMenu1.get());
    connect(antTaskbarIcon1, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    if (trayAvailable_) {
        antTaskbarIcon1->show();
    } else {
        // A hidden window could not be brought back.
        N18->setVisible(false);
    }
}

TrayIcon::~TrayIcon()
{
    // The icon goes before the menu it shows.
    delete antTaskbarIcon1;
    antTaskbarIcon1 = nullptr;
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A double click starts with a Trigger, so it shows the window once.
    if (reason == QSystemTrayIcon::Trigger)
        N17Click();
}

void TrayIcon::N17Click()
{
    N17->setEnabled(false);
    N18->setEnabled(trayAvailable_);
    if (window_->isMinimized())
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void TrayIcon::N18Click()
{
    if (!trayAvailable_)
        return;
    N18->setEnabled(false);
    N17->setEnabled(true);
    window_->hide();
}

void TrayIcon::N23Click() { window_->close(); }

bool TrayIcon::handleMinimize()
{
    if (!trayAvailable_)
        return false;
    // The state change comes while the window is being minimised (showMinimized shows it right
    // after), so the window hides once that has finished, if it is still minimised then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (window_->isMinimized() && !window_->isHidden())
                N18Click();
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace quembry
