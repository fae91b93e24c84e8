#include "app/cli.h"

#include "app/proxies.h"
#include "app/rowfilters.h"
#include "app/runpresenter.h"
#include "app/session.h"
#include "browser/webbrowser.h"
#include "core/codepage.h"
#include "core/errors.h"
#include "core/intconv.h"
#include "files/csv.h"
#include "files/keywordimport.h"
#include "files/related.h"
#include "files/sites.h"
#include "search/pageprofile.h"
#include "search/queryurl.h"
#include "settings/config.h"
#include "settings/options.h"
#include "settings/proxy.h"
#include "settings/settingsfile.h"
#include "ui/application.h"
#include "ui/filedialogs.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quembry {
namespace {

// The signal handler's only link to the run: the watch timer in runHarvestCommand polls it,
// because Qt calls and stream output are not allowed inside a handler.
std::atomic<bool> g_interrupted{false};

void onInterrupt(int)
{
    g_interrupted = true;
    std::signal(SIGINT, SIG_DFL); // a second Ctrl-C ends at once
}

// The run without a window: rows to a file as they are found, progress and messages to
// standard error, the settings file as the window writes it.
class HarvestConsole final : public RunObserver,
                             public SettingsPort,
                             public SettingsTarget,
                             public KeywordImportTarget {
public:
    HarvestConsole(const CommandLine& options, std::filesystem::path appDir, std::FILE* rows, AddressForm form)
        : options_(options), appDir_(std::move(appDir)), rows_(rows), written_(form, options.unique, options.onePerSite)
    {
    }

    SearchRun* run = nullptr;    // takes the settings file's position and the imported keywords
    std::string keywordFilePath; // CP936, as the window's path field
    bool dedupe = false;
    int interval = 5;
    std::string engine = "classic";
    bool onePerSite = false;
    std::optional<std::string> writeError; // the first row that could not be written, and why
    RelatedKeywordFile* related = nullptr; // where the engine's suggested searches go

    // RunObserver
    bool rowFound(const ResultRow& row, int32_t) override
    {
        const auto written = written_.take(row);
        if (!written)
            return true;
        const std::string line = harvestLine(*written, options_);
        errno = 0;
        if (std::fwrite(line.data(), 1, line.size(), rows_) != line.size() || std::fflush(rows_) != 0) {
            writeError = textFileErrorFromErrno(errno ? errno : EIO).what();
            return false;
        }
        return true;
    }
    void pageDone(const RunProgress& p) override
    {
        std::string line = "关键字 " + std::to_string(p.keywordNumber) + "/" + std::to_string(p.keywordTotal) +
                           "  第 " + std::to_string(p.page) + " 页  共 " + std::to_string(p.rowsSoFar) + " 条";
        // The time left after this page: the page that ends the run leaves none.
        if (p.more)
            line += "  " + remainingText(run->timeLeft());
        printLine(stderr, line);
    }
    void waiting(const RunWait& wait) override { printLine(stderr, waitText(wait)); }
    void proxyInUse(const std::string& name) override { printLine(stderr, "代理：" + name); }
    void runStarted() override
    {
        if (related)
            run->setRelatedAdded(related->added(), related->unwritable());
    }
    void relatedSearches(const std::vector<std::string>& suggestions) override
    {
        if (!related)
            return;
        try {
            related->add(suggestions);
            run->setRelatedAdded(related->added(), related->unwritable());
        } catch (const std::exception& e) {
            related = nullptr;
            printLine(stderr, e.what());
        }
    }
    void runEnded(RunEnd how, const std::string& message) override
    {
        if (positionSavedOnEnd(how))
            printLine(stderr, "已经保存当前网址搜索进程");
        if (!message.empty())
            printLine(stderr, message);
        if (const std::string summary = summaryText(run->summary()); !summary.empty())
            printLine(stderr, summary);
        for (const auto& [name, why] : run->summary().setAside)
            printLine(stderr, "已停用代理 " + name + "：" + why);
    }

    // SettingsPort: the same file the window writes.
    int intervalValue() override { return interval; }
    void WriteSettingsFile(int32_t keywordIndex) override
    {
        quembry::WriteSettingsFile(appDir_, {keywordFilePath, keywordIndex, dedupe, interval, engine, onePerSite});
    }

    // SettingsTarget
    void setKeywordFilePath(const std::string& ansiPath) override { keywordFilePath = ansiPath; }
    void setKeywordIndex(int32_t index) override { run->setKeywordIndex(index); }
    void setDedupe(bool checked) override { dedupe = checked; }
    void setInterval(int32_t seconds) override { interval = seconds; }
    void setOnePerSite(bool checked) override { onePerSite = checked; }
    void setEngine(const std::string& name) override
    {
        if (!options_.engine && !name.empty())
            engine = name; // kept as the window chose it
    }

    // KeywordImportTarget
    void showPath(const std::filesystem::path& path) override
    {
        // The window shows the chosen file's full path, and so does quembry.ini.
        std::error_code ec;
        const auto full = std::filesystem::absolute(path, ec);
        keywordFilePath = toAnsi(qStringFromPath(ec ? path : full).toStdU16String());
    }
    void showLineCount(int) override {}
    void clearResults() override {}
    void setKeywords(std::vector<std::string> lines) override { run->setKeywords(std::move(lines)); }

private:
    const CommandLine& options_;
    std::filesystem::path appDir_;
    std::FILE* rows_;
    WrittenRows written_;
};

int exitStatusOf(RunEnd end)
{
    switch (end) {
    case RunEnd::KeywordsUsedUp:
        return kExitDone;
    case RunEnd::Blocked:
    case RunEnd::Consent:
        return kExitBlocked;
    case RunEnd::UnknownPage:
        return kExitUnknownPage;
    case RunEnd::NetworkFailure:
    case RunEnd::LoadTimeout:
        return kExitNetwork;
    case RunEnd::Stopped:
        return kExitInterrupted;
    case RunEnd::RowsNotKept:
    case RunEnd::PositionNotSaved:
    case RunEnd::None:
        break;
    }
    return kExitError;
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "quembry harvest: %s\n%s", message.c_str(), usageText(Command::Harvest));
    return kExitUsage;
}

} // namespace

