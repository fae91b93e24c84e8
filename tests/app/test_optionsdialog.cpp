#include "app/optionsdialog.h"
#include "app/proxyprobe.h"
#include "app/tform1.h"
#include "localservers.h"
#include "testutil.h"
#include "ui/boxes.h"
#include "ui/filedialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace quembry;
using quembry::test::TempDir;

namespace {

const QString kDurationProblem = QStringLiteral("只能写成 90、30s、5m 或 1h\n（无单位为秒，最长 24h）");

// A problem label's text as shown, a line each.
QString shownText(const QLabel* label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// The dialog driven as a person does: clicks, and keys typed into the focused field.
class OptionsDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        boxes::setAnswerer([this](const boxes::Request& r) -> QVariant {
            shown.push_back(r);
            if (r.kind == boxes::Kind::Input)
                return QStringLiteral("0"); // 搜索's start position: the first keyword
            return {};
        });
        filedialogs::setAnswerer([this](const filedialogs::Options& options) {
            dialogs.push_back(options);
            return nextFiles;
        });
    }
    void TearDown() override
    {
        form.reset();
        boxes::setAnswerer(nullptr);
        filedialogs::setAnswerer(nullptr);
    }

    TForm1& openWindow(const std::string& searchHost = "127.0.0.1:9")
    {
        form = std::make_unique<TForm1>(dir.path() / "", TForm1::Options{searchHost});
        return *form;
    }
    // Clicks 设置 and returns the dialog it opened.
    OptionsDialog* openDialog()
    {
        QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SettingsButton")), Qt::LeftButton);
        dialog = form->findChild<OptionsDialog*>(QStringLiteral("OptionsDialog"));
        return dialog;
    }
    template <class T> T* field(const char* name) const
    {
        T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    void click(QWidget* widget)
    {
        // A check box or a radio button may stretch across its row: the click goes to its mark.
        const bool marked = qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {}, marked ? QPoint(6, widget->height() / 2) : QPoint());
    }
    void click(const char* name) { click(field<QWidget>(name)); }
    // Selects what the field holds and types over it.
    void retype(const char* name, const QString& text)
    {
        QWidget* widget = field<QWidget>(name);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(widget, Qt::Key_Delete);
        else
            QTest::keyClicks(widget, text);
    }
    QString text(const char* name) const { return field<QLineEdit>(name)->text(); }
    bool dialogOpen() const { return form->findChild<OptionsDialog*>(QStringLiteral("OptionsDialog")) != nullptr; }
    std::string optionsBytes() const { return test::readBytes(dir / kOptionsFileName); }
    bool optionsFileExists() const { return std::filesystem::exists(dir / kOptionsFileName); }
    // Closed dialogs are deleted later; the next findChild must not see them.
    void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    TempDir dir;
    std::unique_ptr<TForm1> form;
    OptionsDialog* dialog = nullptr;
    std::vector<boxes::Request> shown;
    std::vector<filedialogs::Options> dialogs;
    QStringList nextFiles;
};

