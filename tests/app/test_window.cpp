/*
 * Works the main window as a user would, with clicks and typing on a TForm1 whose controls are
 * found by object name. Functions installed by the fixture answer the boxes and file dialogs and
 * record each request in shown or dialogs. A test first writes the files that the window reads at
 * start, then calls open(), sets the next answers and clicks. It then compares controls, status
 * panels, recorded requests and the bytes of written files. quembry.ini in the temporary folder
 * carries state from one window to the next.
 */
#include "app/resultlistmodel.h"
#include "app/tform1.h"
#include "core/collate.h"
#include "testutil.h"
#include "ui/application.h"
#include "ui/boxes.h"
#include "ui/filedialogs.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <functional>

#include <gtest/gtest.h>

using namespace quembry;
using quembry::test::TempDir;

namespace {

// shown and dialogs only grow during a test, so a later check counts the earlier requests too. The
// prepared answers are not used up: each later request gets the same one until the test changes
// it.
class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The type of the result depends on the kind of box: a confirmation wants the Confirm
        // value as an int, an input the prepared QVariant, and the other kinds get an empty one.
        boxes::setAnswerer([this](const boxes::Request& r) -> QVariant {
            shown.push_back(r);
            if (r.kind == boxes::Kind::Confirmation)
                return static_cast<int>(confirmAnswer);
            if (r.kind == boxes::Kind::Input)
                return inputAnswer;
            return {};
        });
        filedialogs::setAnswerer([this](const filedialogs::Options& options) {
            dialogs.push_back(options);
            // An empty list stands for a cancelled dialog.
            return nextFiles;
        });
    }
    void TearDown() override
    {
        // The window goes first, so nothing it does while being destroyed can meet a missing
        // answerer. The answerers have to go too, since their lambdas point to this fixture.
        form.reset();
        boxes::setAnswerer(nullptr);
        filedialogs::setAnswerer(nullptr);
    }

    TForm1& open()
    {
        // Joining an empty name gives the folder a trailing separator; the import test expects the
        // dialog's directory in the same form.
        form = std::make_unique<TForm1>(dir.path() / "", TForm1::Options{"127.0.0.1:9"});
        return *form;
    }
    // findChild returns nullptr when the name or the type does not fit. open() must have run
    // before.
    template <class T> T* child(const char* name) { return form->findChild<T*>(QString::fromLatin1(name)); }
    QToolButton* button(const char* name) { return child<QToolButton>(name); }

    TempDir dir;
    std::unique_ptr<TForm1> form;
    std::vector<boxes::Request> shown;
    std::vector<filedialogs::Options> dialogs;
    QStringList nextFiles;
    boxes::Confirm confirmAnswer = boxes::Confirm::No;
    QVariant inputAnswer;
};

