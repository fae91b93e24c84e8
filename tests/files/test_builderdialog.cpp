/*
 * Drives the keyword builder form with real mouse and key events and checks its widgets and the
 * files it writes. Create pairs the lines of Memo1 and Memo2 into Memo3, and Save writes the text
 * of Memo3, typed or built, to the chosen path. The fixture answers the save dialog and the error
 * box itself and records what they were asked, so a test sets the answer before it clicks Save and
 * reads the records afterwards. Each test starts with a new form and a temporary folder of its
 * own.
 */
#include "core/textfile.h"
#include "files/tform3.h"
#include "testutil.h"
#include "ui/boxes.h"
#include "ui/filedialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>

#include <vector>

using namespace quembry;
using quembry::test::gbk;
using quembry::test::TempDir;

namespace {

// The list as the box holds it, with a bare LF after each pair; the saved file has CR LF in the
// same places.
const QString initialList = QStringLiteral("广州 服装\n广州 服饰\n广州 制衣\n广州 时装\n"
                                           "上海 服装\n上海 服饰\n上海 制衣\n上海 时装\n"
                                           "北京 服装\n北京 服饰\n北京 制衣\n北京 时装\n"
                                           "苏州 服装\n苏州 服饰\n苏州 制衣\n苏州 时装\n");

// QString::fromStdString reads its input as UTF-8, so this suits platforms whose narrow path
// strings are UTF-8.
QString qs(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The save dialog and the error box are answered here; nothing modal is ever shown.
class BuilderDialog : public testing::Test {
protected:
    void SetUp() override
    {
        // An empty answer becomes an empty list, which stands for a cancelled dialog. That is the
        // state each test starts in.
        filedialogs::setAnswerer([this](const filedialogs::Options& options) {
            specs.push_back(options);
            return answer.isEmpty() ? QStringList{} : QStringList{answer};
        });
        boxes::setAnswerer([this](const boxes::Request& request) {
            boxRequests.push_back(request);
            return QVariant();
        });
        form.show();
    }
    void TearDown() override
    {
        // Both answerers hold a pointer to this fixture, so they must be taken out before it is
        // destroyed.
        filedialogs::setAnswerer({});
        boxes::setAnswerer({});
    }

    // Widgets are found by object name, and findChild gives null when no name and type match.
    // Renaming a widget in the form therefore breaks the tests that use it.
    QPlainTextEdit* memo(const char* name) { return form.findChild<QPlainTextEdit*>(QString::fromLatin1(name)); }
    QToolButton* button(const char* name) { return form.findChild<QToolButton*>(QString::fromLatin1(name)); }
    void clickCreate() { QTest::mouseClick(button("SpeedButton2"), Qt::LeftButton); }
    void clickSave() { QTest::mouseClick(button("SpeedButton1"), Qt::LeftButton); }

    // Must stay above form: members are built in this order and destroyed in reverse, so the
    // folder exists before the form gets its path and outlives the form.
    TempDir appDir;
    TForm3 form{appDir.path()};
    QString answer;
    std::vector<filedialogs::Options> specs;
    std::vector<boxes::Request> boxRequests;
};

TEST_F(BuilderDialog, WindowProperties)
{
    EXPECT_EQ(form.objectName(), QStringLiteral("Form3"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("创建关键词列表文件"));
    EXPECT_EQ(form.size(), QSize(310, 236)) << "outer 318 x 263 less the frame and title bar";
    // Equal minimum and maximum sizes keep the user from resizing the window, which suits the
    // fixed widget positions checked below.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // QFont::family reports the family asked for, so this holds even where the font is not
    // installed.
    EXPECT_EQ(form.font().family(), QStringLiteral("宋体"));
    EXPECT_EQ(form.font().pixelSize(), 12);
    EXPECT_FALSE(form.windowIcon().isNull());
}

TEST_F(BuilderDialog, LabelsBoxesAndButtonsInPlace)
{
    struct LabelCase {
        const char* name;
        QPoint place;
        QString text;
    };
    for (const LabelCase& c : {LabelCase{"Label1", {40, 8}, QStringLiteral("地区分类词语")},
                               LabelCase{"Label2", {200, 8}, QStringLiteral("行业分类词语")},
                               LabelCase{"Label3", {72, 104}, QStringLiteral("百度搜索关键词列表文件内容")}}) {
        // The rows share the same lines of code, so the trace tells which widget failed. An ASSERT
        // inside the loop ends the whole test, not just the row.
        SCOPED_TRACE(c.name);
        auto* label = form.findChild<QLabel*>(QString::fromLatin1(c.name));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->pos(), c.place);
        EXPECT_EQ(label->text(), c.text);
        // The size hint depends on the font really in use, so this also catches a label too narrow
        // for a substituted font.
        EXPECT_GE(label->width(), label->sizeHint().width()) << "nothing is cut";
    }

    struct MemoCase {
        const char* name;
        QRect geometry;
        QString accessibleName;
        QString text;
    };
    // The accessible name repeats the label text, since a box has no caption of its own for a
    // screen reader. Memo3 starts empty and stays editable, which lets the user change the list
    // before saving.
    for (const MemoCase& c :
         {MemoCase{"Memo1", {8, 24, 137, 65}, QStringLiteral("地区分类词语"), QStringLiteral("广州\n上海\n北京\n苏州")},
          MemoCase{
              "Memo2", {168, 24, 137, 65}, QStringLiteral("行业分类词语"), QStringLiteral("服装\n服饰\n制衣\n时装")},
          MemoCase{"Memo3", {8, 120, 297, 73}, QStringLiteral("百度搜索关键词列表文件内容"), QString()}}) {
        SCOPED_TRACE(c.name);
        QPlainTextEdit* box = memo(c.name);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->geometry(), c.geometry);
        EXPECT_EQ(box->accessibleName(), c.accessibleName);
        EXPECT_EQ(box->toPlainText(), c.text);
        EXPECT_FALSE(box->isReadOnly());
        EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // A long line is wrapped at the box's width, so one word may show as several rows.
        // Splitting must follow the line ends in the text, not the rows on screen.
        EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    }

    struct ButtonCase {
        const char* name;
        QRect geometry;
        QString text;
    };
    for (const ButtonCase& c : {ButtonCase{"SpeedButton2", {72, 204, 65, 25}, QStringLiteral("创建")},
                                ButtonCase{"SpeedButton1", {176, 204, 65, 25}, QStringLiteral("保存")}}) {
        SCOPED_TRACE(c.name);
        QToolButton* b = button(c.name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->geometry(), c.geometry);
        EXPECT_EQ(b->text(), c.text);
        EXPECT_TRUE(b->autoRaise()) << "flat";
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        // Without focus the buttons stay out of the Tab order, and a click leaves the caret in the
        // box being edited.
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    }
}

TEST_F(BuilderDialog, TabGoesRoundTheThreeBoxes)
{
    form.activateWindow();
    // Keyboard focus needs an active window; without one focusWidget() may be null and the key
    // clicks would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    memo("Memo1")->setFocus();
    // Ending at Memo1 again shows that the order is a closed ring of three.
    for (const char* next : {"Memo2", "Memo3", "Memo1"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), memo(next)) << next;
    }
    EXPECT_EQ(memo("Memo1")->toPlainText(), QStringLiteral("广州\n上海\n北京\n苏州")) << "Tab types nothing";
}

