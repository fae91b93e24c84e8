/*
 * Runs two commands without a window, a search that writes result addresses and a merge of result
 * files, and prints the usage texts. A harvest parses its arguments, starts an offscreen Qt
 * application and wires a SearchRun to a browser, a timer and a console object that takes the
 * window's place. It then loads settings, imports keywords and starts the run, in that order, and
 * the event loop carries it to its end. A signal flag polled by a timer brings Ctrl-C into that
 * loop. The merge is a plain call without an event loop. Both commands return the exit status.
 */
#include "app/cli.h"

#include "app/application.h"
#include "app/config.h"
#include "app/filedialogs.h"
#include "app/settingsfile.h"
#include "core/codepage.h"
#include "core/errors.h"
#include "core/intconv.h"
#include "files/keywordimport.h"
#include "files/merge.h"
#include "search/connectivity.h"
#include "search/qtports.h"
#include "search/searchrun.h"
#include "search/webbrowser.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quembry {
namespace {

// Scripts depend on these values and the usage texts spell them out, so constants and texts must
// change together. 130 is the shell convention of 128 plus signal number 2, SIGINT.
constexpr int kExitDone = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBlocked = 3;
constexpr int kExitNetwork = 4;
constexpr int kExitInterrupted = 130;

const char kHarvestUsage[] =
    "Usage: quembry harvest KEYWORD_FILE [--out FILE] [--titles] [--from N] [--interval S]\n"
    "                       [--search-host HOST[:PORT]] [--app-dir DIR]\n"
    "Searches every keyword of KEYWORD_FILE (one a line, GBK text) without a window and writes\n"
    "every result address as it is found.\n"
    "  --out FILE        append the rows to FILE (default: standard output); one address a line,\n"
    "                    GBK, CR LF after each, written and flushed as soon as it is found\n"
    "  --titles          follow each address with a TAB and the link's text\n"
    "  --from N          start at keyword position N, counted from 0 (default: the position\n"
    "                    saved in quembry.ini, as the window's Search offers it)\n"
    "  --interval S      seconds between two result pages, 1 to 1000 (default: the saved interval)\n"
    "  --search-host H   the search engine's HOST[:PORT] (default www.google.com, or\n"
    "                    the environment variable QUEMBRY_SEARCH_HOST)\n"
    "  --app-dir DIR     the folder of quembry.ini (default: the program's folder)\n"
    "Progress goes to standard error, one line a page. Ctrl-C stops after the page being loaded.\n"
    "Exit status: 0 all keywords searched, 3 the engine's block page (position saved),\n"
    "4 a page could not be loaded (position saved), 130 stopped by Ctrl-C, 2 bad arguments,\n"
    "1 any other error.\n";

const char kMergeUsage[] = "Usage: quembry merge -o OUT IN...\n"
                           "Joins the result files IN..., sorts their lines (letter case ignored) and writes each\n"
                           "distinct line once to OUT, CR LF after each.\n"
                           "Exit status: 0 done, 2 bad arguments, 1 an error (its message on standard error).\n";

void printLine(std::FILE* out, const std::string& text)
{
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
    // Standard output into a pipe or file is buffered in blocks; the flush makes each line visible
    // at once.
    std::fflush(out);
}

// Set in the signal handler and polled by the watch timer in runHarvestCommand(). The handler does
// so little because few functions may be called from one.
std::atomic<bool> g_interrupted{false};

void onInterrupt(int)
{
    g_interrupted = true;
    std::signal(SIGINT, SIG_DFL); // a second Ctrl-C ends at once
}

// A title stays on its row: its own line breaks and tabs become one space each.
std::string flattenTitle(const std::string& title)
{
    std::string out;
    out.reserve(title.size());
    for (size_t i = 0; i < title.size(); ++i) {
        const char c = title[i];
        // The CR of a CR LF pair is dropped and its LF becomes the space, so "a\r\nb\tc" gives "a
        // b c", while a lone CR becomes a space itself. Scanning bytes works for GBK, where the
        // second byte of a character is at least 0x40 and cannot look like a control character.
        if (c == '\r' && i + 1 < title.size() && title[i + 1] == '\n')
            continue;
        out.push_back(c == '\r' || c == '\n' || c == '\t' ? ' ' : c);
    }
    return out;
}

// An empty optional means the option was not given; the fallback, such as the saved position or
// interval, is chosen later.
struct HarvestOptions {
    std::string keywordFile;
    std::optional<std::string> out;
    bool titles = false;
    std::optional<std::string> from;
    std::optional<int> interval;
    std::optional<std::string> searchHost;
    std::optional<std::filesystem::path> appDir;
};

// Starts at argv[2], past the program and command names. The first problem returns false with its
// reason in error, and o may then be half filled. A repeated option replaces its earlier value.
bool parseHarvest(int argc, char** argv, HarvestOptions& o, std::string& error)
{
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i onto it, so the loop's own ++i passes both. With
        // "--out" as the last argument, i + 1 equals argc and the call fails.
        const auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--out") {
            if (!value(v))
                return false;
            o.out = v;
        } else if (arg == "--titles") {
            o.titles = true;
        } else if (arg == "--from") {
            if (!value(v))
                return false;
            // Kept as text because inputQuery() hands it to the run like a typed answer;
            // runHarvestCommand() checks that it is a number.
            o.from = v;
        } else if (arg == "--interval") {
            if (!value(v))
                return false;
            try {
                // Text that is no integer throws, and the exception's message becomes the reason.
                // 1 and 1000 pass, 0 and 1001 do not.
                const int s = strToInt(v);
                if (s < 1 || s > 1000) {
                    error = "--interval takes 1 to 1000 seconds";
                    return false;
                }
                o.interval = s;
            } catch (const Error& e) {
                error = e.what();
                return false;
            }
        } else if (arg == "--search-host") {
            if (!value(v))
                return false;
            o.searchHost = v;
        } else if (arg == "--app-dir") {
            if (!value(v))
                return false;
            o.appDir = std::filesystem::path(v);
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            error = "unknown option " + arg;
            return false;
        } else if (o.keywordFile.empty()) {
            // A lone "-" also arrives here and is taken as the file name.
            o.keywordFile = arg;
        } else {
            error = "one keyword file only";
            return false;
        }
    }
    if (o.keywordFile.empty()) {
        error = "no keyword file";
        return false;
    }
    return true;
}