TEST_F(WindowTest, ControlsStandAsDesigned)
{
    open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("『Quembry』V2.0  － www.quembry.example 000-00000000"));
    struct B {
        const char* name;
        const char* caption;
        const char* hint;
    };
    const B buttons[] = {{"SpeedButton4", "导入", "导入关键字列表"}, {"SpeedButton2", "搜索", "开始网址搜索"},
                         {"SpeedButton3", "终止", "终止网址搜索"},   {"SpeedButton5", "保存", "保存搜索结果"},
                         {"SpeedButton8", "进程", "保存搜索进程"},   {"SpeedButton6", "创建", "创建搜索文件"},
                         {"SpeedButton1", "合并", "合并网址列表"},   {"SpeedButton9", "关于", "关于本软件"},
                         {"SpeedButton10", "退出", "退出软件系统"}};
    // Buttons are 55 wide and stand 56 apart, which leaves one pixel between them: the first is at
    // 2, the ninth at 2 + 8 * 56 = 450.
    int x = 2;
    for (const B& b : buttons) {
        QToolButton* tb = button(b.name);
        ASSERT_TRUE(tb) << b.name;
        EXPECT_EQ(tb->text(), QString::fromUtf8(b.caption));
        EXPECT_EQ(tb->toolTip(), QString::fromUtf8(b.hint));
        EXPECT_EQ(tb->geometry(), QRect(x, 2, 55, 23)) << b.name;
        EXPECT_TRUE(tb->isEnabled());
        // The disabled picture has to differ from the normal one, or the icon would not show that
        // a command is unavailable.
        EXPECT_FALSE(tb->icon().pixmap(16, QIcon::Disabled).toImage() == tb->icon().pixmap(16).toImage());
        x += 56;
    }
    auto* spin = child<QSpinBox>("SpinEdit1");
    EXPECT_EQ(spin->value(), 5);
    EXPECT_EQ(spin->accessibleName(), QStringLiteral("搜索间隔[秒]"));
    EXPECT_FALSE(child<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_EQ(child<QCheckBox>("CheckBox1")->text(), QStringLiteral("去重"));
    EXPECT_TRUE(child<QLineEdit>("Edit5")->isReadOnly());
    EXPECT_TRUE(child<QLineEdit>("Edit5")->text().isEmpty());
    auto* list = child<QTreeView>("ListView1");
    EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("网址"));
    EXPECT_EQ(list->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("标题"));
    EXPECT_EQ(list->columnWidth(0), 175);
    EXPECT_EQ(list->columnWidth(1), 350);
    EXPECT_FALSE(list->accessibleName().isEmpty());
    // Captions and values alternate: panels 0, 2 and 4 hold fixed texts, and 1, 3 and 5 the values
    // behind them, which are empty at the start.
    const char* panels[] = {"总数：", "", "进程：", "", "数量：", ""};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(form->statusText(static_cast<StatusPanel>(i)), QString::fromUtf8(panels[i])) << i;
    EXPECT_FALSE(form->statusText(StatusPanel::Message).isEmpty());
    // A value panel is announced with the caption in front of it, since a bare number would tell a
    // screen reader's user little. While the value is empty both panels of a pair say the same;
    // after an import of four keywords panel 1 says 总数：4.
    const char* spoken[] = {"总数：", "总数：", "进程：", "进程：", "数量：", "数量："};
    for (int i = 0; i < 6; ++i) {
        auto* panel = form->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i));
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->accessibleName(), QString::fromUtf8(spoken[i])) << i;
    }
}

TEST_F(WindowTest, SavedSettingsShowAndProgressRewritesThemOneLess)
{
    // One value a line: the path in GBK, the keyword index, qcyes for 去重 switched on, and the
    // interval. The file has to be there before open(). Lines five and six are absent, so the
    // classic profile and a site option switched off apply, and saving adds both lines.
    test::writeBytes(dir / "quembry.ini", "/data/\xB1\xB1\xBE\xA9.txt\r\n7\r\nqcyes\r\n12\r\n");
    open();
    EXPECT_EQ(child<QLineEdit>("Edit5")->text(), QStringLiteral("/data/北京.txt"));
    EXPECT_TRUE(child<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_EQ(child<QSpinBox>("SpinEdit1")->value(), 12);
    EXPECT_EQ(form->run().keywordIndex(), 7);
    // Only the path comes back from the file. The keywords themselves are not read at start, so a
    // search still needs an import.
    EXPECT_TRUE(form->run().keywords().empty());
    QTest::mouseClick(button("SpeedButton8"), Qt::LeftButton);
    // The index counts keywords taken, while the file gets the position of the last one counted
    // from 0, so 7 becomes 6. No keywords need to be loaded for this.
    EXPECT_EQ(test::readBytes(dir / "quembry.ini"),
              "/data/\xB1\xB1\xBE\xA9.txt\r\n6\r\nqcyes\r\n12\r\nclassic\r\nno\r\n");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Message);
    EXPECT_EQ(shown[0].caption, QStringLiteral("『Quembry』V2.0 "));
    EXPECT_EQ(shown[0].text, QStringLiteral("已经保存当前网址搜索进程"));
}

TEST_F(WindowTest, BadSettingsAreReportedAndTheWindowStillOpens)
{
    // Lines take effect in order up to the one that fails. The path is shown, but qcyes and 12
    // stand after the bad line, so their controls keep the defaults.
    test::writeBytes(dir / "quembry.ini", "p\r\nseven\r\nqcyes\r\n12\r\n");
    open();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Error);
    EXPECT_EQ(shown[0].text, QStringLiteral("'seven' is not a valid integer value."));
    EXPECT_EQ(child<QLineEdit>("Edit5")->text(), QStringLiteral("p"));
    EXPECT_FALSE(child<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_EQ(child<QSpinBox>("SpinEdit1")->value(), 5);
}

