#include "cleaner/browserdataport.h"
#include "cleaner/tdelform.h"
#include "fakebrowserdata.h"
#include "ui/boxes.h"

#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quembry;
using quembry::test::FakeBrowserData;
using History = FakeBrowserData::History;
using Log = std::vector<std::string>;
using Names = std::vector<std::string>;

namespace {

// ---- clearHistoryAndCache over the fake browser data ----

enum class Raises { Nothing, HistoryMissing, OtherError };

struct PassCase {
    const char* name;
    History mode;
    Log log;
    Raises raises;
    Names historyLeft;
    Names cacheLeft;
};

class ClearPass : public testing::TestWithParam<PassCase> {};

TEST_P(ClearPass, ClearsTheHistoryThenTheCache)
{
    const PassCase& c = GetParam();
    Log log;
    FakeBrowserData data(log);
    data.mode = c.mode;
    data.history = {"http://a/", "http://b/"};
    data.cache = {"a", "b"};
    Raises raised = Raises::Nothing;
    try {
        clearHistoryAndCache(data);
    } catch (const UrlHistoryMissing& e) {
        EXPECT_STREQ(e.what(), "history object missing");
        raised = Raises::HistoryMissing;
    } catch (const std::runtime_error&) {
        raised = Raises::OtherError;
    }
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(data.history, c.historyLeft);
    EXPECT_EQ(data.cache, c.cacheLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClearPass,
    testing::Values(PassCase{"HistoryWorks", History::Works, {"history", "cache"}, Raises::Nothing, {}, {}},
                    // A failure the browser reports is ignored: the cache is cleared all the same.
                    PassCase{"HistoryReportsAFailure",
                             History::Fails,
                             {"history:fails", "cache"},
                             Raises::Nothing,
                             {"http://a/", "http://b/"},
                             {}},
                    // An error leaves the cache alone and reaches the caller.
                    PassCase{"HistoryMissing",
                             History::Missing,
                             {"history:missing"},
                             Raises::HistoryMissing,
                             {"http://a/", "http://b/"},
                             {"a", "b"}},
                    PassCase{"HistoryRaises",
                             History::Throws,
                             {"history:throws"},
                             Raises::OtherError,
                             {"http://a/", "http://b/"},
                             {"a", "b"}}),
    [](const testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

TEST(ClearPass, ACacheErrorReachesTheCaller)
{
    Log log;
    FakeBrowserData data(log);
    data.history = {"http://a/"};
    data.cache = {"a", "b", "c"};
    data.throwOnDelete = "b";
    EXPECT_THROW(clearHistoryAndCache(data), std::runtime_error);
    EXPECT_EQ(log, (Log{"history", "cache"}));
    EXPECT_TRUE(data.history.empty());
    EXPECT_EQ(data.cache, (Names{"b", "c"}));
}

// ---- the dialog ----

class CleanerDialog : public testing::Test {
protected:
    void SetUp() override
    {
        boxes::setAnswerer([this](const boxes::Request& r) -> QVariant {
            boxesShown.push_back(r.text.toStdString());
            return {};
        });
        data.history = {"http://visited.example/"};
        data.cache = {"a", "b", "c"};
    }
    void TearDown() override { boxes::setAnswerer(nullptr); }

    void click(Tdelform& form)
    {
        auto* button = form.findChild<QToolButton*>(QStringLiteral("SpeedButton4"));
        // A fatal assertion leaves only this helper, not the test that called it; it keeps the
        // null button from being clicked.
        ASSERT_TRUE(button);
        button->click();
    }

    Log log;
    Log boxesShown;
    FakeBrowserData data{log};
};

TEST_F(CleanerDialog, HasItsDesignedLook)
{
    // No targets are needed here, since nothing is clicked.
    Tdelform form;
    EXPECT_EQ(form.objectName(), QStringLiteral("delform"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("清空IE历史数据"));
    EXPECT_EQ(form.size(), QSize(194, 84)); // 202 x 111 with the frame
    EXPECT_EQ(form.font().family(), QStringLiteral("宋体"));
    EXPECT_EQ(form.font().pixelSize(), 12);
    EXPECT_FALSE(form.windowIcon().isNull());
    EXPECT_FALSE(form.isVisible());
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    // Centred by the size with the frame: half of 202 x 111 is 101 x 55 in whole numbers. Using
    // the inner 194 x 84 would put the form elsewhere.
    EXPECT_EQ(form.pos(), screen->availableGeometry().center() - QPoint(101, 55));

    // Only direct children count, so widgets nested deeper would not disturb the check for a
    // single control.
    const QList<QWidget*> controls = form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(controls.size(), 1);
    auto* button = qobject_cast<QToolButton*>(controls.front());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->objectName(), QStringLiteral("SpeedButton4"));
    EXPECT_EQ(button->geometry(), QRect(58, 20, 70, 37));
    EXPECT_EQ(button->text(), QStringLiteral("清理"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("反馈改进意见"));
    EXPECT_EQ(button->iconSize(), QSize(32, 32));
    // An icon may report a smaller size than asked for but not a larger one, so equality shows
    // that it really has a 32 x 32 picture.
    EXPECT_EQ(button->icon().actualSize(QSize(32, 32)), QSize(32, 32));
    EXPECT_TRUE(button->autoRaise());
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
}

TEST_F(CleanerDialog, ClickClearsHistoryThenTheWholeCache)
{
    Tdelform form(&data);
    form.show();
    click(form);
    EXPECT_TRUE(data.history.empty());
    EXPECT_TRUE(data.cache.empty());
    EXPECT_EQ(log, (Log{"history", "cache"}));
    EXPECT_TRUE(boxesShown.empty());
    EXPECT_TRUE(form.isVisible());
}

struct MissingCase {
    const char* name;
    History mode;
    Log log;
};

// CleanerDialog already brings testing::Test, so only the parameter interface is added;
// TestWithParam would bring a second copy of that base.
class HistoryUnavailable : public CleanerDialog, public testing::WithParamInterface<MissingCase> {};

// The cache is not touched when the history step fails, and nobody is told.
TEST_P(HistoryUnavailable, ClickChangesNothing)
{
    data.mode = GetParam().mode;
    Tdelform form(&data);
    form.show();
    click(form);
    EXPECT_EQ(log, GetParam().log);
    EXPECT_EQ(data.history, (Names{"http://visited.example/"}));
    EXPECT_EQ(data.cache, (Names{"a", "b", "c"}));
    EXPECT_TRUE(boxesShown.empty());
    EXPECT_TRUE(form.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryUnavailable,
                         testing::Values(MissingCase{"HistoryMissing", History::Missing, {"history:missing"}},
                                         MissingCase{"HistoryRaises", History::Throws, {"history:throws"}}),
                         [](const testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

TEST_F(CleanerDialog, WithoutBrowserDataAClickDoesNothing)
{
    Tdelform form;
    form.show();
    click(form);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(boxesShown.empty());
    EXPECT_TRUE(form.isVisible());

    form.setBrowserData(&data);
    click(form);
    EXPECT_TRUE(data.cache.empty());
    EXPECT_TRUE(data.history.empty());
}

TEST_F(CleanerDialog, FailingClearHistoryStillClearsTheCache)
{
    data.mode = History::Fails;
    Tdelform form(&data);
    click(form);
    EXPECT_EQ(data.history, (Names{"http://visited.example/"}));
    EXPECT_TRUE(data.cache.empty());
    EXPECT_TRUE(boxesShown.empty());
}

TEST_F(CleanerDialog, ErrorInTheMiddleIsDroppedSilently)
{
    data.throwOnDelete = "b";
    Tdelform form(&data);
    form.show();
    click(form);
    EXPECT_TRUE(data.history.empty());
    EXPECT_EQ(data.cache, (Names{"b", "c"}));
    EXPECT_EQ(log, (Log{"history", "cache"}));
    EXPECT_TRUE(boxesShown.empty());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("清空IE历史数据"));
}

TEST_F(CleanerDialog, SecondClickDeletesOnlyWhatTheFirstLeft)
{
    data.inUse = {"b"};
    Tdelform form(&data);
    click(form);
    EXPECT_EQ(data.deleted, (Names{"a", "c"}));
    EXPECT_EQ(data.cache, (Names{"b"}));

    data.inUse.clear();
    data.history = {"http://again.example/"};
    log.clear();
    click(form);
    EXPECT_EQ(data.deleted, (Names{"a", "c", "b"}));
    EXPECT_TRUE(data.cache.empty());
    EXPECT_TRUE(data.history.empty());
    EXPECT_EQ(log, (Log{"history", "cache"}));
}

} // namespace