// The run's view and settings without a window: rows to a file, the rest as text.
class HarvestConsole final : public SearchView, public SettingsPort, public SettingsTarget, public KeywordImportTarget {
public:
    // Options are held by reference and the stream is not owned: the caller keeps the first alive
    // and closes the second.
    HarvestConsole(const HarvestOptions& options, std::filesystem::path appDir, std::FILE* rows)
        : options_(options), appDir_(std::move(appDir)), rows_(rows)
    {
    }

    // Filled in after construction, since SearchRun needs this object for its own constructor.
    // Settings and keywords are stored through this pointer, so it must be set before either is
    // read.
    SearchRun* run = nullptr;
    std::string keywordFilePath; // CP936, as the window's path field
    bool dedupe = false;
    // Three sources, the later one winning: this default, the settings file through setInterval(),
    // then --interval.
    int interval = 5;
    // Never reset: one failed write makes the final status 1, though the run itself goes on.
    bool rowsFailed = false;

    // SearchView
    void setStatusText(int, const std::string&) override {}
    void setSearchEnabled(bool) override {}
    void setStopEnabled(bool) override {}
    void setImportEnabled(bool) override {}
    int intervalValue() override { return interval; }
    void showInformation(const std::string& text) override { printLine(stderr, text); }
    void showMessage(const std::string& text) override { printLine(stderr, text); }
    std::optional<std::string> inputQuery(const std::string&, const std::string&, const std::string& value) override
    {
        // Answers the run's prompt without asking anyone: --from if it was given, otherwise the
        // value offered.
        return options_.from ? *options_.from : value;
    }
    void repaint() override {}
    // Blocks the whole thread, so the event loop and the Ctrl-C poll wait too.
    void pause(int milliseconds) override { QThread::msleep(static_cast<unsigned long>(milliseconds)); }
    void clearResults() override {}
    void addResult(const std::string& target, const std::string& title) override
    {
        std::string line = target;
        if (options_.titles)
            line += "\t" + flattenTitle(title);
        line += "\r\n";
        // The flush is tried only after a complete write. It pushes each row out at once, so rows
        // already found survive if the process is ended later.
        if (std::fwrite(line.data(), 1, line.size(), rows_) != line.size() || std::fflush(rows_) != 0)
            rowsFailed = true;
    }
    void pageAnalysed(int keywordNumber, int keywordTotal, int page, int rowsSoFar) override
    {
        printLine(stderr, "关键字 " + std::to_string(keywordNumber) + "/" + std::to_string(keywordTotal) + "  第 " +
                              std::to_string(page) + " 页  共 " + std::to_string(rowsSoFar) + " 条");
    }

    // SettingsPort: the same file the window writes.
    void WriteSettingsFile() override
    {
        // The position comes from the run and the rest from the fields here, so an interval given
        // by --interval is saved as well.
        quembry::WriteSettingsFile(appDir_, {keywordFilePath, run->KeywordIndex, dedupe, interval});
    }