TEST_F(WindowTest, ClosingAsksAndNoKeepsTheWindow)
{
    open().show();
    confirmAnswer = boxes::Confirm::No;
    // The exit button asks the same question as closing the window, and the answer No has to stop
    // the close itself.
    QTest::mouseClick(button("SpeedButton10"), Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Confirmation);
    EXPECT_EQ(shown[0].caption, QStringLiteral("确认"));
    EXPECT_EQ(shown[0].text, QStringLiteral("确认退出Quembry吗?"));
    EXPECT_TRUE(form->isVisible());
    // Confirm::Closed is not No, so the close goes through; close() returns true when the window
    // has accepted it.
    confirmAnswer = boxes::Confirm::Closed;
    EXPECT_TRUE(form->close());
}

TEST_F(WindowTest, ImportFillsPathCountAndKeywordsAndEmptiesTheList)
{
    const auto file = dir / "kw.txt";
    // The blank line counts as a keyword and the last line needs no line break, so there are four.
    test::writeBytes(file, "a\r\n\xB1\xB1\xBE\xA9\r\n\r\nb");
    open();
    // A row from before the import, to show that a successful import empties the list.
    form->results().addRow({"http://x.example/", "x"});
    nextFiles = {qStringFromPath(file)};
    QTest::mouseClick(button("SpeedButton4"), Qt::LeftButton);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, QStringLiteral("导入关键字列表文件"));
    EXPECT_EQ(dialogs[0].filter, QStringLiteral("Text files(*.txt)|*.txt|All files(*.*)|*.*"));
    EXPECT_EQ(dialogs[0].defaultSuffix, QStringLiteral("txt"));
    EXPECT_EQ(dialogs[0].directory, qStringFromPath(dir.path() / ""));
    EXPECT_EQ(child<QLineEdit>("Edit5")->text(), qStringFromPath(file));
    EXPECT_EQ(form->statusText(StatusPanel::KeywordCount), QStringLiteral("4"));
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("StatusPanel1"))->accessibleName(), QStringLiteral("总数：4"));
    EXPECT_EQ(form->run().keywords(), (std::vector<std::string>{"a", "\xB1\xB1\xBE\xA9", "", "b"}));
    EXPECT_EQ(form->results().rowCount(), 0);

    // Cancel leaves everything; a missing file reports and keeps the keywords.
    form->results().addRow({"http://y.example/", "y"});
    nextFiles = {};
    QTest::mouseClick(button("SpeedButton4"), Qt::LeftButton);
    EXPECT_EQ(form->statusText(StatusPanel::KeywordCount), QStringLiteral("4"));
    EXPECT_EQ(form->results().rowCount(), 1);
    // The next dialog proposes the file that was imported last.
    EXPECT_EQ(dialogs.back().fileName, qStringFromPath(file));
    // The path field takes the new name before the file is read and so shows missing.txt after the
    // failure. The keywords and the rows change only when reading has succeeded.
    nextFiles = {qStringFromPath(dir / "missing.txt")};
    QTest::mouseClick(button("SpeedButton4"), Qt::LeftButton);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, QStringLiteral("File not found."));
    EXPECT_EQ(child<QLineEdit>("Edit5")->text(), qStringFromPath(dir / "missing.txt"));
    EXPECT_EQ(form->run().keywords().size(), 4u);
    EXPECT_EQ(form->results().rowCount(), 1);
}

TEST_F(WindowTest, SearchWithoutKeywordsShowsTheErrorBox)
{
    open();
    QTest::mouseClick(button("SpeedButton2"), Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Error);
    EXPECT_EQ(shown[0].caption, QStringLiteral("『Quembry』V2.0 "));
    // The box adds a period: caught directly from the presenter, the same error has none.
    EXPECT_EQ(shown[0].text, QStringLiteral("请先导入关键字列表文件."));
    // The search failed before the buttons changed over, so it can be tried again after an import.
    EXPECT_TRUE(button("SpeedButton2")->isEnabled());
}

// prepare runs after open() and sets up what the command needs in order to fail. message is a
// function because a path in the text depends on the test's own temporary folder.
struct FailingCommand {
    const char* name;
    const char* button;
    std::function<void(TForm1&, const TempDir&, QStringList&)> prepare;
    std::function<QString(const TempDir&)> message;
};