TEST_F(BuilderDialog, CreateBuildsTheSixteenKeywordsAndTwiceGivesTheSame)
{
    clickCreate();
    EXPECT_EQ(memo("Memo3")->toPlainText(), initialList);
    // The second click must replace the list; appending would give 32 lines.
    clickCreate();
    EXPECT_EQ(memo("Memo3")->toPlainText(), initialList);
}

struct WidgetBuildCase {
    const char* name;
    QString regions;
    QString trades;
    QString list;
};

void PrintTo(const WidgetBuildCase& c, std::ostream* os) { *os << c.name; }

// The parameter interface is added beside the fixture, so the table shares its set-up with the
// plain TEST_F tests.
class BuilderDialogTable : public BuilderDialog, public testing::WithParamInterface<WidgetBuildCase> {};

TEST_P(BuilderDialogTable, CreateTakesEachTypedLineWhole)
{
    memo("Memo1")->setPlainText(GetParam().regions);
    memo("Memo2")->setPlainText(GetParam().trades);
    // Old text makes the rows with an empty result meaningful: Create must clear the box, not
    // leave it alone.
    memo("Memo3")->setPlainText(QStringLiteral("旧的内容"));
    clickCreate();
    EXPECT_EQ(memo("Memo3")->toPlainText(), GetParam().list);
}