    // SettingsTarget
    void setKeywordFilePath(const std::string& ansiPath) override { keywordFilePath = ansiPath; }
    void setKeywordIndex(int32_t index) override { run->KeywordIndex = index; }
    void setDedupe(bool checked) override { dedupe = checked; }
    void setInterval(int32_t seconds) override { interval = seconds; }

    // KeywordImportTarget
    void showPath(const std::filesystem::path& path) override
    {
        // Stored in the same encoding as a path that setKeywordFilePath() delivers, so
        // WriteSettingsFile() can pass either on unchanged.
        keywordFilePath = toAnsi(qStringFromPath(path).toStdU16String());
    }
    void showLineCount(int) override {}
    void setKeywords(std::vector<std::string> lines) override { run->Keywords = std::move(lines); }

private:
    const HarvestOptions& options_;
    std::filesystem::path appDir_;
    std::FILE* rows_;
};

int exitStatusOf(RunEnd end)
{
    // None stands for no recorded ending and leaves the switch for the general error. Without a
    // default label the compiler can warn when RunEnd gains a value.
    switch (end) {
    case RunEnd::KeywordsUsedUp:
        return kExitDone;
    case RunEnd::Blocked:
        return kExitBlocked;
    case RunEnd::NetworkFailure:
        return kExitNetwork;
    case RunEnd::Stopped:
        return kExitInterrupted;
    case RunEnd::None:
        break;
    }
    return kExitError;
}

} // namespace

void printMainUsage(bool toStdout)
{
    std::FILE* out = toStdout ? stdout : stderr;
    std::fputs("Usage: quembry [--search-host HOST[:PORT]] [--app-dir DIR]\n"
               "       quembry harvest KEYWORD_FILE [options]   (quembry harvest --help)\n"
               "       quembry merge -o OUT IN...               (quembry merge --help)\n"
               "Quembry harvests web-site addresses from a search engine's result pages.\n"
               "Without a command it opens its window.\n"
               "  --search-host HOST[:PORT]  the search engine's host (default www.google.com,\n"
               "                             or the environment variable QUEMBRY_SEARCH_HOST)\n"
               "  --app-dir DIR              the folder of quembry.ini (default: the program's folder)\n",
               out);
}