class FailingCommands : public WindowTest, public testing::WithParamInterface<FailingCommand> {};

// A command's error is caught where its button is connected and shown in the error box; it
// never travels through Qt's event machinery.
TEST_P(FailingCommands, ShowTheErrorBoxWithoutAnExceptionThroughTheEventLoop)
{
    open();
    GetParam().prepare(*form, dir, nextFiles);
    // The counter belongs to the whole application and is not reset here, so it is compared with
    // its value before the click and not with 0.
    const int escapedBefore = Application::escapedExceptions();
    QTest::mouseClick(button(GetParam().button), Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Error);
    EXPECT_EQ(shown[0].text, GetParam().message(dir));
    EXPECT_EQ(Application::escapedExceptions(), escapedBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingCommands,
    testing::Values(FailingCommand{"searchWithoutKeywords", "SpeedButton2",
                                   [](TForm1&, const TempDir&, QStringList&) {},
                                   [](const TempDir&) { return QStringLiteral("请先导入关键字列表文件."); }},
                    FailingCommand{"importOfAMissingFile", "SpeedButton4",
                                   [](TForm1&, const TempDir& dir, QStringList& files) {
                                       files = {qStringFromPath(dir / "missing.txt")};
                                   },
                                   [](const TempDir&) { return QStringLiteral("File not found."); }},
                    FailingCommand{"saveToAMissingFolder", "SpeedButton5",
                                   [](TForm1& form, const TempDir& dir, QStringList& files) {
                                       // The list needs a row. With an empty list the save command
                                       // shows a message and opens no dialog, so it would not get
                                       // as far as the missing folder.
                                       form.results().addRow({"http://a.example/", "a"});
                                       files = {qStringFromPath(dir / "missing" / "out.txt")};
                                   },
                                   [](const TempDir& dir) {
                                       return QStringLiteral("Cannot create file %1.")
                                           .arg(qStringFromPath(dir / "missing" / "out.txt"));
                                   }}),
    [](const testing::TestParamInfo<FailingCommand>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, SaveWritesTheTargetsAndDropsRepeatsWhenAsked)
{
    open();
    QTest::mouseClick(button("SpeedButton5"), Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Message);
    EXPECT_TRUE(dialogs.empty());

    const test::LocaleGuard locale("zh_CN");
    form->results().addRow({"http://A.example/", "a"});
    form->results().addRow({"http://b.example/北", "b"});
    form->results().addRow({"http://a.EXAMPLE/", "a again"});
    nextFiles = {qStringFromPath(dir / "saved.txt")};
    QTest::mouseClick(button("SpeedButton5"), Qt::LeftButton);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, QStringLiteral("搜索结果保存为"));
    EXPECT_TRUE(dialogs[0].confirmOverwrite);
    EXPECT_EQ(dialogs[0].mode, filedialogs::Mode::Save);
    // 北 is UTF-8 in the row and B1 B1 in the file, because the text form is written in GBK. Each
    // target stands on its own line, the last one ended by CR LF as well; titles are not written.
    EXPECT_EQ(test::readBytes(dir / "saved.txt"),
              "http://A.example/\r\nhttp://b.example/\xB1\xB1\r\nhttp://a.EXAMPLE/\r\n");
    child<QCheckBox>("CheckBox1")->setChecked(true);
    QTest::mouseClick(button("SpeedButton5"), Qt::LeftButton);
    EXPECT_EQ(test::readBytes(dir / "saved.txt"), "http://A.example/\r\nhttp://b.example/\xB1\xB1\r\n");
}

TEST_F(WindowTest, MergeJoinsSortsAndReportsInPanelSix)
{
    const test::LocaleGuard locale("zh_CN");
    // The two files share one address in different case, and the last line of b.txt has no line
    // break but must still count.
    test::writeBytes(dir / "a.txt", "http://b.example/\r\nhttp://A.example/\r\n");
    test::writeBytes(dir / "b.txt", "http://a.example/\r\nhttp://c.example/");
    test::writeBytes(dir / "out.txt", "old\r\n");
    open();
    std::vector<QStringList> answers = {{qStringFromPath(dir / "a.txt"), qStringFromPath(dir / "b.txt")},
                                        {qStringFromPath(dir / "out.txt")}};
    // Merging asks twice, first for the inputs and then for the output, which the fixture's single
    // nextFiles cannot answer. Each call takes the front entry, so answers needs two entries
    // before each click; front() on an empty vector is undefined.
    filedialogs::setAnswerer([&](const filedialogs::Options& options) {
        dialogs.push_back(options);
        QStringList next = answers.front();
        answers.erase(answers.begin());
        return next;
    });
    QTest::mouseClick(button("SpeedButton1"), Qt::LeftButton);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].title, QStringLiteral("选择待合并的数据文件"));
    EXPECT_EQ(dialogs[0].filter, QStringLiteral("文本文件(*.txt)|*.txt|所有文件(*.*)|*.*"));
    EXPECT_EQ(dialogs[0].mode, filedialogs::Mode::OpenMany);
    EXPECT_EQ(dialogs[1].title, QStringLiteral("合并后的数据文件保存为"));
    // Four lines become three: the spelling from a.txt stays and the one from b.txt goes. The old
    // content of out.txt is replaced.
    EXPECT_EQ(test::readBytes(dir / "out.txt"), "http://A.example/\r\nhttp://b.example/\r\nhttp://c.example/\r\n");
    EXPECT_EQ(form->statusText(StatusPanel::Message), QStringLiteral("文件合并整理完毕！共计：3"));
    // A null override cursor shows that the one set during the work was taken back. The same is
    // checked at the end after an error.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(shown.empty());

    // The output among the inputs is refused before any file is touched.
    answers = {{qStringFromPath(dir / "a.txt"), qStringFromPath(dir / "out.txt")}, {qStringFromPath(dir / "out.txt")}};
    QTest::mouseClick(button("SpeedButton1"), Qt::LeftButton);
    // Both dialogs were answered before the refusal, which comes as a plain message and not as an
    // error.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Message);
    EXPECT_EQ(test::readBytes(dir / "out.txt"), "http://A.example/\r\nhttp://b.example/\r\nhttp://c.example/\r\n");

    // An input that is gone: the rest is merged, then the error box, and the cursor is back.
    std::filesystem::remove(dir / "b.txt");
    answers = {{qStringFromPath(dir / "a.txt"), qStringFromPath(dir / "b.txt")}, {qStringFromPath(dir / "out2.txt")}};
    QTest::mouseClick(button("SpeedButton1"), Qt::LeftButton);
    EXPECT_EQ(test::readBytes(dir / "out2.txt"), "http://A.example/\r\nhttp://b.example/\r\n");
    EXPECT_EQ(form->statusText(StatusPanel::Message), QStringLiteral("文件合并整理完毕！共计：2"));
    // The first box is the refusal from the merge before, so this error is the second.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].kind, boxes::Kind::Error);
    EXPECT_EQ(shown[1].text, QStringLiteral("Cannot open file %1.").arg(qStringFromPath(dir / "b.txt")));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, WithoutATrayMinimisingKeepsTheWindowMinimised)
{
    // The window behaves differently on a desktop with a tray, so the checks hold only without
    // one.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this desktop has a tray";
    open().show();
    form->showMinimized();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->tray().icon()->isVisible());
    // Without a tray icon a hidden window could not be brought back, so it must only be minimised.
    // Qt still counts a minimised window as visible.
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->tray().hideAction()->isVisible());
    EXPECT_FALSE(form->tray().showAction()->isEnabled());
}