// Chinese arrives from the input method as a committed string.
void commitInput(QWidget* w, const QString& text)
{
    // QTest::keyClicks suits the plain ASCII text, while this event carries the Chinese. sendEvent
    // delivers it at once, so the text is in the box on return.
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(w, &event);
}

// The 21 characters at 12 pixels need about 252 pixels, well over the 137 of the box. The table
// below and the wrapping test share this word so that one proves the premise of the other.
const QString longWord = QStringLiteral("这是一个比编辑框宽得多的很长很长的地区名称");

// In the wrapped row one long region and two trades must give exactly two lines. If the rows on
// screen were taken as words, each fragment would pair with both trades and give more.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderDialogTable,
    testing::Values(WidgetBuildCase{"emptyRegions", QString(), QStringLiteral("服装"), QString()},
                    WidgetBuildCase{"emptyTrades", QStringLiteral("广州"), QString(), QString()},
                    WidgetBuildCase{"emptyLineBetweenRegions", QStringLiteral("广州\n\n上海"),
                                    QStringLiteral("服装\n时装"),
                                    QStringLiteral("广州 服装\n广州 时装\n 服装\n 时装\n上海 服装\n上海 时装\n")},
                    WidgetBuildCase{"finalLineEndAddsNoWord", QStringLiteral("广州\n"), QStringLiteral("服装\n"),
                                    QStringLiteral("广州 服装\n")},
                    WidgetBuildCase{"wrappedLineIsOneWord", longWord, QStringLiteral("服装\n时装"),
                                    longWord + QStringLiteral(" 服装\n") + longWord + QStringLiteral(" 时装\n")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BuilderDialog, WrappedLineReallyWrapsInTheBox)
{
    memo("Memo1")->setPlainText(longWord);
    // Pending layout work is run before the rows are counted.
    QApplication::processEvents();
    // A block is one line of the text, and lineCount() gives the rows it takes on screen.
    EXPECT_GT(memo("Memo1")->document()->firstBlock().layout()->lineCount(), 1) << "the case above is meaningful";
}

TEST_F(BuilderDialog, SaveAsksWithTheDialogsSettings)
{
    // No answer is set, so the dialog counts as cancelled, yet its options are still recorded for
    // the checks.
    clickSave();
    ASSERT_EQ(specs.size(), 1u);
    const filedialogs::Options& options = specs[0];
    EXPECT_EQ(options.mode, filedialogs::Mode::Save);
    EXPECT_EQ(options.objectName, QStringLiteral("SaveDialog1"));
    EXPECT_EQ(options.title, QStringLiteral("生成搜索关键词列表文件"));
    EXPECT_EQ(options.filter, QStringLiteral("Text files(*.txt)|*.txt|All files(*.*)|*.*"));
    EXPECT_EQ(options.defaultSuffix, QStringLiteral("txt"));
    EXPECT_EQ(options.directory, qs(appDir.path()));
    EXPECT_EQ(options.fileName, QStringLiteral("搜索关键词列表文件.txt"));
    EXPECT_TRUE(options.confirmOverwrite);
    EXPECT_TRUE(std::filesystem::is_empty(appDir.path())) << "cancelled: nothing written";
    EXPECT_TRUE(boxRequests.empty());
}

TEST_F(BuilderDialog, SavesTheBuiltListInGbkWithCrLf)
{
    const auto path = appDir / "搜索关键词列表文件.txt";
    answer = qs(path);
    clickCreate();
    clickSave();
    EXPECT_TRUE(boxRequests.empty());
    EXPECT_EQ(test::readBytes(path), gbk("广州 服装\r\n广州 服饰\r\n广州 制衣\r\n广州 时装\r\n"
                                         "上海 服装\r\n上海 服饰\r\n上海 制衣\r\n上海 时装\r\n"
                                         "北京 服装\r\n北京 服饰\r\n北京 制衣\r\n北京 时装\r\n"
                                         "苏州 服装\r\n苏州 服饰\r\n苏州 制衣\r\n苏州 时装\r\n"));
    // Four characters of two bytes and a blank make 9, CR LF adds 2, so 16 lines come to 176
    // bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 16u * (9 + 2)) << "two bytes a character, a blank, CR LF";
    EXPECT_EQ(countTextLines(path), 16) << "an import counts 16 keywords";
}

TEST_F(BuilderDialog, SavesWhatTheUserTypedAsIs)
{
    const auto path = appDir / "typed.txt";
    answer = qs(path);
    QPlainTextEdit* box = memo("Memo3");
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("ab "));
    commitInput(box, QStringLiteral("词"));
    // The first Return ends the line and the second leaves an empty one, hence two CR LF in a row
    // in the file. The blanks at the ends of the typed lines must survive too.
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, QStringLiteral(" cd "));
    clickSave();
    EXPECT_EQ(test::readBytes(path), gbk("ab 词\r\n\r\n cd ")) << "nothing added after the last line";
}

