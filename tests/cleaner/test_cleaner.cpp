/*
 * Tests the deletion of cache entries and the clearing of the history first as plain functions,
 * then through the button of the dialog. Expected behaviour is mostly written as the full list of
 * calls that the fake cache and the fake history log. A click clears the history first and the
 * cache second, so an exception in the first step leaves the cache alone, while a mere false from
 * ClearHistory does not. The dialog drops exceptions without a box, and an enumeration that was
 * opened is closed on the error path too.
 */
#include "cleaner/tdelform.h"
#include "cleaner/urlcleaner.h"
#include "fakecache.h"
#include "ui/boxes.h"

#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quembry;
using quembry::test::FakeHistoryFactory;
using quembry::test::FakeUrlCache;
using Log = std::vector<std::string>;
using Names = std::vector<std::string>;

namespace {

// ---- DeleteUrlCacheEntries over the fake cache ----

struct PassCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    Names entries;
    std::set<std::string> locked;
    // -1 lets the enumeration run to its end.
    int failNextAfter;
    // Compared as a whole, so an extra, missing or swapped call fails the row.
    Log log;
    Names left;
};

class DeletePass : public testing::TestWithParam<PassCase> {};

TEST_P(DeletePass, FollowsTheEnumerationProtocol)
{
    const PassCase& c = GetParam();
    Log log;
    FakeUrlCache cache(log);
    cache.entries = c.entries;
    cache.locked = c.locked;
    cache.failNextAfter = c.failNextAfter;
    // The pass gets no result to report; log, remaining entries and the closed handle are the
    // evidence.
    DeleteUrlCacheEntries(cache);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(cache.entries, c.left);
    EXPECT_FALSE(cache.open());
}

