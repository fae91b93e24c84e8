/*
 * Tests TrayIcon with a small window that asks an exit question on close and offers its minimise
 * to the tray. The tests trigger the menu actions or emit the icon's signal themselves, then
 * compare window visibility with the two opposite menu states. An installed function answers the
 * exit question and keeps what was asked. Whether a tray exists is passed in, so the choice
 * between the two behaviours is not left to the desktop.
 */
#include "app/boxes.h"
#include "app/tray.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace quembry;

namespace {

// Stands in for the main window: asks the exit question on close and hands a minimise to the tray.
class MainWindowStandIn final : public QWidget {
public:
    // Not owned. Null until make() connects a tray, and changeEvent checks for that.
    TrayIcon* tray = nullptr;
    // Counts close attempts, whatever the answer is.
    int exitQuestions = 0;
    bool closedForGood = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++exitQuestions;
        // No keeps the window open by ignoring the event; another answer lets the close go
        // through.
        if (boxes::confirm(this, QStringLiteral("确认退出Quembry吗?")) == boxes::Confirm::No) {
            event->ignore();
            return;
        }
        closedForGood = true;
        event->accept();
    }
    void changeEvent(QEvent* event) override
    {
        // The tray is asked only after a state change that ends minimised, so restoring the window
        // does not hide it again. When the tray takes over, the base class does not see the event;
        // when it declines, minimising goes on as usual.
        if (event->type() == QEvent::WindowStateChange && isMinimized() && tray && tray->handleMinimize())
            return;
        QWidget::changeEvent(event);
    }
};

class Tray : public testing::Test {
protected:
    void SetUp() override
    {
        boxes::setAnswerer([this](const boxes::Request& r) -> QVariant {
            questions.push_back(r);
            // The answer is read when the question comes, so a test can change it after SetUp.
            return static_cast<int>(answer);
        });
        window.setGeometry(120, 90, 400, 300);
        window.show();
    }
    void TearDown() override
    {
        // The tray is a local of the test body and is already destroyed here, so the window must
        // not keep its address.
        window.tray = nullptr;
        boxes::setAnswerer(nullptr);
    }

    // The caller owns the tray; the window only gets a plain pointer for its changeEvent.
    std::unique_ptr<TrayIcon> make(bool trayAvailable)
    {
        auto tray = std::make_unique<TrayIcon>(&window, trayAvailable);
        window.tray = tray.get();
        return tray;
    }

    // Shown: window visible, N17 disabled, N18 enabled; hidden: the reverse.
    void expectShown(const TrayIcon& tray, bool shown)
    {
        EXPECT_EQ(window.isVisible(), shown);
        EXPECT_EQ(tray.showAction()->isEnabled(), !shown);
        EXPECT_EQ(tray.hideAction()->isEnabled(), shown);
    }

    MainWindowStandIn window;
    // No by default, so a test has to choose Yes before a close can succeed.
    boxes::Confirm answer = boxes::Confirm::No;
    std::vector<boxes::Request> questions;
};

TEST_F(Tray, IconAndMenuAsDesigned)
{
    const auto tray = make(true);
    EXPECT_EQ(tray->icon()->objectName(), QStringLiteral("antTaskbarIcon1"));
    EXPECT_EQ(tray->icon()->toolTip(), QStringLiteral("『Quembry』V2.0 "));
    EXPECT_FALSE(tray->icon()->icon().isNull());
    EXPECT_TRUE(tray->icon()->isVisible());
    EXPECT_EQ(tray->icon()->contextMenu(), tray->menu());
    EXPECT_EQ(tray->menu()->objectName(), QStringLiteral("PopupMenu1"));

    struct Item {
        QString name, text;
        bool separator, enabled;
    };
    // In menu order. The window is on show at this point, so showing is disabled and hiding is
    // enabled. The separator has no text but still counts as enabled.
    const Item expected[] = {
        {QStringLiteral("N17"), QStringLiteral("显示主程序(&S)"), false, false},
        {QStringLiteral("N18"), QStringLiteral("最小化显示(&M)"), false, true},
        {QStringLiteral("N22"), QString(), true, true},
        {QStringLiteral("N23"), QStringLiteral("退 出(&Exit)"), false, true},
    };
    const QList<QAction*> actions = tray->menu()->actions();
    // Fatal, because the loop below indexes four actions.
    ASSERT_EQ(actions.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->objectName(), expected[i].name);
        EXPECT_EQ(actions[i]->text(), expected[i].text);
        EXPECT_EQ(actions[i]->isSeparator(), expected[i].separator);
        EXPECT_EQ(actions[i]->isEnabled(), expected[i].enabled);
        EXPECT_TRUE(actions[i]->isVisible());
    }
    // The accessors must return the very actions of the menu, at places 0, 1 and 3; place 2 is the
    // separator.
    EXPECT_EQ(actions[0], tray->showAction());
    EXPECT_EQ(actions[1], tray->hideAction());
    EXPECT_EQ(actions[3], tray->exitAction());
}