TEST_F(BuilderDialog, CharacterOutsideGbkIsSavedAsQuestionMark)
{
    const auto path = appDir / "q.txt";
    answer = qs(path);
    // The emoji is two UTF-16 units in a QString but must become a single question mark, not two.
    memo("Memo3")->setPlainText(QStringLiteral("a\U0001F600b\n"));
    clickSave();
    EXPECT_EQ(test::readBytes(path), "a?b\r\n");
}

TEST_F(BuilderDialog, EmptyListGivesAnEmptyFileOverAnOldOne)
{
    const auto path = appDir / "old.txt";
    // Old content tells an empty save apart from a skipped one, which would leave these bytes in
    // place.
    test::writeBytes(path, "old words\r\n");
    answer = qs(path);
    // With no region words there are no pairs, so Create leaves Memo3 empty whatever Memo2 holds.
    memo("Memo1")->clear();
    clickCreate();
    ASSERT_TRUE(memo("Memo3")->toPlainText().isEmpty());
    clickSave();
    EXPECT_TRUE(boxRequests.empty());
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(BuilderDialog, UncreatableFileShowsCannotCreateFileAndDialogStays)
{
    const auto path = appDir / "missing" / "k.txt";
    answer = qs(path);
    clickCreate();
    clickSave();
    ASSERT_EQ(boxRequests.size(), 1u);
    EXPECT_EQ(boxRequests[0].kind, boxes::Kind::Error);
    // The box shows the message of the failed save with a full stop added; the message itself ends
    // with the path.
    EXPECT_EQ(boxRequests[0].text, QStringLiteral("Cannot create file ") + qs(path) + QLatin1Char('.'));
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
    EXPECT_TRUE(form.isVisible());
    // The list must survive the failure, so the user can save it again elsewhere.
    EXPECT_EQ(memo("Memo3")->toPlainText(), initialList);
}

TEST_F(BuilderDialog, WordsAndListStayFromOneOpeningToTheNext)
{
    memo("Memo1")->setPlainText(QStringLiteral("杭州"));
    clickCreate();
    // A line added by hand tells keeping the text apart from building it again, which would lose
    // this line.
    memo("Memo3")->appendPlainText(QStringLiteral("手工加的"));
    const QString list = memo("Memo3")->toPlainText();
    // Closing must just hide the form. It is a member of the fixture, so a form that deleted
    // itself on close would be destroyed twice.
    form.close();
    EXPECT_FALSE(form.isVisible());
    form.show();
    EXPECT_EQ(memo("Memo1")->toPlainText(), QStringLiteral("杭州"));
    EXPECT_EQ(memo("Memo2")->toPlainText(), QStringLiteral("服装\n服饰\n制衣\n时装"));
    EXPECT_EQ(memo("Memo3")->toPlainText(), list);
}

TEST_F(BuilderDialog, EscapeLeavesTheDialogOpen)
{
    // A QDialog hides itself on Escape by default; this form must stay visible instead.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
}

} // namespace