// An entry takes two find calls: one without a buffer to learn the size, one with exactly that
// size. For "x" the first call reports 101 and the second, with 101 bytes, delivers it. At the end
// the size is 0, so the second call has no buffer either, and "next:none" appears twice before the
// close. An empty cache does the same with "first:none". In the failing row the enumeration stops
// after one entry, so "b" and "c" are never asked to be deleted.
INSTANTIATE_TEST_SUITE_P(Cases, DeletePass,
                         testing::Values(
                             // Nothing to enumerate: the close call gets the null handle.
                             PassCase{"EmptyCache", {}, {}, -1, {"first:none", "first:none", "close:0"}, {}},
                             PassCase{
                                 "OneEntry",
                                 {"http://a/"},
                                 {},
                                 -1,
                                 {"first:none", "first:109", "delete:http://a/", "next:none", "next:none", "close:81"},
                                 {}},
                             // Each buffer is as big as the enumeration said that entry needs.
                             PassCase{"EntriesOfDifferentSizes",
                                      {"x", "http://longer.example/"},
                                      {},
                                      -1,
                                      {"first:none", "first:101", "delete:x", "next:none", "next:122",
                                       "delete:http://longer.example/", "next:none", "next:none", "close:81"},
                                      {}},
                             PassCase{"LockedEntryStaysAndThePassGoesOn",
                                      {"a", "b", "c"},
                                      {"b"},
                                      -1,
                                      {"first:none", "first:101", "delete:a", "next:none", "next:101", "delete:b",
                                       "next:none", "next:101", "delete:c", "next:none", "next:none", "close:81"},
                                      {"b"}},
                             PassCase{"EnumerationFailingMidwayEndsThePass",
                                      {"a", "b", "c"},
                                      {},
                                      1,
                                      {"first:none", "first:101", "delete:a", "next:none", "next:none", "close:81"},
                                      {"b", "c"}}),
                         [](const testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

TEST(ClearUrlHistory, ClearsAndReleasesTheObject)
{
    Log log;
    FakeHistoryFactory factory(log);
    factory.history = {"http://a/", "http://b/"};
    ClearUrlHistory(factory);
    // "release" as the last entry shows that the object is gone once the function has returned.
    EXPECT_EQ(log, (Log{"create", "clear", "release"}));
    EXPECT_TRUE(factory.history.empty());
}

TEST(ClearUrlHistory, IgnoresAFailingClearHistory)
{
    Log log;
    FakeHistoryFactory factory(log);
    factory.mode = FakeHistoryFactory::Mode::ClearFails;
    factory.history = {"http://a/"};
    // A false from ClearHistory is swallowed, and the object is still released.
    EXPECT_NO_THROW(ClearUrlHistory(factory));
    EXPECT_EQ(log, (Log{"create", "clear", "release"}));
}

TEST(ClearUrlHistory, MissingObjectRaises)
{
    Log log;
    FakeHistoryFactory factory(log);
    factory.mode = FakeHistoryFactory::Mode::Missing;
    // A null pointer from the factory is turned into an exception of its own type, while an
    // exception thrown by the factory comes out as a std::runtime_error. No object exists in
    // either case, so the log holds neither "clear" nor "release".
    EXPECT_THROW(ClearUrlHistory(factory), UrlHistoryMissing);
    factory.mode = FakeHistoryFactory::Mode::CreateThrows;
    EXPECT_THROW(ClearUrlHistory(factory), std::runtime_error);
    EXPECT_EQ(log, (Log{"create:missing", "create:throws"}));
}

TEST(ClearUrlHistory, ReleasesTheObjectWhenClearingRaises)
{
    Log log;
    FakeHistoryFactory factory(log);
    factory.mode = FakeHistoryFactory::Mode::ClearThrows;
    EXPECT_THROW(ClearUrlHistory(factory), std::runtime_error);
    // The exception leaves the function, yet the object is destroyed on the way out.
    EXPECT_EQ(log, (Log{"create", "clear", "release"}));
}

TEST(DeleteUrlCacheEntries, ClosesTheEnumerationWhenAStepRaises)
{
    Log log;
    FakeUrlCache cache(log);
    cache.entries = {"a", "b", "c"};
    cache.throwOnDelete = "b";
    EXPECT_THROW(DeleteUrlCacheEntries(cache), std::runtime_error);
    // "a" is gone, "b" throws, "c" is never reached, and the close call still comes last. A handle
    // left open would show here and in the check of open() below.
    EXPECT_EQ(log, (Log{"first:none", "first:101", "delete:a", "next:none", "next:101", "delete:b", "close:81"}));
    EXPECT_EQ(cache.entries, (Names{"b", "c"}));
    EXPECT_FALSE(cache.open());
}

// ---- the dialog ----

class CleanerDialog : public testing::Test {
protected:
    void SetUp() override
    {
        // Boxes are collected instead of failing at once, so a test can state that there were
        // none. The lambda holds this fixture, so TearDown has to remove it before the fixture
        // dies.
        boxes::setAnswerer([this](const boxes::Request& r) -> QVariant {
            boxesShown.push_back(r.text.toStdString());
            return {};
        });
        factory.history = {"http://visited.example/"};
        cache.entries = {"a", "b", "c"};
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

    // Declared before the factory and the cache, which are built with a reference to it.
    Log log;
    Log boxesShown;
    FakeHistoryFactory factory{log};
    FakeUrlCache cache{log};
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
    Tdelform form(&factory, &cache);
    form.show();
    click(form);
    EXPECT_TRUE(factory.history.empty());
    EXPECT_TRUE(cache.entries.empty());
    // Guards the slice of four entries below, which would otherwise run past the end of a short
    // log.
    ASSERT_GE(log.size(), 4u);
    // The history object is released before the cache gets its first call. The calls in between
    // are left to the pass cases above.
    EXPECT_EQ((Log{log.begin(), log.begin() + 4}), (Log{"create", "clear", "release", "first:none"}));
    EXPECT_EQ(log.back(), "close:81");
    EXPECT_TRUE(boxesShown.empty());
    EXPECT_TRUE(form.isVisible());
}

struct MissingCase {
    const char* name;
    FakeHistoryFactory::Mode mode;
    Log log;
};

// CleanerDialog already brings testing::Test, so only the parameter interface is added;
// TestWithParam would bring a second copy of that base.
class HistoryUnavailable : public CleanerDialog, public testing::WithParamInterface<MissingCase> {};

// The cache is not touched when the history step fails, and nobody is told.
TEST_P(HistoryUnavailable, ClickChangesNothing)
{
    // The mode takes effect at the click, when the history object is requested.
    factory.mode = GetParam().mode;
    Tdelform form(&factory, &cache);
    form.show();
    click(form);
    EXPECT_EQ(log, GetParam().log);
    // Holds for the raising ClearHistory too, because the fake throws before it empties its list.
    EXPECT_EQ(factory.history, (Names{"http://visited.example/"}));
    EXPECT_EQ(cache.entries, (Names{"a", "b", "c"}));
    EXPECT_TRUE(boxesShown.empty());
    EXPECT_TRUE(form.isVisible());
}

// The first two rows fail before an object exists; in the third the object exists and must be
// released. No row has a "first" entry, which is how an untouched cache shows in the log.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryUnavailable,
    testing::Values(MissingCase{"FactoryGivesNothing", FakeHistoryFactory::Mode::Missing, {"create:missing"}},
                    MissingCase{"FactoryRaises", FakeHistoryFactory::Mode::CreateThrows, {"create:throws"}},
                    MissingCase{
                        "ClearHistoryRaises", FakeHistoryFactory::Mode::ClearThrows, {"create", "clear", "release"}}),
    [](const testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

TEST_F(CleanerDialog, WithoutTargetsAClickDoesNothing)
{
    // A form built without arguments has nothing to work on, and a click on it must neither crash
    // nor show a box.
    Tdelform form;
    form.show();
    click(form);
    EXPECT_TRUE(boxesShown.empty());
    EXPECT_TRUE(form.isVisible());

    // The form uses the targets it has at the time of the click, so they can be supplied after it
    // is built and shown.
    form.setTargets(&factory, &cache);
    click(form);
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_TRUE(factory.history.empty());
}

TEST_F(CleanerDialog, FailingClearHistoryStillClearsTheCache)
{
    factory.mode = FakeHistoryFactory::Mode::ClearFails;
    Tdelform form(&factory, &cache);
    click(form);
    // The address is still there although the cache below is empty: only an exception stops the
    // click between its two steps.
    EXPECT_EQ(factory.history, (Names{"http://visited.example/"}));
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_TRUE(boxesShown.empty());
}

TEST_F(CleanerDialog, ErrorInTheMiddleIsDroppedSilently)
{
    cache.throwOnDelete = "b";
    Tdelform form(&factory, &cache);
    form.show();
    click(form);
    // Nothing is rolled back: the history was emptied before the cache failed, and "a" was deleted
    // before "b" raised the error.
    EXPECT_TRUE(factory.history.empty());
    EXPECT_EQ(cache.entries, (Names{"b", "c"}));
    EXPECT_EQ(log.back(), "close:81");
    EXPECT_TRUE(boxesShown.empty());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("清空IE历史数据"));
}

TEST_F(CleanerDialog, SecondClickDeletesOnlyWhatTheFirstLeft)
{
    cache.locked = {"b"};
    Tdelform form(&factory, &cache);
    click(form);
    // A locked entry does not end the pass, so "c" after it is deleted as well.
    EXPECT_EQ(cache.deleted, (Names{"a", "c"}));
    EXPECT_EQ(cache.entries, (Names{"b"}));

    // Unlocks "b" and starts a fresh log, so the list below holds the second click alone.
    cache.locked.clear();
    log.clear();
    click(form);
    // This list is kept over both clicks, so "b" comes last.
    EXPECT_EQ(cache.deleted, (Names{"a", "c", "b"}));
    EXPECT_TRUE(cache.entries.empty());
    // The second click goes through the history step again although the list is already empty,
    // then finds one entry of 101 bytes.
    EXPECT_EQ(log, (Log{"create", "clear", "release", "first:none", "first:101", "delete:b", "next:none", "next:none",
                        "close:81"}));
}

} // namespace