TEST_F(Tray, HideAndShowThroughTheMenuKeepSizeAndPlace)
{
    const auto tray = make(true);
    const QRect before = window.geometry();
    expectShown(*tray, true);

    tray->hideAction()->trigger();
    expectShown(*tray, false);
    // Hidden through the menu, the window is not minimised as well.
    EXPECT_FALSE(window.isMinimized());

    tray->hideAction()->trigger(); // disabled: nothing happens
    expectShown(*tray, false);

    tray->showAction()->trigger();
    expectShown(*tray, true);
    EXPECT_EQ(window.geometry(), before);
    EXPECT_TRUE(questions.empty());
}

TEST_F(Tray, MinimisingHidesIntoTheTrayAndShowRestores)
{
    const auto tray = make(true);
    const QRect before = window.geometry();
    window.showMinimized();
    // Lets a queued state change reach changeEvent before the result is checked.
    QCoreApplication::processEvents();
    expectShown(*tray, false);

    tray->showAction()->trigger();
    expectShown(*tray, true);
    // The window was hidden while minimised, so showing it must also undo the minimised state.
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(window.geometry(), before);
}

TEST_F(Tray, LeftClickShowsAndOtherClicksDoNot)
{
    const auto tray = make(true);
    tray->hideAction()->trigger();
    for (const auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick}) {
        // Emitting the signal takes the place of a real click, and the hidden state is checked
        // after each kind.
        emit tray->icon()->activated(reason);
        expectShown(*tray, false);
    }
    emit tray->icon()->activated(QSystemTrayIcon::Trigger);
    expectShown(*tray, true);

    // A left click while shown changes nothing.
    emit tray->icon()->activated(QSystemTrayIcon::Trigger);
    expectShown(*tray, true);
}

TEST_F(Tray, ExitAnsweredNoWhileHiddenStaysHidden)
{
    const auto tray = make(true);
    tray->hideAction()->trigger();
    tray->exitAction()->trigger();
    // Fatal, since the entry at index 0 is read next. One trigger must ask exactly once.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].kind, boxes::Kind::Confirmation);
    EXPECT_EQ(questions[0].text, QStringLiteral("确认退出Quembry吗?"));
    EXPECT_FALSE(window.closedForGood);
    // A refused close must not bring the hidden window back as a side effect.
    expectShown(*tray, false);
}

TEST_F(Tray, ExitAnsweredYesClosesTheWindow)
{
    const auto tray = make(true);
    answer = boxes::Confirm::Yes;
    tray->exitAction()->trigger();
    EXPECT_EQ(window.exitQuestions, 1);
    EXPECT_TRUE(window.closedForGood);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(Tray, WithoutASystemTrayMinimisingOnlyMinimises)
{
    const auto tray = make(false);
    EXPECT_FALSE(tray->icon()->isVisible());
    EXPECT_FALSE(tray->hideAction()->isVisible());
    EXPECT_FALSE(tray->showAction()->isEnabled());
    // False tells the window to treat the minimise itself.
    EXPECT_FALSE(tray->handleMinimize());

    window.showMinimized();
    QCoreApplication::processEvents();
    // Qt counts a minimised window as visible, so this line tells minimising from hiding.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());

    // The action is not visible to the user, but code can still trigger it; even then the window
    // must not vanish, as no icon could bring it back.
    tray->hideAction()->trigger();
    EXPECT_TRUE(window.isVisible());
}

} // namespace
