/*
 * Opens the program's real message boxes and checks what the user sees and which keys answer them.
 * A box call blocks in its own event loop, so a test first arms a timer whose callback finds the
 * active modal widget, copies its texts and presses a key. That key closes the box, the call
 * returns, and the copied values are compared.
 */
#include "ui/boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

using namespace quembry;

namespace {

// The boxes as shown, without the test seam: captions, icons, buttons and keys.
TEST(RealBoxes, ConfirmationAnswersNoOnEscape)
{
    QStringList texts;
    QString defaultText;
    // Must be armed before confirm() blocks. The captured locals stay valid, because the callback
    // runs while that call is still waiting.
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        texts << box->windowTitle() << box->text();
        for (QAbstractButton* b : box->buttons())
            texts << b->text();
        defaultText = box->defaultButton()->text();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    // Escape means No although the default button is Yes, so Enter and Escape give opposite
    // answers.
    EXPECT_EQ(boxes::confirm(nullptr, QStringLiteral("确认退出Quembry吗?")), boxes::Confirm::No);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("确认"), QStringLiteral("确认退出Quembry吗?"),
                                  QStringLiteral("是[&Y]"), QStringLiteral("否[&N]")}));
    EXPECT_EQ(defaultText, QStringLiteral("是[&Y]"));
}

struct RealBox {
    const char* name;
    // Opens the box and returns once it is closed.
    std::function<void()> show;
    QString caption;
    QString text;
    QMessageBox::Icon icon;
};

TEST(RealBoxes, CarryTheirCaptionsIconsAndButtons)
{
    // showError adds a full stop to its text, so the expected string is one character longer than
    // the argument; the other two pass theirs on unchanged.
    const RealBox cases[] = {
        {"error", [] { boxes::showError(nullptr, QStringLiteral("请先导入关键字列表文件")); },
         QStringLiteral("『Quembry』V2.0 "), QStringLiteral("请先导入关键字列表文件."), QMessageBox::Critical},
        {"message", [] { boxes::showMessage(nullptr, QStringLiteral("已经保存当前网址搜索进程")); },
         QStringLiteral("『Quembry』V2.0 "), QStringLiteral("已经保存当前网址搜索进程"), QMessageBox::NoIcon},
        {"information", [] { boxes::showInformation(nullptr, QStringLiteral("您还没有连接到网上！")); },
         QStringLiteral("信息"), QStringLiteral("您还没有连接到网上！"), QMessageBox::Information},
    };
    for (const RealBox& c : cases) {
        QStringList seen;
        // NoIcon is also what the message case expects, so there the texts in seen are the proof
        // that the callback ran.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            seen << box->windowTitle() << box->text();
            for (QAbstractButton* b : box->buttons())
                seen << b->text();
            icon = box->icon();
            QTest::keyClick(box, Qt::Key_Return);
        });
        c.show();
        EXPECT_EQ(seen, (QStringList{c.caption, c.text, QStringLiteral("确定")})) << c.name;
        EXPECT_EQ(icon, c.icon) << c.name;
    }

    QStringList seen;
    QTimer::singleShot(50, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        seen << dialog->windowTitle() << dialog->labelText() << dialog->textValue() << dialog->okButtonText()
             << dialog->cancelButtonText();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    // Escape cancels the dialog, which is reported as false. The last argument is the value the
    // field starts with.
    EXPECT_FALSE(boxes::inputQuery(nullptr, QStringLiteral("搜索参数设置"),
                                   QStringLiteral("请输入关键字搜索断点位置        "), QStringLiteral("4")));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("搜索参数设置"), QStringLiteral("请输入关键字搜索断点位置        "),
                                 QStringLiteral("4"), QStringLiteral("确定"), QStringLiteral("取消")}));
}

} // namespace
