#include "app/tform1.h"
#include "testutil.h"
#include "ui/boxes.h"
#include "ui/filedialogs.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace quembry;
using quembry::test::TempDir;

namespace {

namespace fs = std::filesystem;

// 合并 of an input that the test writes into a FIFO from the window's own thread, a piece a
// tick of a timer: the merge cannot end unless the event loop turns while it runs, and the
// test decides when the input ends.
class MergeWindow : public testing::Test {
protected:
    void SetUp() override
    {
        boxes::setAnswerer([this](const boxes::Request& r) -> QVariant {
            shown.push_back(r);
            return {};
        });
        filedialogs::setAnswerer([this](const filedialogs::Options&) {
            QStringList next = answers.front();
            answers.erase(answers.begin());
            return next;
        });
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        test::writeBytes(output, "old\r\n");
        answers = {{qStringFromPath(fifo)}, {qStringFromPath(output)}};
        form = std::make_unique<TForm1>(appDir.path() / "", TForm1::Options{"127.0.0.1:9"});
        form->show();
        // 5,000 addresses, each four times in other letter case: 100,000 lines in all.
        for (int round = 0; round < 20; ++round)
            for (int i = 0; i < 5000; ++i) {
                std::string line = "http://www.site" + std::to_string(100000 + (i * 7919) % 5000) + ".example/";
                if (round % 4 == 1)
                    std::transform(line.begin(), line.end(), line.begin(), [](char c) { return std::toupper(c); });
                input += line + "\r\n";
            }
    }
    void TearDown() override
    {
        if (fd >= 0)
            ::close(fd);
        form.reset();
        boxes::setAnswerer(nullptr);
        filedialogs::setAnswerer(nullptr);
    }

    QDialog* dialog() const { return form->findChild<QDialog*>(QStringLiteral("MergeDialog")); }

    // Writes what the pipe takes; true once everything is written.
    bool feed()
    {
        if (fd < 0)
            fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // fails until the merge opens it
        while (fd >= 0 && written < input.size()) {
            const ssize_t n = ::write(fd, input.data() + written, std::min<size_t>(input.size() - written, 65536));
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
        }
        return written == input.size();
    }
    void endInput()
    {
        if (fd < 0)
            fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC); // lets a merge still opening it go on to the end
        ::close(fd);
        fd = -1;
    }

    // Presses 合并 with a timer that calls tick() every 10 ms until it returns false; then the
    // input ends. Returns the ticks that came while the merge ran.
    int mergeWhile(const std::function<bool()>& tick)
    {
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ++ticks;
            // A bound against a hang: after this many ticks the input ends whatever happened.
            if (!tick() || ticks > 5000) {
                timer.stop();
                endInput();
            }
        });
        timer.start();
        // Should the merge hold the window's thread, no tick comes: a while later the input
        // ends from here, and the merge with it.
        std::mutex mutex;
        std::condition_variable clicked;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!clicked.wait_for(lock, std::chrono::seconds(60), [&] { return done; }))
                ::close(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
        });
        QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton1")), Qt::LeftButton);
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        clicked.notify_all();
        watchdog.join();
        return ticks;
    }

    TempDir appDir;
    TempDir dir; // the merge's files only
    const fs::path fifo = dir / "results.fifo";
    const fs::path output = dir / "out.txt";
    std::unique_ptr<TForm1> form;
    std::vector<boxes::Request> shown;
    std::vector<QStringList> answers;
    std::string input;
    size_t written = 0;
    int fd = -1;
    test::LocaleGuard locale{"zh_CN"};
};

