/*
 * Checks how the main window moves between shown, hidden in the tray and minimised, and how
 * leaving through the tray menu is confirmed. A test builds the form with make, takes its
 * TrayIcon, triggers menu actions or emits the icon's activated signal, and compares window
 * visibility with the enabled state of the menu entries. Boxes raised by the form go to the
 * fixture's answerer, which records them in questions and replies with answer, so nothing waits
 * for a user.
 */
#include "app/tform1.h"
#include "app/tray.h"
#include "testutil.h"
#include "ui/boxes.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace quembry;

namespace {

// The real main window, with or without a system tray, answering its boxes from the test.
class Tray : public testing::Test {
protected:
    void SetUp() override
    {
        // The lambda reads answer when a box is raised, so a test may change the reply after the
        // form has been built.
        boxes::setAnswerer([this](const boxes::Request& r) -> QVariant {
            questions.push_back(r);
            return static_cast<int>(answer);
        });
    }
    void TearDown() override
    {
        // The form goes while the answerer is still set, so a box raised during its destruction
        // would still be answered here. The answerer holds this and must be cleared before the
        // fixture dies.
        form.reset();
        boxes::setAnswerer(nullptr);
    }

    // The geometry is fixed before the window is shown, so tests can compare it after hiding or
    // minimising. A second call would destroy the earlier form and leave its TrayIcon pointers
    // dangling.
    TForm1& make(bool trayAvailable)
    {
        form = std::make_unique<TForm1>(dir.path() / "", TForm1::Options{"127.0.0.1:9", trayAvailable});
        form->setGeometry(120, 90, 568, 412);
        form->show();
        return *form;
    }

    // Shown: window visible, N17 disabled, N18 enabled; hidden: the reverse.
    void expectShown(const TrayIcon& tray, bool shown)
    {
        EXPECT_EQ(form->isVisible(), shown);
        EXPECT_EQ(tray.showAction()->isEnabled(), !shown);
        EXPECT_EQ(tray.hideAction()->isEnabled(), shown);
    }

    test::TempDir dir;
    std::unique_ptr<TForm1> form;
    boxes::Confirm answer = boxes::Confirm::No;
    std::vector<boxes::Request> questions;
};

TEST_F(Tray, IconAndMenuAsDesigned)
{
    TrayIcon* tray = &make(true).tray();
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
    const Item expected[] = {
        {QStringLiteral("N17"), QStringLiteral("显示主程序(&S)"), false, false},
        {QStringLiteral("N18"), QStringLiteral("最小化显示(&M)"), false, true},
        {QStringLiteral("N22"), QString(), true, true},
        {QStringLiteral("N23"), QStringLiteral("退 出(&Exit)"), false, true},
    };
    const QList<QAction*> actions = tray->menu()->actions();
    // The loop and the checks after it index up to actions[3]. The separator N22 counts as an
    // action, which puts exit at index 3 and not 2.
    ASSERT_EQ(actions.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->objectName(), expected[i].name);
        EXPECT_EQ(actions[i]->text(), expected[i].text);
        EXPECT_EQ(actions[i]->isSeparator(), expected[i].separator);
        EXPECT_EQ(actions[i]->isEnabled(), expected[i].enabled);
        EXPECT_TRUE(actions[i]->isVisible());
    }
    EXPECT_EQ(actions[0], tray->showAction());
    EXPECT_EQ(actions[1], tray->hideAction());
    EXPECT_EQ(actions[3], tray->exitAction());
}

TEST_F(Tray, HideAndShowThroughTheMenuKeepSizeAndPlace)
{
    TrayIcon* tray = &make(true).tray();
    const QRect before = form->geometry();
    expectShown(*tray, true);

    tray->hideAction()->trigger();
    expectShown(*tray, false);
    // Hiding must not leave the window in the minimised state, or showing it again could bring
    // back a minimised window.
    EXPECT_FALSE(form->isMinimized());

    tray->hideAction()->trigger(); // disabled: nothing happens
    expectShown(*tray, false);

    tray->showAction()->trigger();
    expectShown(*tray, true);
    EXPECT_EQ(form->geometry(), before);
    EXPECT_TRUE(questions.empty());
}

TEST_F(Tray, MinimisingHidesIntoTheTrayAndShowRestores)
{
    TrayIcon* tray = &make(true).tray();
    const QRect before = form->geometry();
    form->showMinimized();
    // The state change may arrive through the event queue, so pending events run before the result
    // is checked.
    QCoreApplication::processEvents();
    expectShown(*tray, false);

    tray->showAction()->trigger();
    expectShown(*tray, true);
    EXPECT_FALSE(form->isMinimized());
    EXPECT_EQ(form->geometry(), before);
}

TEST_F(Tray, LeftClickShowsAndOtherClicksDoNot)
{
    TrayIcon* tray = &make(true).tray();
    tray->hideAction()->trigger();
    for (const auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick}) {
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
    TrayIcon* tray = &make(true).tray();
    tray->hideAction()->trigger();
    tray->exitAction()->trigger();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].kind, boxes::Kind::Confirmation);
    EXPECT_EQ(questions[0].text, QStringLiteral("确认退出Quembry吗?"));
    // Refusing to exit must not bring the hidden window back as a side effect.
    expectShown(*tray, false);
}

TEST_F(Tray, ExitAnsweredYesClosesTheWindow)
{
    TrayIcon* tray = &make(true).tray();
    answer = boxes::Confirm::Yes;
    tray->exitAction()->trigger();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text, QStringLiteral("确认退出Quembry吗?"));
    EXPECT_FALSE(form->isVisible());
}

TEST_F(Tray, WithoutASystemTrayMinimisingOnlyMinimises)
{
    TrayIcon* tray = &make(false).tray();
    EXPECT_FALSE(tray->icon()->isVisible());
    EXPECT_FALSE(tray->hideAction()->isVisible());
    EXPECT_FALSE(tray->showAction()->isEnabled());
    // False means that the tray did not take the minimise, so the window goes on to be minimised
    // in the ordinary way.
    EXPECT_FALSE(tray->handleMinimize());

    form->showMinimized();
    QCoreApplication::processEvents();
    // Qt counts a minimised window as visible, so both checks are needed to tell minimised from
    // hidden.
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());

    // An invisible action can still be triggered from code. The window must stay, since no tray
    // icon is there to bring it back.
    tray->hideAction()->trigger();
    EXPECT_TRUE(form->isVisible());
}

} // namespace