// The field is not corrected while it is being typed in, so whoever calls intervalValue() must
// expect 0, -7 or 5000. SearchRun limits the value to 1 to 1000 seconds itself when it sets its
// timer.
struct TypedInterval {
    const char* name;
    const char* typed;
    int whileTyped; // what the run and the progress command read before the field is left
    QString afterLeaving;
};

class IntervalField : public WindowTest, public testing::WithParamInterface<TypedInterval> {};

// Any whole number can be typed; leaving the field brings it into 1..1000.
TEST_P(IntervalField, TakesWhatIsTypedAndClampsWhenLeft)
{
    open().show();
    auto* spin = child<QSpinBox>("SpinEdit1");
    spin->setFocus();
    // Selecting the text lets the first key replace the 5 that stands there; otherwise the typed
    // digits would be added to it.
    spin->selectAll();
    QTest::keyClicks(spin, QString::fromLatin1(GetParam().typed));
    EXPECT_EQ(spin->text(), QString::fromLatin1(GetParam().typed));
    EXPECT_EQ(form->intervalValue(), GetParam().whileTyped);
    // Sent directly, because a real change of focus depends on the window being active, which a
    // test desktop may not grant.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(spin, &out);
    EXPECT_EQ(spin->text(), GetParam().afterLeaving);
    EXPECT_EQ(form->intervalValue(), GetParam().afterLeaving.toInt());
}

