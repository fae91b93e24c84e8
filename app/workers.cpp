#include "app/cli.h"

#include "app/rowfilters.h"
#include "app/runpresenter.h"
#include "app/session.h"
#include "core/codepage.h"
#include "core/errors.h"
#include "core/textfile.h"
#include "files/sites.h"
#include "settings/settingsfile.h"
#include "ui/filedialogs.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineProfile>

#include <atomic>
#include <csignal>
#include <deque>
#include <fstream>
#include <map>
#include <set>

#include <unistd.h>

// harvest --workers N: a parent that deals keywords out to N worker processes of its own program,
// each a browser of its own behind proxies of its own. They talk in lines on the workers' standard
// input and output; texts travel as hex so that no line break of a title can split a line.
//   parent to worker: "K <index> <keyword>" search this keyword; "Q" stop and go.
//   worker to parent: "READY"; "R <index> <page> <rank> <time> <target> <title> <keyword>" a row;
//   "P <index> <page> <rows>" a page done; "W <text>" a wait; "X <proxy>" the proxy in use;
//   "S <suggestions>" related searches; "E <index> <end> <message> <excluded>" the keyword's run
//   ended; "M <kB>" its peak memory, last.
namespace quembry {
namespace {

std::atomic<bool> g_stop{false};

void onWorkersInterrupt(int)
{
    g_stop = true;
    std::signal(SIGINT, SIG_DFL);
}

std::string hex(const std::string& text) { return QByteArray::fromStdString(text).toHex().toStdString(); }

std::string unhex(const QByteArray& text) { return QByteArray::fromHex(text).toStdString(); }

// What was finished, beside quembry.ini: the keyword file it belongs to (its path and a digest of
// its lines), then one finished keyword position a line, appended as each one is written out.
class FinishedKeywords {
public:
    FinishedKeywords(std::filesystem::path file, std::string identity)
        : file_(std::move(file)), identity_(std::move(identity))
    {
        std::ifstream in(file_, std::ios::binary);
        std::string line;
        if (std::getline(in, line) && line == identity_) {
            while (std::getline(in, line))
                if (!line.empty())
                    done_.insert(std::stoi(line));
        }
        // A new list, or another one: what stood there belongs to no run of this list.
        std::ofstream out(file_, std::ios::binary | std::ios::trunc);
        out << identity_ << '\n';
        for (const int index : done_)
            out << index << '\n';
    }