TEST_F(MergeWindow, RunsOnAWorkerWhileTheWindowShowsTheShareDone)
{
    QString panelDuring;
    bool busyDuring = false;
    bool dialogSeen = false;
    QString title;
    QString label;
    QString button;
    bool modal = false;
    bool textsFit = false;
    const int ticks = mergeWhile([&] {
        const bool all = feed();
        panelDuring = form->statusText(StatusPanel::Message);
        busyDuring = QApplication::overrideCursor() != nullptr;
        if (QDialog* d = dialog(); d && d->isVisible() && !dialogSeen) {
            dialogSeen = true;
            title = d->windowTitle();
            label = d->findChild<QLabel*>(QStringLiteral("MergeShare"))->text();
            auto* cancel = d->findChild<QPushButton*>(QStringLiteral("MergeCancel"));
            button = cancel->text();
            modal = d->windowModality() == Qt::WindowModal && d->parentWidget() == form.get();
            auto* share = d->findChild<QLabel*>(QStringLiteral("MergeShare"));
            textsFit = share->width() >= share->sizeHint().width() &&
                       cancel->width() >= cancel->fontMetrics().horizontalAdvance(cancel->text());
        }
        // The input ends only once the dialog was there to see.
        return !(all && dialogSeen);
    });

    EXPECT_GT(ticks, 1) << "the window's timer fired while the merge ran";
    ASSERT_TRUE(dialogSeen);
    EXPECT_EQ(title, QStringLiteral("合并网址列表"));
    EXPECT_TRUE(label.startsWith(QStringLiteral("正在合并…"))) << label.toStdString();
    EXPECT_EQ(button, QStringLiteral("取消"));
    EXPECT_TRUE(modal) << "the window takes no other command meanwhile";
    EXPECT_TRUE(textsFit);
    EXPECT_EQ(panelDuring, QStringLiteral("数据正处理中..."));
    EXPECT_TRUE(busyDuring);

    // The addresses in order, each as first written: the numbers have six digits.
    std::vector<std::string> lines;
    for (int i = 0; i < 5000; ++i)
        lines.push_back("http://www.site" + std::to_string(100000 + i) + ".example/\r\n");
    std::string expected;
    for (const auto& l : lines)
        expected += l;
    EXPECT_TRUE(test::readBytes(output) == expected);
    EXPECT_EQ(form->statusText(StatusPanel::Message), QStringLiteral("文件合并整理完毕！共计：5000"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(shown.empty());
}

// Notes a widget being disabled, and whether its window still stood then.
class DisableWatch : public QObject {
public:
    bool disabled = false;
    bool windowShown = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && !static_cast<QWidget*>(watched)->isEnabled() && !disabled) {
            disabled = true;
            windowShown = static_cast<QWidget*>(watched)->window()->isVisible();
        }
        return false;
    }
};

TEST_F(MergeWindow, CancelLeavesTheOldOutputAndNoWorkFile)
{
    const QString before = form->statusText(StatusPanel::Message);
    bool clicked = false;
    bool buttonOffAfterClick = false;
    QString panelDuring;
    // The click may arrive after the next tick: its effect is seen as it happens.
    DisableWatch watch;
    mergeWhile([&] {
        feed();
        if (clicked)
            return !watch.disabled; // the input ends once 取消 has taken effect
        QDialog* d = dialog();
        if (d && d->isVisible() && written > input.size() / 2) {
            panelDuring = form->statusText(StatusPanel::Message);
            auto* cancel = d->findChild<QPushButton*>(QStringLiteral("MergeCancel"));
            cancel->installEventFilter(&watch);
            QTest::mouseClick(cancel, Qt::LeftButton);
            clicked = true;
        }
        return true;
    });
    buttonOffAfterClick = watch.disabled && watch.windowShown;

    ASSERT_TRUE(clicked);
    EXPECT_TRUE(buttonOffAfterClick) << "the dialog stays until the merge has stopped";
    EXPECT_EQ(panelDuring, QStringLiteral("数据正处理中..."));
    EXPECT_EQ(test::readBytes(output), "old\r\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"out.txt", "results.fifo"})) << "no work file is left";
    EXPECT_EQ(form->statusText(StatusPanel::Message), before);
    EXPECT_TRUE(shown.empty()) << "取消 is no error";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(dialog(), nullptr);
}

} // namespace