INSTANTIATE_TEST_SUITE_P(Table, IntervalField,
                         testing::Values(TypedInterval{"zero", "0", 0, QStringLiteral("1")},
                                         TypedInterval{"negative", "-7", -7, QStringLiteral("1")},
                                         TypedInterval{"aboveMost", "5000", 5000, QStringLiteral("1000")},
                                         TypedInterval{"inside", "250", 250, QStringLiteral("250")},
                                         TypedInterval{"highest", "1000", 1000, QStringLiteral("1000")}),
                         [](const testing::TestParamInfo<TypedInterval>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(WindowTest, IntervalArrowsStopAtTheBounds)
{
    open();
    auto* spin = child<QSpinBox>("SpinEdit1");
    // Typed text may pass the bounds until the field is left, but a step must not, so both ends
    // are tried. The last step shows that the arrow still works inside the range.
    spin->setValue(1000);
    spin->stepUp();
    EXPECT_EQ(spin->value(), 1000);
    spin->setValue(1);
    spin->stepDown();
    EXPECT_EQ(spin->value(), 1);
    spin->stepUp();
    EXPECT_EQ(spin->value(), 2);
}

// The engine's drop-down lists the profiles; the choice is kept in quembry.ini's fifth line.
TEST_F(WindowTest, EngineChoiceListsTheProfilesAndSurvivesARestart)
{
    open().show();
    auto* box = child<QComboBox>("EngineBox");
    ASSERT_TRUE(box);
    QStringList labels, names;
    // An item holds the label that is shown and, as its data, the profile's name. The name is what
    // quembry.ini stores and what finds the item again, so a label can change without touching
    // saved files.
    for (int i = 0; i < box->count(); ++i) {
        labels << box->itemText(i);
        names << box->itemData(i).toString();
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("经典"), QStringLiteral("百度"), QStringLiteral("Bing"),
                                   QStringLiteral("必应中国"), QStringLiteral("Google"), QStringLiteral("360搜索"),
                                   QStringLiteral("搜狗")}));
    EXPECT_EQ(names, (QStringList{QStringLiteral("classic"), QStringLiteral("baidu"), QStringLiteral("bing"),
                                  QStringLiteral("bingcn"), QStringLiteral("google"), QStringLiteral("so360"),
                                  QStringLiteral("sogou")}));
    EXPECT_EQ(box->currentData().toString(), QStringLiteral("classic"));
    EXPECT_EQ(box->accessibleName(), QStringLiteral("搜索引擎"));
    EXPECT_EQ(child<QLabel>("EngineLabel")->text(), QStringLiteral("搜索引擎："));
    // The designed controls keep their places; the path field ends before the new ones.
    EXPECT_EQ(child<QLineEdit>("Edit5")->geometry().left(), 248);
    EXPECT_LT(child<QLineEdit>("Edit5")->geometry().right(), child<QLabel>("EngineLabel")->geometry().left());

    box->setCurrentIndex(box->findData(QStringLiteral("bing")));
    QTest::mouseClick(button("SpeedButton8"), Qt::LeftButton);
    // Line by line: no path, index 0 less one as -1, 去重 off, the default interval of 5, the
    // profile's name and the site option.
    EXPECT_EQ(test::readBytes(dir / "quembry.ini"), "\r\n-1\r\nqcno\r\n5\r\nbing\r\nno\r\n");
    // open() builds the new window before its assignment destroys the old one. Without this reset
    // two windows would exist side by side for a moment.
    form.reset();
    open();
    EXPECT_EQ(child<QComboBox>("EngineBox")->currentData().toString(), QStringLiteral("bing"));
}