    bool contains(int index) const { return done_.contains(index); }
    void add(int index)
    {
        done_.insert(index);
        std::ofstream out(file_, std::ios::binary | std::ios::app);
        out << index << '\n';
        out.flush();
    }
    void remove()
    {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }

private:
    std::filesystem::path file_;
    std::string identity_;
    std::set<int> done_;
};

std::string listIdentity(const std::filesystem::path& keywordFile, const std::vector<std::string>& keywords)
{
    // FNV-1a over the lines: a changed list is another list.
    uint64_t digest = 14695981039346656037ull;
    for (const std::string& line : keywords) {
        for (const char c : line + "\n") {
            digest ^= static_cast<unsigned char>(c);
            digest *= 1099511628211ull;
        }
    }
    std::error_code ec;
    const auto full = std::filesystem::absolute(keywordFile, ec);
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return pathText(ec ? keywordFile : full) + "\t" + std::to_string(keywords.size()) + "\t" + text;
}

struct Worker {
    int number = 0; // from 1
    QProcess* process = nullptr;
    QByteArray received;
    int keyword = -1; // the keyword being searched, or -1
    bool ready = false;
    bool retired = false;
    std::vector<ResultRow> rows; // of the keyword being searched
    std::optional<long> peakKb;
};

} // namespace

int runHarvestWorkers(const CommandLine& options, const std::filesystem::path& appDir,
                      const std::vector<std::string>& keywords, int from, int interval, size_t proxyCount,
                      std::FILE* rows, SettingsPort& settings, AddressForm form, RelatedKeywordFile* related)
{
    const int count = *options.workers;
    const int total = static_cast<int>(keywords.size());
    FinishedKeywords finished(appDir / "quembry-workers.txt", listIdentity(options.keywordFile, keywords));
    std::deque<int> pending;
    for (int i = std::max(from, 0); i < total; ++i)
        if (!finished.contains(i))
            pending.push_back(i);
    const int toSearch = static_cast<int>(pending.size());

    // The same search as the parent's, over the same options file; the proxies are the list's,
    // each worker its own share, so that no two workers ever hold the same one.
    QStringList common{QStringLiteral("harvest"), qStringFromPath(options.keywordFile), QStringLiteral("--app-dir"),
                       qStringFromPath(appDir),   QStringLiteral("--interval"),         QString::number(interval)};
    const auto add = [&](const char* name, const QString& value) { common << QString::fromLatin1(name) << value; };
    if (options.engine)
        add("--engine", QString::fromStdString(*options.engine));
    if (options.searchHost)
        add("--search-host", QString::fromStdString(*options.searchHost));
    // The workers read the proxies again themselves, so that no password ever stands on a command
    // line (--proxy takes none).
    if (options.proxy)
        add("--proxy", QString::fromStdString(*options.proxy));
    if (options.proxyList)
        add("--proxy-list", qStringFromPath(*options.proxyList));
    if (options.waitOnBlock)
        add("--on-block", *options.waitOnBlock ? QStringLiteral("wait") : QStringLiteral("end"));
    if (options.blockWait)
        add("--block-wait", QString::number(options.blockWait->count()));
    if (options.retries)
        add("--retries", QString::number(*options.retries));
    if (options.errorWait)
        add("--error-wait", QString::number(options.errorWait->count()));
    if (options.jitter)
        add("--jitter", QString::number(*options.jitter));
    if (options.exclude)
        add("--exclude", QString::fromStdString(*options.exclude));
    if (options.verbose)
        common << QStringLiteral("--verbose");

    std::vector<Worker> workers(static_cast<size_t>(count));
    int rowsWritten = 0;
    int finishedNow = 0;
    int worst = kExitDone;
    int excluded = 0;
    bool writeFailed = false;
    WrittenRows written(form, options.unique, options.onePerSite);
    const auto progress = [&] {
        int busy = 0;
        for (const Worker& w : workers)
            busy += w.keyword >= 0 ? 1 : 0;
        printLine(stderr, "关键字 已完成 " + std::to_string(finishedNow) + "/" + std::to_string(toSearch) +
                              "  正在搜索 " + std::to_string(busy) + " 个  共 " + std::to_string(rowsWritten) + " 条");
    };
    const auto sendNext = [&](Worker& w) {
        if (w.retired)
            return;
        if (pending.empty() || g_stop) {
            w.process->write("Q\n");
            w.retired = true;
            return;
        }
        w.keyword = pending.front();
        pending.pop_front();
        w.rows.clear();
        w.process->write(
            ("K " + std::to_string(w.keyword) + " " + hex(keywords[static_cast<size_t>(w.keyword)]) + "\n").c_str());
    };
    const auto keywordEnded = [&](Worker& w, RunEnd end, const std::string& message) {
        const int index = w.keyword;
        w.keyword = -1;
        if (index < 0)
            return;
        if (end == RunEnd::KeywordsUsedUp) {
            // The keyword's rows together, in page order; then it counts as done.
            for (const ResultRow& row : w.rows) {
                const auto kept = written.take(row);
                if (!kept)
                    continue;
                const std::string line = harvestLine(*kept, options);
                if (std::fwrite(line.data(), 1, line.size(), rows) != line.size())
                    writeFailed = true;
                ++rowsWritten;
            }
            if (std::fflush(rows) != 0)
                writeFailed = true;
            if (writeFailed) {
                pending.push_front(index);
                g_stop = true;
                return;
            }
            finished.add(index);
            ++finishedNow;
            return;
        }
        // Not finished: the keyword goes back for another worker; this one has met what it cannot
        // pass (a block or failures it could not wait out) and stops.
        pending.push_front(index);
        if (!message.empty())
            printLine(stderr, "工作进程 " + std::to_string(w.number) + "：" + message);
        if (end != RunEnd::Stopped) {
            w.retired = true;
            w.process->write("Q\n");
            const int status = end == RunEnd::Blocked || end == RunEnd::Consent              ? kExitBlocked
                               : end == RunEnd::UnknownPage                                  ? kExitUnknownPage
                               : end == RunEnd::NetworkFailure || end == RunEnd::LoadTimeout ? kExitNetwork
                                                                                             : kExitError;
            if (worst == kExitDone)
                worst = status;
        }
    };
    const auto handleLine = [&](Worker& w, const QByteArray& line) {
        const QList<QByteArray> f = line.split(' ');
        if (f.isEmpty())
            return;
        const QByteArray kind = f[0];
        if (kind == "READY") {
            w.ready = true;
            sendNext(w);
        } else if (kind == "R" && f.size() >= 8) {
            ResultRow row;
            row.page = f[2].toInt();
            row.rank = f[3].toInt();
            row.foundAt = std::chrono::sys_seconds(std::chrono::seconds(f[4].toLongLong()));
            row.target = unhex(f[5]);
            row.title = unhex(f[6]);
            row.keyword = unhex(f[7]);
            w.rows.push_back(std::move(row));
        } else if (kind == "P") {
            progress();
        } else if (kind == "W" && f.size() >= 2) {
            printLine(stderr, "工作进程 " + std::to_string(w.number) + "：" + unhex(f[1]));
        } else if (kind == "X" && f.size() >= 2) {
            printLine(stderr, "工作进程 " + std::to_string(w.number) + " 代理：" + unhex(f[1]));
        } else if (kind == "S" && f.size() >= 2 && related) {
            std::vector<std::string> suggestions;
            const std::string text = unhex(f[1]);
            for (size_t start = 0, end; start <= text.size(); start = end + 1) {
                end = std::min(text.find('\n', start), text.size());
                suggestions.push_back(text.substr(start, end - start));
            }
            try {
                related->add(suggestions);
            } catch (const std::exception& e) {
                related = nullptr; // said once; the run goes on without collecting
                printLine(stderr, e.what());
            }
        } else if (kind == "E" && f.size() >= 3) {
            excluded += f.size() > 4 ? f[4].toInt() : 0;
            keywordEnded(w, static_cast<RunEnd>(f[2].toInt()), f.size() > 3 ? unhex(f[3]) : std::string());
            progress();
            sendNext(w);
        } else if (kind == "M" && f.size() >= 2) {
            w.peakKb = f[1].toLong();
        }
    };

    g_stop = false;
    std::signal(SIGINT, onWorkersInterrupt);
    for (int k = 0; k < count; ++k) {
        Worker& w = workers[static_cast<size_t>(k)];
        w.number = k + 1;
        QStringList shares;
        for (size_t i = static_cast<size_t>(k); i < proxyCount; i += static_cast<size_t>(count))
            shares << QString::number(i);
        w.process = new QProcess(QCoreApplication::instance());
        w.process->setProgram(QCoreApplication::applicationFilePath());
        w.process->setArguments(common + QStringList{QStringLiteral("--worker"), QString::number(w.number),
                                                     QStringLiteral("--worker-proxies"),
                                                     shares.join(QLatin1Char(','))});
        w.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(w.process, &QProcess::readyReadStandardOutput, w.process, [&, k] {
            Worker& me = workers[static_cast<size_t>(k)];
            me.received += me.process->readAllStandardOutput();
            for (qsizetype end; (end = me.received.indexOf('\n')) >= 0;) {
                const QByteArray line = me.received.left(end);
                me.received.remove(0, end + 1);
                handleLine(me, line);
            }
        });
        QObject::connect(w.process, &QProcess::finished, w.process, [&, k](int, QProcess::ExitStatus) {
            Worker& me = workers[static_cast<size_t>(k)];
            if (me.keyword >= 0) {
                // Gone in the middle of a keyword: another worker searches it.
                pending.push_front(me.keyword);
                me.keyword = -1;
                if (!g_stop && worst == kExitDone)
                    worst = kExitError;
            }
            me.retired = true;
            // A keyword put back is taken by a worker that is idle and still there.
            for (Worker& other : workers)
                if (!other.retired && other.ready && other.keyword < 0)
                    sendNext(other);
        });
        w.process->start();
    }

    QTimer watch;
    bool stopSent = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (g_stop && !stopSent) {
            stopSent = true;
            printLine(stderr, "终止搜索...");
            for (Worker& w : workers)
                if (w.process->state() != QProcess::NotRunning)
                    w.process->write("Q\n");
        }
        bool anyRunning = false;
        for (const Worker& w : workers)
            anyRunning = anyRunning || w.process->state() != QProcess::NotRunning;
        if (!anyRunning)
            QCoreApplication::exit(0);
    });
    watch.start(50);
    QCoreApplication::exec();
    std::signal(SIGINT, SIG_DFL);

    // The position: the first keyword not finished, as a run that stopped there would leave it.
    int firstOpen = total;
    for (int i = std::max(from, 0); i < total; ++i) {
        if (!finished.contains(i)) {
            firstOpen = i;
            break;
        }
    }
    try {
        settings.WriteSettingsFile(firstOpen + 1 > total ? total : firstOpen + 1);
    } catch (const std::exception& e) {
        printLine(stderr, e.what());
        worst = kExitError;
    }
    if (std::getenv("QUEMBRY_REPORT_MEMORY")) {
        for (const Worker& w : workers)
            if (w.peakKb)
                printLine(stderr,
                          "工作进程 " + std::to_string(w.number) + " 内存峰值 " + std::to_string(*w.peakKb) + " kB");
    }
    const bool allDone = firstOpen >= total;
    if (allDone)
        finished.remove();
    RunSummary summary;
    summary.excluded = excluded;
    summary.relatedAdded = related ? related->added() : -1;
    summary.relatedUnwritable = related ? related->unwritable() : 0;
    if (const std::string text = summaryText(summary); !text.empty())
        printLine(stderr, text);
    printLine(stderr, "搜索已经结束！");
    if (writeFailed)
        return kExitError;
    if (g_stop && !allDone)
        return kExitInterrupted;
    if (!allDone)
        return worst == kExitDone ? kExitError : worst;
    return worst == kExitError ? kExitError : kExitDone;
}