int runHarvestCommand(int argc, char** argv)
{
    // Looks through all arguments before any parsing, so a request for help succeeds even beside
    // bad options.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHarvestUsage, stdout);
            return kExitDone;
        }
    }
    HarvestOptions options;
    std::string error;
    if (!parseHarvest(argc, argv, options, error)) {
        std::fprintf(stderr, "quembry harvest: %s\n%s", error.c_str(), kHarvestUsage);
        return kExitUsage;
    }
    std::string searchHost;
    try {
        searchHost = resolveSearchHost(options.searchHost);
        // Called for its exception alone; the number is dropped. A bad --from or host thus ends as
        // a usage error before Qt starts.
        if (options.from)
            strToInt(ansiFromUtf8(*options.from));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quembry harvest: %s\n%s", e.what(), kHarvestUsage);
        return kExitUsage;
    }

    // The platform choice and the shared-context attribute count only if set before the
    // application object exists.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareWebEngineEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Qt sees just the program name and cannot take harvest options for its own. It keeps a
    // reference to this variable, which must therefore outlive app.
    int qtArgc = 1;
    Application app(qtArgc, argv);
    const auto appDir = resolveAppDir(options.appDir, pathFromQString(QCoreApplication::applicationDirPath()));

    std::FILE* rows = stdout;
    if (options.out) {
        // Append mode keeps the rows of earlier runs, so a search resumed at a saved position
        // extends the same file. Binary mode leaves CR LF untouched on every platform.
        rows = std::fopen(options.out->c_str(), "ab");
        if (!rows) {
            printLine(stderr, "Cannot create file " + *options.out);
            return kExitError;
        }
    }

    int status = kExitError;
    {
        // Declared ahead of the browser and so destroyed after it, since Qt needs a profile to
        // outlive the pages that use it. The enclosing block ends before app does, so all of these
        // go while Qt is still up.
        QWebEngineProfile profile;
        WebEngineBrowser browser(&profile);
        HarvestConsole console(options, appDir, rows);
        std::unique_ptr<SearchRun> run;
        // The run takes the timer in its constructor, so the timer is made first and captures the
        // still empty pointer by reference. It must not fire before run is filled below.
        QtTimerPort timer([&run] { run->Timer1Timer(); });
        HostConnectivity connectivity;
        run = std::make_unique<SearchRun>(browser, timer, console, console, connectivity, searchHost);
        console.run = run.get();
        browser.setEvents(run.get());

        bool reported = false;
        bool stalled = false;
        app.setReporter([&](const std::string& message) {
            printLine(stderr, message);
            reported = true;
            // A run whose timer stopped without an end can go no further.
            if (run->running() && !timer.enabled()) {
                // running() stays true in this state, so the watch timer below would never end the
                // loop; it is left from here, and the flag makes the status 1.
                stalled = true;
                QCoreApplication::exit(0);
            }
        });

        try {
            ReadSettingsFile(appDir, console);
        } catch (const std::exception& e) {
            printLine(stderr, e.what()); // as the window does: report and go on
        }
        try {
            // The saved settings are already in, so the option and the keyword file from the
            // command line replace them. N2Click() comes last because it starts the search with
            // what has been set.
            if (options.interval)
                console.interval = *options.interval;
            importKeywordFile(std::filesystem::path(options.keywordFile), console);
            run->N2Click();
        } catch (const std::exception& e) {
            printLine(stderr, e.what());
            if (rows != stdout)
                std::fclose(rows);
            return kExitError;
        }
        // The start can also be declined without an exception; the event loop would then have
        // nothing to wait for.
        if (!run->running()) {
            if (rows != stdout)
                std::fclose(rows);
            return kExitError;
        }

        g_interrupted = false;
        std::signal(SIGINT, onInterrupt);
        QTimer watch;
        bool stopSent = false;
        // Each tick, 50 ms apart, does two jobs: it passes on a Ctrl-C and notices that the run
        // has ended. The interrupt flag stays set, so stopSent keeps the stop request to one.
        // After N3Click() the loop goes on until a tick finds the run no longer running.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (g_interrupted && !stopSent) {
                stopSent = true;
                printLine(stderr, "终止搜索...");
                run->N3Click();
            }
            if (!run->running())
                QCoreApplication::exit(0);
        });
        watch.start(50);
        app.exec();
        std::signal(SIGINT, SIG_DFL);

        // The order decides. An unfinished or stalled run gives 1, and a network failure gives 4
        // even if a message was reported. For other endings a reported message gives 1: a block
        // page alone yields 3, but 1 after a report.
        if (run->running() || stalled)
            status = kExitError;
        else if (run->lastEnd() == RunEnd::NetworkFailure)
            status = kExitNetwork;
        else
            status = reported ? kExitError : exitStatusOf(run->lastEnd());
        // Lost rows outweigh any ending, even a search that used up all its keywords.
        if (console.rowsFailed) {
            printLine(stderr, "Stream write error");
            status = kExitError;
        }
        printLine(stderr, "搜索已经结束！");
    }
    // Closing can still reveal a write error, which also replaces a status of 0. Standard output
    // is left open, as it was not opened here.
    if (rows != stdout && std::fclose(rows) != 0)
        status = kExitError;
    return status;
}

namespace {

// The merge's progress as text: the completion line is the command's output.
class MergeConsole final : public MergeProgress {
public:
    void setBusy(bool) override {}
    void setStatus(const std::string& text) override
    {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; other progress texts are dropped.
        if (text.rfind("文件合并整理完毕", 0) == 0)
            printLine(stdout, text);
    }
};

} // namespace

int runMergeCommand(int argc, char** argv)
{
    std::optional<std::filesystem::path> output;
    std::vector<std::filesystem::path> inputs;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kMergeUsage, stdout);
            return kExitDone;
        }
        if (arg == "-o" || arg == "--out") {
            // Refuses an -o with nothing after it, and also a second -o, which would otherwise
            // silently replace the first output.
            if (i + 1 >= argc || output) {
                std::fputs(kMergeUsage, stderr);
                return kExitUsage;
            }
            output = std::filesystem::path(argv[++i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "quembry merge: unknown option %s\n%s", arg.c_str(), kMergeUsage);
            return kExitUsage;
        } else {
            inputs.emplace_back(arg);
        }
    }
    if (!output || inputs.empty()) {
        std::fputs(kMergeUsage, stderr);
        return kExitUsage;
    }
    // Has to come before mergeFiles(), since writing the output over one of its inputs could
    // destroy that input. The arguments are well formed, so the status is 1 and not 2.
    if (outputIsAmongInputs(inputs, *output)) {
        printLine(stderr, "合并后的数据文件不能是待合并的数据文件之一，请另选一个文件名。");
        return kExitError;
    }
    MergeConsole console;
    try {
        // Failure arrives as an exception, so a plain return means the merge is done.
        mergeFiles(inputs, *output, console);
    } catch (const std::exception& e) {
        printLine(stderr, e.what());
        return kExitError;
    }
    return kExitDone;
}

} // namespace quembry