TEST_F(WindowTest, BrokenProfileFileIsReportedAtStartAndTheBuiltinOnesStay)
{
    std::filesystem::create_directories(dir / "profiles");
    // The file bears the name of a built-in profile but has no query, so it cannot take that
    // profile's place. The report gives its path and the missing key, and all seven profiles stay
    // in the list.
    test::writeBytes(dir / "profiles" / "google.json", "{\"name\": \"google\"}");
    open();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Error);
    EXPECT_EQ(shown[0].text,
              qStringFromPath(dir / "profiles" / "google.json") + QStringLiteral(": query: is missing."));
    EXPECT_EQ(child<QComboBox>("EngineBox")->count(), 7);
}

// Where each row came from, in narrow columns after the designed ones.
TEST_F(WindowTest, ResultListShowsKeywordPageAndRankAfterAddressAndTitle)
{
    open().show();
    auto* list = child<QTreeView>("ListView1");
    QStringList headers;
    for (int c = 0; c < list->model()->columnCount(); ++c)
        headers << list->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{QStringLiteral("网址"), QStringLiteral("标题"), QStringLiteral("关键字"),
                                    QStringLiteral("页"), QStringLiteral("序号")}));
    EXPECT_EQ(list->columnWidth(0), 175);
    EXPECT_EQ(list->columnWidth(1), 350);
    for (int c = 2; c < 5; ++c)
        EXPECT_LE(list->columnWidth(c), 80) << c;
    // The fields are address, title, keyword, page, rank and time. The time has no column, so it
    // is left empty here.
    form->results().addRow(ResultRow{"http://a.example/", "A", "北京 机械", 3, 7, {}});
    const QAbstractItemModel* m = list->model();
    EXPECT_EQ(m->data(m->index(0, 2)).toString(), QStringLiteral("北京 机械"));
    EXPECT_EQ(m->data(m->index(0, 3)).toInt(), 3);
    EXPECT_EQ(m->data(m->index(0, 4)).toInt(), 7);
}

// The site option stands beside the designed row without moving it and is kept in line 6.
TEST_F(WindowTest, OnePerSiteOptionIsKeptInTheSixthLine)
{
    open().show();
    auto* site = child<QCheckBox>("OnePerSiteBox");
    ASSERT_TRUE(site);
    EXPECT_EQ(site->text(), QStringLiteral("每个网站一条"));
    EXPECT_FALSE(site->isChecked());
    EXPECT_EQ(child<QCheckBox>("CheckBox1")->geometry(), QRect(136, 5, 41, 17));
    EXPECT_EQ(child<QLineEdit>("Edit5")->geometry().left(), 248);
    EXPECT_LT(child<QLineEdit>("Edit5")->geometry().right(), site->geometry().left());
    EXPECT_LT(site->geometry().right(), child<QLabel>("EngineLabel")->geometry().left());
    site->setChecked(true);
    QTest::mouseClick(button("SpeedButton8"), Qt::LeftButton);
    // Only the last line differs from a save with the defaults: yes stands for the site option.
    EXPECT_EQ(test::readBytes(dir / "quembry.ini"), "\r\n-1\r\nqcno\r\n5\r\nclassic\r\nyes\r\n");
    form.reset();
    open();
    EXPECT_TRUE(child<QCheckBox>("OnePerSiteBox")->isChecked());
}

// Each case is a choice in the dialog and two check boxes, applied to the same five rows. csv
// tells the comparison which encoding to expect: UTF-8 as given, or GBK for the text form.
struct SaveCase {
    const char* name;
    QString type;     // the file type chosen in the dialog
    const char* file; // the name typed
    bool dedupe;
    bool onePerSite;
    std::string bytes; // UTF-8 of the expected file (converted to GBK for the text form)
    bool csv;
};

class SaveAs : public WindowTest, public testing::WithParamInterface<SaveCase> {};

