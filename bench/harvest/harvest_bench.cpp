// Runs the search run through Qt WebEngine against the demo engine and reports how close the
// pace comes to one page per interval, and how long a completed page waits for the next request.
//   quembry_harvest_bench [KEYWORDS=20] [PAGES=10] [INTERVAL_S=1] [--window]
#include "app/resultlistmodel.h"
#include "app/session.h"
#include "app/tform1.h"
#include "ui/application.h"
#include "ui/boxes.h"
#include "ui/filedialogs.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

using namespace quembry;

namespace {

// Times page requests and completions of a live search run on one shared clock. main starts the
// demo engine as a child process, takes its port from what it prints, then drives either the full
// window or a bare session whose view is a stub. Both ways fill the same two vectors of nanosecond
// stamps from the browser's signals, and report pairs them by index. The clock has to be started
// before the run, and the signals connected before the first navigation.
QElapsedTimer g_clock;

class QuietView final : public RunObserver, public SettingsPort {
public:
    int interval = 1;
    int rows = 0;
    bool rowFound(const ResultRow&, int32_t) override
    {
        ++rows;
        return true;
    }
    void runEnded(RunEnd, const std::string& message) override
    {
        if (!message.empty())
            std::fprintf(stderr, "%s\n", message.c_str());
    }
    int intervalValue() override { return interval; }
    void WriteSettingsFile(int32_t) override {}
};

// Needs at least two requests and one completion, since it takes first and last elements and
// divides by the number of gaps. Request i must belong to completion i.
void report(const char* label, const std::vector<qint64>& requests, const std::vector<qint64>& completions, qint64 end,
            int intervalSeconds, int rows)
{
    const double intervalNs = intervalSeconds * 1e9;
    const size_t pages = completions.size();
    // Counted from the first request, so starting the engine and the browser is left out.
    const double elapsed = static_cast<double>(end - requests.front());
    std::vector<double> waits; // a page's completion to the next request
    // The last page has no request after it: 200 pages give 199 waits.
    for (size_t i = 0; i + 1 < requests.size() && i < completions.size(); ++i)
        waits.push_back((requests[i + 1] - completions[i]) / 1e6);
    std::vector<double> loads;
    for (size_t i = 0; i < completions.size(); ++i)
        loads.push_back((completions[i] - requests[i]) / 1e6);
    // Sorting comes after both lists are built; from here the middle element is the median and the
    // last the maximum.
    std::sort(waits.begin(), waits.end());
    std::sort(loads.begin(), loads.end());
    const auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); };
    std::printf("%s: %zu pages, %d rows, %.1f s at an interval of %d s\n", label, pages, rows, elapsed / 1e9,
                intervalSeconds);
    // With 200 pages at 1 s in 208 s this is 200 / 208 = 0.9615, which reaches the goal.
    std::printf("  pages per interval: %.4f (limit 1.0, goal >= 0.95)\n", pages * intervalNs / elapsed);
    std::printf("  page load (request to completion): mean %.0f ms, median %.0f ms, max %.0f ms\n", mean(loads),
                loads[loads.size() / 2], loads.back());
    std::printf("  completion to next request: mean %.0f ms, median %.0f ms, max %.0f ms\n", mean(waits),
                waits[waits.size() / 2], waits.back());
    std::printf("  request to request: mean %.1f ms over %zu gaps\n",
                (requests.back() - requests.front()) / 1e6 / (requests.size() - 1), requests.size() - 1);
}

} // namespace

int main(int argc, char** argv)
{
    int keywords = 20, pages = 10, interval = 1;
    bool window = false;
    std::vector<int*> numbers = {&keywords, &pages, &interval};
    size_t next = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window") == 0)
            window = true;
        else if (next < numbers.size())
            *numbers[next++] = std::atoi(argv[i]);
    }
    if (!window)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareWebEngineEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Application app(argc, argv);
    app.setUpLook();

    QProcess engine;
    engine.start(QStringLiteral(QUEMBRY_DEMO_ENGINE), {QStringLiteral("--pages"), QString::number(pages),
                                                       QStringLiteral("--results"), QStringLiteral("100")});
    engine.waitForStarted();
    engine.waitForReadyRead(10000);
    const auto m =
        QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)")).match(QString::fromUtf8(engine.readAll()));
    const std::string host = "127.0.0.1:" + m.captured(1).toStdString();

    std::vector<std::string> list;
    for (int k = 0; k < keywords; ++k)
        list.push_back("keyword " + std::to_string(k));

    // Requests and completions are timed from the browser's own signals, so the run under test is
    // wired exactly as the program wires it.
    std::vector<qint64> requests, completions;
    const auto timeBrowser = [&](WebEngineBrowser& browser) {
        QObject::connect(&browser, &WebEngineBrowser::navigateCalled,
                         [&] { requests.push_back(g_clock.nsecsElapsed()); });
        QObject::connect(&browser, &WebEngineBrowser::documentComplete,
                         [&] { completions.push_back(g_clock.nsecsElapsed()); });
    };
    g_clock.start();
    if (window) {
        // The real window, so painting the list and the page counts too.
        QTemporaryDir dir;
        boxes::setAnswerer([](const boxes::Request& r) -> QVariant {
            return r.kind == boxes::Kind::Input ? QVariant(QStringLiteral("0")) : QVariant();
        });
        TForm1 form(pathFromQString(dir.path()) / "", TForm1::Options{host});
        form.show();
        form.findChild<QSpinBox*>(QStringLiteral("SpinEdit1"))->setValue(interval);
        timeBrowser(form.browser());
        form.run().setKeywords(list);
        form.N2Click();
        while (form.run().running())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        report("window", requests, completions, g_clock.nsecsElapsed(), interval, form.results().rowCount());
    } else {
        QWebEngineProfile profile;
        QuietView view;
        view.interval = interval;
        SearchSession session(&profile, view, view, SearchSession::Options{host});
        timeBrowser(session.browser());
        session.run().setKeywords(list);
        session.run().start(0);
        while (session.run().running())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        report("run", requests, completions, g_clock.nsecsElapsed(), interval, view.rows);
    }
    engine.kill();
    engine.waitForFinished();
    return 0;
}