TEST_F(OptionsDialogTest, SettingsButtonStandsAfterCleanAndOpensTheWindowModalDialog)
{
    openWindow();
    EXPECT_EQ(form->size(), QSize(624, 412));
    auto* settings = form->findChild<QToolButton*>(QStringLiteral("SettingsButton"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->text(), QStringLiteral("设置"));
    EXPECT_EQ(settings->toolTip(), QStringLiteral("设置搜索选项"));
    EXPECT_EQ(settings->geometry(), QRect(2 + 56 * 10, 2, 55, 23));
    EXPECT_EQ(form->findChild<QToolButton*>(QStringLiteral("SpeedButton11"))->geometry(), QRect(2 + 56 * 9, 2, 55, 23));
    // Inside the tool bar's frame, not under its edge.
    auto* bar = form->findChild<QFrame*>(QStringLiteral("CoolBar1"));
    EXPECT_TRUE(bar->contentsRect().contains(settings->geometry())) << bar->contentsRect().width();
    EXPECT_FALSE(settings->icon().isNull());
    EXPECT_FALSE(settings->icon().pixmap(16, QIcon::Disabled).toImage() == settings->icon().pixmap(16).toImage());

    ASSERT_TRUE(openDialog());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("设置"));
    EXPECT_EQ(dialog->font().family(), QStringLiteral("宋体"));
    EXPECT_EQ(dialog->font().pixelSize(), 12);
    // Every control is named for the tests and for a screen reader.
    for (QWidget* control : dialog->findChildren<QWidget*>()) {
        if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QLineEdit*>(control) &&
            !qobject_cast<QAbstractSpinBox*>(control) && !qobject_cast<QComboBox*>(control) &&
            !qobject_cast<QTreeWidget*>(control))
            continue;
        if (qobject_cast<QLineEdit*>(control) && qobject_cast<QAbstractSpinBox*>(control->parentWidget()))
            continue; // a spin box's own editor
        EXPECT_FALSE(control->objectName().isEmpty()) << control->metaObject()->className();
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
    }
    click("CancelButton");
    settle();
    EXPECT_FALSE(dialogOpen());
}

// Every text of the dialog fits its control: nothing is cut at the program's font.
TEST_F(OptionsDialogTest, TextsFitTheirControls)
{
    openWindow();
    ASSERT_TRUE(openDialog());
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(dialog))
            continue;
        QString shownText;
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->wordWrap())
            shownText = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !qobject_cast<QToolButton*>(button))
            shownText = button->text();
        if (shownText.isEmpty())
            continue;
        EXPECT_GE(widget->width(), widget->minimumSizeHint().width()) << shownText.toStdString();
        EXPECT_GE(widget->height(), widget->minimumSizeHint().height()) << shownText.toStdString();
    }
    EXPECT_GE(dialog->width(), dialog->minimumSizeHint().width());
    EXPECT_GE(dialog->height(), dialog->minimumSizeHint().height());
}