// The save dialog's file type decides the form; 去重 and 每个网站一条 thin the rows either way.
TEST_P(SaveAs, WritesTheChosenFormWithTheChosenRows)
{
    const SaveCase& c = GetParam();
    // A POSIX zone string has its sign turned round, so CST-8 is eight hours ahead of UTC.
    // 05:46:40 UTC is therefore written as 13:46:40+08:00, whatever zone the machine is set to.
    const test::TimeZoneGuard zone("CST-8");
    open();
    const auto at = std::chrono::sys_seconds(std::chrono::seconds(1797400000)); // 2026-12-16 05:46:40 UTC
    // Each row has its purpose: this title needs CSV quoting, the second row shares the first
    // one's site, the third repeats its address in another case, the fourth is a site of its own,
    // and the last has an address and a title but no keyword, page, rank or time.
    form->results().addRow(ResultRow{"http://a.example.com.cn/x", "甲,\"乙\"", "北京", 1, 1, at});
    form->results().addRow(ResultRow{"http://b.example.com.cn/y", "丙", "北京", 1, 2, at});
    form->results().addRow(ResultRow{"http://A.example.com.cn/x", "dup", "北京", 2, 1, at});
    form->results().addRow(ResultRow{"http://other.example/", "o", "上海", 1, 1, at});
    form->results().addRow({"http://restored.example/", "r"});
    child<QCheckBox>("CheckBox1")->setChecked(c.dedupe);
    child<QCheckBox>("OnePerSiteBox")->setChecked(c.onePerSite);
    QString typeSeen;
    filedialogs::setAnswerer([&](const filedialogs::Options& options) {
        dialogs.push_back(options);
        typeSeen = filedialogs::nameFilters(options.filter).join(QLatin1Char('|'));
        // The pointer belongs to the caller and may be null. Writing through it is how a dialog
        // reports the file type that was chosen.
        if (options.selectedFilter)
            *options.selectedFilter = c.type;
        return QStringList{qStringFromPath(dir / c.file)};
    });
    QTest::mouseClick(button("SpeedButton5"), Qt::LeftButton);
    EXPECT_EQ(typeSeen, QStringLiteral("Text files(*.txt)|CSV 文件 (*.csv)|All files(*.*)"));
    EXPECT_EQ(test::readBytes(dir / c.file), c.csv ? c.bytes : test::gbk(c.bytes));
}

// The first three bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise the
// encoding.
const std::string kCsvHead = "\xEF\xBB\xBF网址,标题,关键字,页,序号,时间\r\n";
// A field with a comma or quotes is put in quotes and its inner quotes are doubled: 甲,"乙" becomes
// "甲,""乙""".
const std::string kA = "http://a.example.com.cn/x,\"甲,\"\"乙\"\"\",北京,1,1,2026-12-16T13:46:40+08:00\r\n";

// Without options all five rows stay. One per site keeps the first row of a site, so three stay;
// 去重 drops only the repeated address, so four stay. In the last case the type is All files, and
// the ending .csv of the name picks the form. A row without an origin gets empty fields for page,
// rank and time, not zeros.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveAs,
    testing::Values(
        SaveCase{"textEveryRow", QStringLiteral("Text files(*.txt)"), "r.txt", false, false,
                 "http://a.example.com.cn/x\r\nhttp://b.example.com.cn/y\r\nhttp://A.example.com.cn/x\r\n"
                 "http://other.example/\r\nhttp://restored.example/\r\n",
                 false},
        // a. and b.example.com.cn are one site: example.com.cn.
        SaveCase{"textOnePerSite", QStringLiteral("Text files(*.txt)"), "r.txt", false, true,
                 "http://a.example.com.cn/x\r\nhttp://other.example/\r\nhttp://restored.example/\r\n", false},
        SaveCase{"csvDeduplicated", QStringLiteral("CSV 文件 (*.csv)"), "r.csv", true, false,
                 kCsvHead + kA + "http://b.example.com.cn/y,丙,北京,1,2,2026-12-16T13:46:40+08:00\r\n" +
                     "http://other.example/,o,上海,1,1,2026-12-16T13:46:40+08:00\r\nhttp://restored.example/,r,,,,\r\n",
                 true},
        SaveCase{"csvOnePerSiteByItsName", QStringLiteral("All files(*.*)"), "r.csv", false, true,
                 kCsvHead + kA + "http://other.example/,o,上海,1,1,2026-12-16T13:46:40+08:00\r\n" +
                     "http://restored.example/,r,,,,\r\n",
                 true}),
    [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, StopWhileIdleShowsTheTextAndDisablesStop)
{
    open();
    // A stop without a run shows the text and disables only its own button; searching stays
    // possible, and the next search clears the request.
    QTest::mouseClick(button("SpeedButton3"), Qt::LeftButton);
    EXPECT_EQ(form->statusText(StatusPanel::Message), QStringLiteral("终止搜索..."));
    EXPECT_FALSE(button("SpeedButton3")->isEnabled());
    EXPECT_TRUE(button("SpeedButton2")->isEnabled());
}

} // namespace