// A title stays on its row: its own line breaks and tabs become one space each.
std::string flattenTitle(const std::string& title)
{
    std::string out;
    out.reserve(title.size());
    for (size_t i = 0; i < title.size(); ++i) {
        const char c = title[i];
        // The CR of a CR LF pair is dropped and its LF becomes the space, so "a\r\nb" gives "a b",
        // while "a\n\nb" keeps two spaces. Going byte by byte does not split GBK characters, whose
        // second bytes start at 0x40, above all three control characters.
        if (c == '\r' && i + 1 < title.size() && title[i + 1] == '\n')
            continue;
        out.push_back(c == '\r' || c == '\n' || c == '\t' ? ' ' : c);
    }
    return out;
}

std::string harvestLine(const ResultRow& row, const CommandLine& options)
{
    if (options.csv)
        return csvRecord(row);
    std::string line = ansiFromUtf8(row.target);
    if (options.titles)
        line += "\t" + ansiFromUtf8(flattenTitle(row.title));
    return line + "\r\n";
}

// Qt's and Chromium's own start-up talk is not the command's output; --verbose lets it through.
static void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

int HeadlessApp::prepare(const CommandLine& options)
{
    if (!options.verbose) {
        qInstallMessageHandler(quietMessages);
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        flags += " --log-level=3 --disable-logging";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareWebEngineEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return 1;
}

HeadlessApp::HeadlessApp(const CommandLine& options, char** argv)
    : argc_(prepare(options)), app_(argc_, argv),
      appDir_(resolveAppDir(options.appDir, pathFromQString(QCoreApplication::applicationDirPath()))),
      profiles_(ProfileSet::folderIn(appDir_))
{
    for (const ProfileProblem& problem : profiles_.problems())
        printLine(stderr, problem.message);
}

namespace {

std::vector<ProxyAddress> harvestProxies(const CommandLine& options, const ProxyOptions& saved)
{
    std::vector<ProxyAddress> proxies;
    if (options.proxy)
        proxies.push_back(parseProxyAddress(*options.proxy));
    else if (options.proxyList)
        proxies = runProxyList(*options.proxyList);
    else if (saved.proxy)
        proxies.push_back(*saved.proxy);
    else if (!saved.list.empty())
        proxies = runProxyList(pathFromQString(QString::fromStdString(saved.list)));
    takePasswordFromEnvironment(proxies);
    for (const ProxyAddress& proxy : proxies) {
        if (!proxy.user.empty() && !proxy.hasPassword)
            throw Error("代理 " + proxyDisplayName(proxy) +
                        " 要用户名和密码：请把密码放在环境变量 QUEMBRY_PROXY_PASSWORD 中，或写在代理列表里");
    }
    return proxies;
}

RunPolicy harvestPolicy(const CommandLine& options, const RunOptions& saved)
{
    RunPolicy policy = runPolicy(saved, false);
    policy.waitOnBlock = options.waitOnBlock.value_or(policy.waitOnBlock);
    policy.blockWait = options.blockWait.value_or(policy.blockWait);
    policy.retries = options.retries.value_or(policy.retries);
    policy.errorWait = options.errorWait.value_or(policy.errorWait);
    policy.jitter = options.jitter.value_or(policy.jitter);
    return policy;
}

} // namespace

int runHarvestCommand(const CommandLine& options, char** argv)
{
    std::optional<std::string> searchHost;
    std::optional<int32_t> from;
    try {
        searchHost = searchHostOverride(options.searchHost);
        if (options.from)
            from = strToInt(ansiFromUtf8(*options.from));
    } catch (const std::exception& e) {
        return usageError(e.what());
    }
    if (from && options.to && *from >= *options.to)
        return usageError("--from " + std::to_string(*from) + " is not before --to " + std::to_string(*options.to));

    // A closed pipe is a write error to report, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
    HeadlessApp headless(options, argv);
    Application& app = headless.app();
    const std::filesystem::path& appDir = headless.appDir();
    const ProfileSet& profiles = headless.profiles();
    const std::string engineName = options.engine.value_or(ProfileSet::kDefault);
    const PageProfile* engine = profiles.find(engineName);
    if (!engine) {
        std::string known;
        for (const std::string& name : profiles.names())
            known += (known.empty() ? "" : ", ") + name;
        return usageError("--engine " + engineName + " is not a profile (" + known + ")");
    }
    std::vector<std::string> others;
    for (const std::string& name : profiles.names())
        if (name != engine->name)
            others.push_back(name);

    // quembry-options.ini as the window keeps it; a line it cannot use is said and left out.
    const OptionsRead read = readOptionsFile(appDir);
    for (const OptionsProblem& problem : read.problems)
        printLine(stderr, problem.message);
    std::vector<ProxyAddress> proxies;
    try {
        proxies = harvestProxies(options, read.options.proxy);
    } catch (const std::exception& e) {
        return usageError(e.what());
    }
    const RunPolicy policy = harvestPolicy(options, read.options.run);
    std::optional<ExclusionFilter> exclusions;
    try {
        exclusions = readExclusionFilter(options.exclude.value_or(read.options.filter.exclude));
    } catch (const std::exception& e) {
        printLine(stderr, e.what());
        return kExitUsage;
    }
    const AddressForm form = !options.address               ? addressForm(read.options.filter.address)
                             : *options.address == "origin" ? AddressForm::Origin
                             : *options.address == "host"   ? AddressForm::Host
                                                            : AddressForm::Full;
    if (options.worker) {
        std::vector<ProxyAddress> mine;
        for (const size_t index : options.workerProxies)
            if (index < proxies.size())
                mine.push_back(proxies[index]);
        return runHarvestWorker(options, appDir, *engine, others, searchHost, policy, std::move(mine),
                                exclusions ? &*exclusions : nullptr);
    }
    if (options.workers && proxies.size() < static_cast<size_t>(*options.workers))
        return usageError("--workers " + std::to_string(*options.workers) + " needs a proxy list of at least " +
                          std::to_string(*options.workers) + " proxies (--proxy-list FILE), one for each worker");

    std::FILE* rows = stdout;
    if (options.out) {
        rows = std::fopen(options.out->c_str(), "ab");
        if (!rows) {
            printLine(stderr, cannotCreateFile(*options.out).what());
            return kExitError;
        }
    }
    // A CSV file starts with its header once: rows appended to an existing one go on under it.
    if (options.csv && (rows == stdout || std::ftell(rows) == 0)) {
        const std::string start = csvFileStart();
        if (std::fwrite(start.data(), 1, start.size(), rows) != start.size() || std::fflush(rows) != 0) {
            printLine(stderr, textFileErrorFromErrno(errno ? errno : EIO).what());
            return kExitError;
        }
    }
    const auto closeRows = [&] {
        if (rows != stdout)
            std::fclose(rows);
    };

    int status = kExitError;
    {
        // The window's browser data: an engine's consent given there counts here too.
        QWebEngineProfile* profile = makeWebProfile(appDir, &app);
        HarvestConsole console(options, appDir, rows, form);
        std::optional<RelatedKeywordFile> related;
        const std::string relatedPath =
            options.related.value_or(read.options.related.collect ? read.options.related.file : std::string());
        if (!relatedPath.empty()) {
            try {
                related.emplace(pathFromQString(QString::fromStdString(relatedPath)));
            } catch (const std::exception& e) {
                printLine(stderr, e.what());
                closeRows();
                return kExitError;
            }
            console.related = &*related;
        }
        SearchSession session(profile, console, console, SearchSession::Options{searchHost, proxies});
        SearchRun* run = &session.run();
        QtTimerPort& timer = session.timer();
        console.run = run;
        run->setProfile(*engine, others);
        if (options.engine)
            console.engine = engine->name;
        run->setPolicy(policy);
        run->setRowFilter(exclusions ? &*exclusions : nullptr);
        // What no handler catches is said on standard error; the run's end decides the status.
        app.setReporter([](const std::string& message) { printLine(stderr, message); });

        try {
            ReadSettingsFile(appDir, console);
        } catch (const std::exception& e) {
            printLine(stderr, e.what()); // as the window does: report and go on
        }
        try {
            if (options.interval)
                console.interval = *options.interval;
            importKeywordFile(options.keywordFile, console);
            if (from && *from > 0 && run->beyondList(*from)) {
                closeRows();
                return usageError("--from " + std::to_string(*from) + " is beyond the keyword list (" +
                                  std::to_string(run->keywords().size()) + " keywords)");
            }
            // --to ends the list before that keyword.
            if (options.to && static_cast<size_t>(*options.to) < run->keywords().size())
                run->setKeywords(
                    std::vector<std::string>(run->keywords().begin(), run->keywords().begin() + *options.to));
            // A search host on this machine needs no network.
            if (!isLoopbackHost(run->searchHost()) && session.connectivity().GetLocalIPAddress() == "127.0.0.1") {
                printLine(stderr, "您还没有连接到网上！");
                closeRows();
                return kExitError;
            }
            if (run->keywords().empty())
                throw Error("请先导入关键字列表文件");
            if (options.workers) {
                const int result =
                    runHarvestWorkers(options, appDir, run->keywords(), from.value_or(-1), console.interval,
                                      proxies.size(), rows, console, form, console.related);
                closeRows();
                return result;
            }
            int32_t position = run->offerPosition();
            if (from)
                position = *from;
            if (run->beyondList(position)) {
                printLine(stderr, "搜索断点位置超过关键字文件行数！");
                position = 0;
            }
            run->start(position);
        } catch (const std::exception& e) {
            printLine(stderr, e.what());
            closeRows();
            return kExitError;
        }

        g_interrupted = false;
        std::signal(SIGINT, onInterrupt);
        QTimer watch;
        bool stopSent = false;
        bool stalled = false;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (g_interrupted && !stopSent) {
                stopSent = true;
                printLine(stderr, "终止搜索...");
                run->stop();
            }
            // A run whose timer stopped without an end can go no further.
            stalled = run->running() && !timer.enabled();
            if (!run->running() || stalled)
                QCoreApplication::exit(0);
        });
        watch.start(50);
        app.exec();
        std::signal(SIGINT, SIG_DFL);

        status = stalled || run->running() ? kExitError : exitStatusOf(run->lastEnd());
        if (console.writeError) {
            printLine(stderr, *console.writeError);
            status = kExitError;
        }
        printLine(stderr, "搜索已经结束！");
    }
    if (rows != stdout && std::fclose(rows) != 0)
        status = kExitError;
    return status;
}

} // namespace quembry