namespace {

// A worker's side of the run: everything goes to the parent as lines.
class WorkerConsole final : public RunObserver, public SettingsPort {
public:
    SearchRun* run = nullptr;
    int interval = 5;
    int keyword = -1;

    bool rowFound(const ResultRow& row, int32_t) override
    {
        printLine(stdout, "R " + std::to_string(keyword) + " " + std::to_string(row.page) + " " +
                              std::to_string(row.rank) + " " + std::to_string(row.foundAt.time_since_epoch().count()) +
                              " " + hex(row.target) + " " + hex(row.title) + " " + hex(row.keyword));
        return true;
    }
    void pageDone(const RunProgress& p) override
    {
        printLine(stdout,
                  "P " + std::to_string(keyword) + " " + std::to_string(p.page) + " " + std::to_string(p.rowsSoFar));
    }
    void waiting(const RunWait& wait) override { printLine(stdout, "W " + hex(waitText(wait))); }
    void proxyInUse(const std::string& name) override { printLine(stdout, "X " + hex(name)); }
    void relatedSearches(const std::vector<std::string>& suggestions) override
    {
        std::string text;
        for (const std::string& s : suggestions)
            text += (text.empty() ? "" : "\n") + s;
        printLine(stdout, "S " + hex(text));
    }
    void runEnded(RunEnd how, const std::string& message) override
    {
        std::string text = message;
        for (const auto& [name, why] : run->summary().setAside)
            text += (text.empty() ? "" : "\n") + ("已停用代理 " + name + "：" + why);
        printLine(stdout, "E " + std::to_string(keyword) + " " + std::to_string(static_cast<int>(how)) + " " +
                              hex(text) + " " + std::to_string(run->summary().excluded));
        keyword = -1;
    }
    int intervalValue() override { return interval; }
    void WriteSettingsFile(int32_t) override {} // the parent keeps the position
};

long peakMemoryKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return 0;
}

} // namespace