TEST_F(OptionsDialogTest, ShowsTheFileAndOkWritesExactlyWhatWasChanged)
{
    const std::string before = "# Quembry \xE9\x80\x89\xE9\xA1\xB9\r\n"
                               "[run]\r\n"
                               "onBlock=wait\r\n"
                               "blockWait=5m\r\n"
                               "retries=3\r\n"
                               "jitter=10\r\n"
                               "\r\n"
                               "[proxy]\r\n"
                               "proxy=http://127.0.0.1:8080\r\n"
                               "\r\n"
                               "[filter]\r\n"
                               "address=origin\r\n";
    test::writeBytes(dir / kOptionsFileName, before);
    openWindow();
    ASSERT_TRUE(shown.empty());
    ASSERT_TRUE(openDialog());
    EXPECT_TRUE(field<QCheckBox>("OnBlockWaitBox")->isChecked());
    EXPECT_EQ(text("BlockWaitEdit"), QStringLiteral("5m"));
    EXPECT_EQ(field<QSpinBox>("RetriesSpin")->value(), 3);
    EXPECT_EQ(text("ErrorWaitEdit"), QStringLiteral("0"));
    EXPECT_EQ(field<QSpinBox>("JitterSpin")->text(), QStringLiteral("10%"));
    EXPECT_TRUE(field<QRadioButton>("OneProxyRadio")->isChecked());
    EXPECT_EQ(text("ProxyEdit"), QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_TRUE(text("ProxyListEdit").isEmpty());
    EXPECT_FALSE(field<QLineEdit>("ProxyPasswordEdit")->isEnabled()); // no user, no password
    EXPECT_EQ(field<QLineEdit>("ProxyPasswordEdit")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(text("ExcludeEdit").isEmpty());
    EXPECT_EQ(field<QComboBox>("AddressBox")->currentText(), QStringLiteral("网站根地址"));
    EXPECT_FALSE(field<QCheckBox>("CollectRelatedBox")->isChecked());
    EXPECT_TRUE(text("RelatedFileEdit").isEmpty());

    // 确定 without a change leaves every byte.
    click("OkButton");
    settle();
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(optionsBytes(), before);

    ASSERT_TRUE(openDialog());
    retype("RetriesSpin", QStringLiteral("7"));
    retype("ErrorWaitEdit", QStringLiteral("30s"));
    field<QComboBox>("AddressBox")->setFocus();
    QTest::keyClick(field<QComboBox>("AddressBox"), Qt::Key_Down);
    click("CollectRelatedBox");
    const auto related = dir / "相关.txt";
    nextFiles = {qStringFromPath(related)};
    click("RelatedFileBrowse");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].mode, filedialogs::Mode::Save);
    EXPECT_EQ(dialogs[0].title, QStringLiteral("相关搜索词保存到"));
    EXPECT_FALSE(dialogs[0].confirmOverwrite);
    EXPECT_EQ(text("RelatedFileEdit"), qStringFromPath(related));
    click("OkButton");
    settle();
    EXPECT_FALSE(dialogOpen());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(optionsBytes(), "# Quembry \xE9\x80\x89\xE9\xA1\xB9\r\n"
                              "[run]\r\n"
                              "onBlock=wait\r\n"
                              "blockWait=5m\r\n"
                              "retries=7\r\n"
                              "jitter=10\r\n"
                              "errorWait=30s\r\n"
                              "\r\n"
                              "[proxy]\r\n"
                              "proxy=http://127.0.0.1:8080\r\n"
                              "\r\n"
                              "[filter]\r\n"
                              "address=host\r\n"
                              "\r\n"
                              "[related]\r\n"
                              "collect=true\r\n"
                              "file=" +
                                  related.string() + "\r\n");
    EXPECT_EQ(form->options().run.retries, 7);
    EXPECT_EQ(form->options().run.errorWait, std::chrono::seconds(30));
    EXPECT_EQ(form->options().filter.address, AddressOption::Host);
    EXPECT_EQ(form->options(), readOptionsFile(dir.path()).options);
}

TEST_F(OptionsDialogTest, CancelLeavesTheFileAndTheOptions)
{
    const std::string before = "[run]\r\nretries=3\r\n";
    test::writeBytes(dir / kOptionsFileName, before);
    openWindow();
    ASSERT_TRUE(openDialog());
    retype("RetriesSpin", QStringLiteral("9"));
    click("NoProxyRadio");
    click("CollectRelatedBox");
    click("CancelButton");
    settle();
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(optionsBytes(), before);
    EXPECT_EQ(form->options(), readOptionsFile(dir.path()).options);
    // The next opening shows the file again, not what was typed.
    ASSERT_TRUE(openDialog());
    EXPECT_EQ(field<QSpinBox>("RetriesSpin")->value(), 3);
    EXPECT_FALSE(field<QCheckBox>("CollectRelatedBox")->isChecked());
}

TEST_F(OptionsDialogTest, AFileThatCannotBeWrittenShowsTheErrorBoxAndKeepsTheDialog)
{
    openWindow();
    ASSERT_TRUE(openDialog());
    retype("RetriesSpin", QStringLiteral("5"));
    test::withFileSizeLimit(1, [&] { click("OkButton"); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Error);
    EXPECT_EQ(shown[0].caption, QStringLiteral("『Quembry』V2.0 "));
    EXPECT_EQ(shown[0].text, QStringLiteral("Stream write error."));
    settle();
    ASSERT_TRUE(dialogOpen());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(form->options().run.retries, 3);
    EXPECT_FALSE(optionsFileExists());

    click("OkButton");
    settle();
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(optionsBytes(), "[run]\r\nretries=5\r\n");
    EXPECT_EQ(form->options().run.retries, 5);
}

TEST_F(OptionsDialogTest, DuringARunTheDialogOpensAndWhatItSavesIsForTheNextRun)
{
    const auto keywords = dir / "kw.txt";
    test::writeBytes(keywords, "a\r\nb\r\n");
    openWindow();
    nextFiles = {qStringFromPath(keywords)};
    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton4")), Qt::LeftButton);
    nextFiles.clear();
    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton2")), Qt::LeftButton);
    ASSERT_TRUE(form->run().running());
    EXPECT_EQ(form->run().policy().retries, 3);

    EXPECT_TRUE(form->findChild<QToolButton*>(QStringLiteral("SettingsButton"))->isEnabled());
    ASSERT_TRUE(openDialog());
    retype("RetriesSpin", QStringLiteral("9"));
    click("OkButton");
    settle();
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(optionsBytes(), "[run]\r\nretries=9\r\n");
    EXPECT_EQ(form->options().run.retries, 9);
    EXPECT_EQ(form->run().policy().retries, 3); // the run goes on as it began
    EXPECT_TRUE(form->run().running());

    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton3")), Qt::LeftButton);
    form->Timer1Timer();
    ASSERT_FALSE(form->run().running());
    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton2")), Qt::LeftButton);
    ASSERT_TRUE(form->run().running());
    EXPECT_EQ(form->run().policy().retries, 9);
    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton3")), Qt::LeftButton);
    form->Timer1Timer();
}

struct BadDuration {
    const char* name;
    const char* field; // the duration field
    const char* problemLabel;
    const char* text;
    const char* mendedLine; // the file's line once "90" is typed instead
};

class BadDurations : public OptionsDialogTest, public testing::WithParamInterface<BadDuration> {};

TEST_P(BadDurations, ShowInRedAndKeepOkFromSavingUntilMended)
{
    const BadDuration& row = GetParam();
    openWindow();
    ASSERT_TRUE(openDialog());
    auto* edit = field<QLineEdit>(row.field);
    auto* problem = field<QLabel>(row.problemLabel);
    const QColor normal = edit->palette().color(QPalette::Text);
    EXPECT_FALSE(problem->isVisible());
    retype(row.field, QString::fromUtf8(row.text));
    EXPECT_EQ(edit->text(), QString::fromUtf8(row.text));
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(shownText(problem), kDurationProblem);
    EXPECT_EQ(problem->accessibleName(), kDurationProblem);
    EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(200, 0, 0));

    click("OkButton");
    settle();
    ASSERT_TRUE(dialogOpen());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(optionsFileExists());
    EXPECT_TRUE(shown.empty());

    retype(row.field, QStringLiteral("90"));
    EXPECT_FALSE(problem->isVisible());
    EXPECT_EQ(edit->palette().color(QPalette::Text), normal);
    click("OkButton");
    settle();
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(optionsBytes(), std::string("[run]\r\n") + row.mendedLine + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadDurations,
    testing::Values(BadDuration{"words", "BlockWaitEdit", "BlockWaitProblem", "5 minutes", "blockWait=90s"},
                    BadDuration{"overADay", "BlockWaitEdit", "BlockWaitProblem", "25h", "blockWait=90s"},
                    BadDuration{"empty", "BlockWaitEdit", "BlockWaitProblem", "", "blockWait=90s"},
                    BadDuration{"fraction", "ErrorWaitEdit", "ErrorWaitProblem", "1.5h", "errorWait=90s"},
                    BadDuration{"negative", "ErrorWaitEdit", "ErrorWaitProblem", "-1", "errorWait=90s"},
                    BadDuration{"unitAlone", "ErrorWaitEdit", "ErrorWaitProblem", "m", "errorWait=90s"},
                    BadDuration{"unknownUnit", "ErrorWaitEdit", "ErrorWaitProblem", "3d", "errorWait=90s"}),
    [](const testing::TestParamInfo<BadDuration>& info) { return std::string(info.param.name); });

struct BadProxy {
    const char* name;
    const char* text;
    const char* message;
};

class BadProxies : public OptionsDialogTest, public testing::WithParamInterface<BadProxy> {};

TEST_P(BadProxies, KeepOkFromSavingWithTheReasonShown)
{
    const BadProxy& row = GetParam();
    openWindow();
    ASSERT_TRUE(openDialog());
    click("OneProxyRadio");
    retype("ProxyEdit", QString::fromUtf8(row.text));
    click("OkButton");
    settle();
    ASSERT_TRUE(dialogOpen());
    auto* problem = field<QLabel>("ProxyProblem");
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(shownText(problem), QString::fromUtf8(row.message));
    EXPECT_FALSE(problem->text().contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(problem->accessibleName().contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(optionsFileExists());
    EXPECT_TRUE(shown.empty());

    // Mended, it is saved.
    retype("ProxyEdit", QStringLiteral("socks5://127.0.0.1:1080"));
    EXPECT_FALSE(problem->isVisible());
    click("OkButton");
    settle();
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(optionsBytes(), "[proxy]\r\nproxy=socks5://127.0.0.1:1080\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadProxies,
    testing::Values(BadProxy{"empty", "", "代理地址是空的"},
                    BadProxy{"noScheme", "127.0.0.1:8080", "代理地址必须以 http:// 或 socks5:// 开头"},
                    BadProxy{"noPort", "http://127.0.0.1", "代理地址缺少端口（例如 http://127.0.0.1:8080）"},
                    BadProxy{"portTooHigh", "http://127.0.0.1:70000", "代理地址的端口必须是 1 到 65535 之间的整数"},
                    BadProxy{"path", "http://127.0.0.1:8080/proxy", "代理地址只能是“协议://主机:端口”，不能带路径"},
                    BadProxy{"password", "http://bob:hunter2@127.0.0.1:8080",
                             "代理地址不能带密码（密码只能写在代理列表文件里）：127.0.0.1:8080"},
                    BadProxy{"socksUser", "socks5://bob@127.0.0.1:1080",
                             "SOCKS5 代理不能带用户名和密码（Chromium 不支持 SOCKS5 代理的身份验证）：127.0.0.1:1080"}),
    [](const testing::TestParamInfo<BadProxy>& info) { return std::string(info.param.name); });

struct FileProblem {
    const char* name;
    const char* radio;  // chosen first, "" for none
    const char* browse; // the 浏览… button that picks the file
    const char* problemLabel;
    const char* bytes; // nullptr: the file is missing
    const char* message;
};

class FileProblems : public OptionsDialogTest, public testing::WithParamInterface<FileProblem> {};

TEST_P(FileProblems, KeepOkFromSavingWithTheLinesNamed)
{
    const FileProblem& row = GetParam();
    const auto file = dir / "chosen.txt";
    if (row.bytes)
        test::writeBytes(file, row.bytes);
    openWindow();
    ASSERT_TRUE(openDialog());
    if (*row.radio)
        click(row.radio);
    nextFiles = {qStringFromPath(file)};
    click(row.browse);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].mode, filedialogs::Mode::Open);
    click("OkButton");
    settle();
    ASSERT_TRUE(dialogOpen());
    auto* problem = field<QLabel>(row.problemLabel);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(shownText(problem), QString::fromUtf8(row.message).replace(QStringLiteral("%1"), qStringFromPath(file)));
    EXPECT_FALSE(optionsFileExists());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileProblems,
    testing::Values(
        FileProblem{"proxyListBadLines", "ProxyListRadio", "ProxyListBrowse", "ProxyProblem",
                    "# mine\r\nhttp://127.0.0.1:8080\r\n127.0.0.1:3128\r\nhttp://127.0.0.1\r\n",
                    "代理列表第 3 行无法使用：代理地址必须以 http:// 或 socks5:// 开头\n"
                    "代理列表第 4 行无法使用：代理地址缺少端口（例如 http://127.0.0.1:8080）"},
        FileProblem{"proxyListEmpty", "ProxyListRadio", "ProxyListBrowse", "ProxyProblem", "# none yet\r\n",
                    "代理列表里没有代理"},
        FileProblem{"proxyListMissing", "ProxyListRadio", "ProxyListBrowse", "ProxyProblem", nullptr,
                    "Cannot open file %1"},
        FileProblem{"exclusionBadLine", "", "ExcludeBrowse", "ExcludeProblem", "zhihu.com\r\n\r\ntitle:\r\n",
                    "排除文件第 3 行无法使用：“title:”（title: 后面缺少词语）"},
        FileProblem{"exclusionMissing", "", "ExcludeBrowse", "ExcludeProblem", nullptr, "Cannot open file %1"}),
    [](const testing::TestParamInfo<FileProblem>& info) { return std::string(info.param.name); });

TEST_F(OptionsDialogTest, AGoodListAndExclusionFileAreSavedAsChosen)
{
    const auto list = dir / "proxies.txt";
    const auto exclude = dir / "exclude.txt";
    test::writeBytes(list, "http://alice:pw@127.0.0.1:3128\r\nsocks5://127.0.0.1:1080\r\n");
    test::writeBytes(exclude, "zhihu.com\r\ntitle:广告\r\n");
    openWindow();
    ASSERT_TRUE(openDialog());
    click("ProxyListRadio");
    EXPECT_FALSE(field<QLineEdit>("ProxyEdit")->isEnabled());
    EXPECT_FALSE(field<QLineEdit>("ProxyPasswordEdit")->isEnabled());
    nextFiles = {qStringFromPath(list)};
    click("ProxyListBrowse");
    nextFiles = {qStringFromPath(exclude)};
    click("ExcludeBrowse");
    click("OkButton");
    settle();
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(optionsBytes(),
              "[proxy]\r\nlist=" + list.string() + "\r\n\r\n[filter]\r\nexclude=" + exclude.string() + "\r\n");
    // The list's password stays in the list.
    EXPECT_EQ(optionsBytes().find("pw"), std::string::npos);
}

// Two local proxies: Debian's tinyproxy in front of a local site, and a port that refuses.
class ProxyTest : public OptionsDialogTest {
protected:
    test::LocalHttpServer site{test::siteBehindProxy()};
};

TEST_F(ProxyTest, TestListsEachProxyByHostAndPortWithItsOutcome)
{
    test::TinyProxy tinyproxy;
    QUEMBRY_NEED(tinyproxy.start(dir.path()));
    const uint16_t refusing = test::freePort();
    const auto list = dir / "proxies.txt";
    test::writeBytes(list, "http://127.0.0.1:" + std::to_string(tinyproxy.port()) +
                               "\r\nhttp://127.0.0.1:" + std::to_string(refusing) + "\r\n");
    // The window's test page is the chosen engine's first page, here on the local site.
    openWindow("127.0.0.1:" + std::to_string(site.port()));
    ASSERT_TRUE(openDialog());
    auto* results = field<QTreeWidget>("ProxyTestResults");
    auto* test = field<QPushButton>("ProxyTestButton");
    EXPECT_FALSE(test->isEnabled()); // no proxy to test
    click("ProxyListRadio");
    nextFiles = {qStringFromPath(list)};
    click("ProxyListBrowse");
    ASSERT_TRUE(test->isEnabled());
    click(test);
    EXPECT_FALSE(test->isEnabled());
    ASSERT_EQ(results->topLevelItemCount(), 2);
    ASSERT_TRUE(test::waitUntil([&] { return test->isEnabled(); }));

    const QString first = QStringLiteral("127.0.0.1:%1").arg(tinyproxy.port());
    const QString second = QStringLiteral("127.0.0.1:%1").arg(refusing);
    EXPECT_EQ(results->topLevelItem(0)->text(0), first);
    EXPECT_EQ(results->topLevelItem(0)->text(1), QStringLiteral("HTTP 200"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ 毫秒$")).match(results->topLevelItem(0)->text(2)).hasMatch())
        << results->topLevelItem(0)->text(2).toStdString();
    EXPECT_EQ(results->topLevelItem(1)->text(0), second);
    EXPECT_EQ(results->topLevelItem(1)->text(1), QStringLiteral("失败：代理拒绝连接"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ 毫秒$")).match(results->topLevelItem(1)->text(2)).hasMatch());
    ASSERT_EQ(site.heads.size(), 1u);
    EXPECT_TRUE(site.heads[0].startsWith("GET /search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=test"
                                         "&start=0&cl=3 HTTP/1.1\r\n"))
        << site.heads[0].toStdString();
    // A test saves nothing.
    EXPECT_FALSE(optionsFileExists());
}

TEST_F(ProxyTest, AWrongPasswordFailsWithTheProxysStatusInsteadOfHanging)
{
    test::TinyProxy tinyproxy;
    QUEMBRY_NEED(tinyproxy.start(dir.path(), "alice right-pw"));
    test::LocalHttpServer strict(test::proxyRefusingEveryPassword());
    const std::string at = "@127.0.0.1:" + std::to_string(tinyproxy.port());
    const auto list = dir / "proxies.txt";
    test::writeBytes(list, "http://alice:wrong" + at + "\r\nhttp://alice:right-pw" + at +
                               "\r\nhttp://127.0.0.1:" + std::to_string(tinyproxy.port()) +
                               "\r\nhttp://alice:pw@127.0.0.1:" + std::to_string(strict.port()) + "\r\n");
    OptionsDialog own(Options{}, [](const Options&) {});
    dialog = &own;
    own.setTestUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(site.port())));
    own.show();
    click("ProxyListRadio");
    nextFiles = {qStringFromPath(list)};
    click("ProxyListBrowse");
    click("ProxyTestButton");
    auto* results = field<QTreeWidget>("ProxyTestResults");
    ASSERT_TRUE(test::waitUntil([&] { return field<QPushButton>("ProxyTestButton")->isEnabled(); }));
    ASSERT_EQ(results->topLevelItemCount(), 4);
    // tinyproxy 1.11 answers a wrong password with 401, a missing one with 407.
    EXPECT_EQ(results->topLevelItem(0)->text(1), QStringLiteral("失败：代理不接受这个用户名或密码（HTTP 401）"));
    EXPECT_EQ(results->topLevelItem(1)->text(1), QStringLiteral("HTTP 200"));
    EXPECT_EQ(results->topLevelItem(2)->text(1), QStringLiteral("失败：代理要求用户名和密码（HTTP 407）"));
    EXPECT_EQ(results->topLevelItem(3)->text(1), QStringLiteral("失败：代理不接受这个用户名或密码（HTTP 407）"));
    // The strict proxy was asked once without and once with the password, then left alone.
    EXPECT_EQ(strict.heads.size(), 2u);
    for (int i = 0; i < results->topLevelItemCount(); ++i)
        EXPECT_FALSE(results->topLevelItem(i)->text(0).contains(QStringLiteral("alice"))) << i;
    EXPECT_EQ(site.heads.size(), 1u);
}

TEST_F(ProxyTest, AProxyThatNeverAnswersEndsAtTheTimeOut)
{
    test::LocalHttpServer silent([](const QByteArray&) { return QByteArray(); });
    ProxyProbe probe;
    std::vector<ProbeResult> results;
    bool finished = false;
    QObject::connect(&probe, &ProxyProbe::resultReady, [&](int, const ProbeResult& r) { results.push_back(r); });
    QObject::connect(&probe, &ProxyProbe::finished, [&] { finished = true; });
    ProxyAddress proxy;
    proxy.host = "127.0.0.1";
    proxy.port = silent.port();
    probe.start({proxy}, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(site.port())), std::chrono::seconds(1));
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].answered);
    EXPECT_EQ(results[0].failure, "1 秒内没有应答");
    EXPECT_EQ(probeOutcomeText(results[0]), "失败：1 秒内没有应答");
    EXPECT_EQ(silent.heads.size(), 1u);
}

} // namespace