int runHarvestWorker(const CommandLine& options, const std::filesystem::path& appDir, const PageProfile& engine,
                     const std::vector<std::string>& otherEngines, const std::optional<std::string>& searchHost,
                     const RunPolicy& policy, std::vector<ProxyAddress> proxies, const RowFilter* filter)
{
    // Ctrl-C reaches the whole group: the parent decides when the worker stops.
    std::signal(SIGINT, SIG_IGN);
    const auto dataDir = appDir / "workers" / std::to_string(*options.worker);
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    QWebEngineProfile* profile = makeWebProfile(dataDir, QCoreApplication::instance());
    WorkerConsole console;
    console.interval = options.interval.value_or(5);
    SearchSession session(profile, console, console, SearchSession::Options{searchHost, std::move(proxies)});
    SearchRun& run = session.run();
    console.run = &run;
    run.setProfile(engine, otherEngines);
    run.setPolicy(policy);
    run.setRowFilter(filter);

    bool quitting = false;
    QByteArray received;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            quitting = true; // the parent is gone
            input.setEnabled(false);
            run.stop();
            return;
        }
        received.append(buffer, n);
        for (qsizetype end; (end = received.indexOf('\n')) >= 0;) {
            const QList<QByteArray> f = received.left(end).split(' ');
            received.remove(0, end + 1);
            if (f.value(0) == "K" && f.size() >= 3 && !run.running()) {
                console.keyword = f[1].toInt();
                run.setKeywords({unhex(f[2])});
                try {
                    run.start(0);
                } catch (const std::exception& e) {
                    console.runEnded(RunEnd::None, e.what());
                }
            } else if (f.value(0) == "Q") {
                quitting = true;
                run.stop();
            }
        }
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // A run whose timer stopped without an end can go no further.
        if (console.keyword >= 0 && run.running() && !session.timer().enabled() &&
            run.state() != RunState::WaitingForSolve) {
            run.stop();
            if (run.running())
                console.runEnded(RunEnd::None, "搜索停住了");
        }
        if (quitting && !run.running())
            QCoreApplication::exit(0);
    });
    watch.start(50);
    printLine(stdout, "READY");
    QCoreApplication::exec();
    printLine(stdout, "M " + std::to_string(peakMemoryKb()));
    return kExitDone;
}

} // namespace quembry
