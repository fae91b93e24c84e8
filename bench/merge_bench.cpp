// Generates result files and times the merge against GNU sort on the same data.
//
//   quembry_merge_bench [--data DIR] [--lines N] [--files K] [--runs R] [--memory SIZE]
//                       [--no-locale-sort] [--goal RATIO] [--memory-goal RATIO] [--max-rss MB]
//   quembry_merge_bench --merge OUTPUT [--memory SIZE] INPUT...   (one merge: the measured child)
//   quembry_merge_bench --measure PROGRAM ARG...   (runs PROGRAM, prints its time and peak RSS)
//
// --memory adds our merge with that budget and `sort -S SIZE` side by side with the default
// runs. The goals make the exit status 1 when missed: --goal for the default merge against
// `LC_ALL=C sort -f -u`, --memory-goal and --max-rss for the budgeted one against `sort -S`.

#include "core/codepage.h"
#include "core/collate.h"
#include "files/merge.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Benchmarks the merge by running each contender as a child process and comparing medians. The
// same binary plays three parts: the plain call generates data, builds a table of Rows and prints
// the comparison; --measure launches one program and reports its cost; --merge is our own
// contender. For each run, runChild starts the launcher, which starts the contender and sends one
// line of numbers back through a pipe. Data must be generated and read once before measuring, and
// the goals decide the exit status at the end.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Options {
    // Inputs stay here between calls and are reused while the stamp matches; the outputs of the
    // contenders land beside them.
    fs::path data = "/tmp/quembry-merge-bench";
    long lines = 2000000;
    int files = 10;
    int runs = 3;
    // Kept as text because the same string goes to our own parser and to sort -S.
    std::string memory; // empty: no budgeted rows
    bool localeSort = true;
    // An upper bound on our median time divided by that of sort: 0.5 asks for at most half the
    // time.
    double goal = 0.5;
    double memoryGoal = 0.5;
    double maxRssMb = 0; // 0: no goal
};

const char* const kWords[] = {
    "bei",   "jing",  "shang", "hai",    "guang",  "zhou",    "shen",  "zhen",   "tian",   "jin",   "hang",  "nan",
    "cheng", "du",    "wu",    "han",    "xi",     "an",      "chong", "qing",   "su",     "dong",  "fang",  "hua",
    "zhong", "guo",   "xin",   "wang",   "bao",    "tong",    "da",    "xue",    "ke",     "ji",    "gong",  "si",
    "shop",  "news",  "mail",  "blog",   "web",    "net",     "cloud", "data",   "soft",   "tech",  "info",  "home",
    "store", "trade", "group", "global", "china",  "sun",     "star",  "moon",   "river",  "lake",  "hill",  "stone",
    "green", "blue",  "red",   "gold",   "silver", "iron",    "steel", "paper",  "print",  "photo", "music", "film",
    "game",  "sport", "food",  "tea",    "wine",   "car",     "auto",  "parts",  "travel", "hotel", "house", "land",
    "farm",  "fish",  "bird",  "tiger",  "dragon", "phoenix", "panda", "bamboo", "silk",   "jade",  "pearl", "lotus"};

const char* const kHan[] = {"北京", "上海", "广州", "深圳", "公司", "产品", "新闻", "网站", "搜索", "关键词",
                            "服务", "中心", "价格", "供应", "机械", "电子", "科技", "贸易", "信息", "招聘"};

// All choices draw from one random sequence, so adding, removing or reordering a draw changes
// every line generated after it.
class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    std::string word() { return kWords[pick(std::size(kWords))]; }

    // An address like the engine's result targets.
    std::string address()
    {
        // All addresses share these 11 leading bytes, so a comparison has to read past them before
        // it finds a difference.
        std::string s = "http://www.";
        s += word() + word();
        if (chance(60))
            s += word();
        static const char* const tlds[] = {".com", ".com.cn", ".cn", ".net", ".org"};
        s += tlds[pick(std::size(tlds))];
        s += '/';
        // Two to five path segments; the last gets no slash because a file ending or a query
        // follows it.
        const int segments = 2 + static_cast<int>(pick(4));
        for (int i = 0; i < segments; ++i) {
            s += word();
            if (chance(50))
                s += std::to_string(pick(10000));
            s += i + 1 < segments ? "/" : "";
        }
        // About a quarter of the addresses end like "_7.html", a quarter in plain ".html" and half
        // in a query with id, q and p.
        if (chance(50))
            s += (chance(50) ? "_" + std::to_string(pick(1000)) : std::string()) + ".html";
        else
            s += "?id=" + std::to_string(pick(1000000)) + "&q=" + word() + word() + "&p=" + std::to_string(pick(100));
        return s;
    }

    // Only the two path words are outside ASCII. Each of their characters takes two bytes in GBK
    // and three in UTF-8, so the two copies differ in size.
    std::string hanAddress()
    {
        std::string s = "http://www." + word() + word() + ".com/";
        s += kHan[pick(std::size(kHan))];
        s += '/';
        s += kHan[pick(std::size(kHan))];
        s += std::to_string(pick(1000)) + ".html";
        return s;
    }

    // Expects UTF-8, where the bytes of a Chinese character are all above the ASCII range and
    // cannot be taken for letters. In GBK a second byte can equal an ASCII letter, and changing it
    // would turn the character into another.
    std::string flipCase(std::string s)
    {
        bool changed = false;
        for (auto& c : s)
            if (c >= 'a' && c <= 'z' && chance(30)) {
                c = static_cast<char>(c - 'a' + 'A');
                changed = true;
            }
        // With a 30% chance per letter a short line may come through untouched; then its first
        // lower-case letter is raised, so the result differs from the input. A line without
        // lower-case letters, such as an empty one, is returned as it is.
        if (!changed)
            for (auto& c : s)
                if (c >= 'a' && c <= 'z') {
                    c = static_cast<char>(c - 'a' + 'A');
                    break;
                }
        return s;
    }

    // Returns 0 to n - 1. n must be at least 1, because n - 1 wraps around for zero; generate
    // therefore checks that there are earlier lines before picking one.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
    int permille() { return static_cast<int>(pick(1000)); }

private:
    std::mt19937_64 rng_;
};

// Identifies the data set. Change the version at the end whenever the generator's output changes,
// or old files are taken for current ones; the seed repeats the number given to Generator in
// generate and has to follow it.
std::string stampOf(const Options& o)
{
    return "lines=" + std::to_string(o.lines) + " files=" + std::to_string(o.files) + " seed=20240601 v3\n";
}

// Files with the same index hold the same lines in both folders, differing only in encoding.
fs::path gbkInput(const Options& o, int i) { return o.data / "gbk" / ("results" + std::to_string(i) + ".txt"); }
fs::path utf8Input(const Options& o, int i) { return o.data / "utf8" / ("results" + std::to_string(i) + ".txt"); }

// A file that cannot be opened reads as an empty string. Besides giving the contents, a call
// leaves the file in the page cache, which is all the warm-up in main wants from it.
std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// About 30% of the lines repeat an earlier line exactly, 10% repeat one in other letter case,
// 2% hold Chinese words (GBK, and UTF-8 in the copy), a few are empty.
void generate(const Options& o)
{
    if (fs::exists(o.data / "stamp.txt") && readAll(o.data / "stamp.txt") == stampOf(o))
        return;
    std::cout << "generating " << o.lines << " lines in " << o.files << " files under " << o.data << " ..."
              << std::endl;
    fs::create_directories(o.data / "gbk");
    fs::create_directories(o.data / "utf8");
    Generator g(20240601);
    std::vector<std::string> earlier; // UTF-8 text of lines already written
    earlier.reserve(static_cast<size_t>(o.lines));
    // Rounded up so that no line is left over: 10 lines in 4 files give 3, 3, 3 and 1. The check
    // on written in the inner loop cuts the last files short.
    const long perFile = (o.lines + o.files - 1) / o.files;
    long written = 0;
    for (int f = 0; f < o.files; ++f) {
        std::ofstream gbk(gbkInput(o, f), std::ios::binary | std::ios::trunc);
        std::ofstream utf8(utf8Input(o, f), std::ios::binary | std::ios::trunc);
        std::string gbkBytes;
        std::string utf8Bytes;
        for (long i = 0; i < perFile && written < o.lines; ++i, ++written) {
            // One draw from 0 to 999 decides the kind of line: 300 values for an exact repeat, 100
            // for a repeat in other case, 20 for Chinese, 1 for empty and 579 for a new address.
            // The first line has nothing to repeat, so any draw below 420 makes it a Chinese
            // address.
            const int r = g.permille();
            std::string line;
            if (r < 300 && !earlier.empty())
                line = earlier[g.pick(earlier.size())];
            else if (r < 400 && !earlier.empty())
                line = g.flipCase(earlier[g.pick(earlier.size())]);
            else if (r < 420)
                line = g.hanAddress();
            else if (r < 421)
                line = "";
            else
                line = g.address();
            // Repeats are added too, so a line that has been repeated is more likely to be picked
            // again.
            earlier.push_back(line);
            utf8Bytes += line + "\r\n";
            gbkBytes += quembry::ansiFromUtf8(line) + "\r\n";
        }
        gbk << gbkBytes;
        utf8 << utf8Bytes;
    }
    // Written after the data, so a run cut short while writing the files leaves no stamp that
    // matches its options.
    std::ofstream(o.data / "stamp.txt", std::ios::trunc) << stampOf(o);
}

// What runChild learns about one run. The status is the raw wait status of the contender, to be
// read with the WIFEXITED family, or -1 when the launcher failed or its report could not be
// parsed.
struct Outcome {
    double seconds = 0;
    double cpuSeconds = 0; // user + system of the child
    // Linux gives ru_maxrss in kilobytes.
    long peakKb = 0;
    int status = 0;
};

double secondsOf(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Builds the null-terminated array that the spawn calls expect. The pointers lead into the given
// strings, so that vector must outlive the result and stay unchanged; the non-const reference also
// keeps temporaries out.
std::vector<char*> cStrings(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The measured program runs under a freshly started launcher (--measure): a child's peak RSS
// counts the memory of the process it was started from, and this one has held the whole data
// set to warm the page cache.
int measureChild(int argc, char** argv)
{
    std::vector<std::string> args(argv + 2, argv + argc);
    auto cargs = cStrings(args);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Searches PATH, so plain "sort" is found, while our own binary is given by full path. The
    // contender inherits the environment that runChild prepared for the launcher.
    if (posix_spawnp(&pid, cargs[0], nullptr, nullptr, cargs.data(), environ) != 0) {
        std::perror("posix_spawnp");
        return 2;
    }
    int status = 0;
    rusage usage{};
    // Reaps the child and returns its resource usage in one call, so the figures belong to this
    // contender.
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // runChild reads these four fields in this order from standard output. The contender shares
    // that stream, so it must print nothing there: sort writes through -o and our merge reports on
    // standard error.
    std::printf("%.6f %.6f %ld %d\n", seconds, secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime), usage.ru_maxrss,
                status);
    return 0;
}

// Runs argv as a child with extra environment entries: wall time, CPU time and its peak RSS.
Outcome runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its equals sign, so "LC_ALL=C" yields "LC_ALL=" and longer names cannot
        // match by accident. These three are dropped so that the caller's locale does not compete
        // with the one a row asks for.
        const auto name = entry.substr(0, entry.find('=') + 1);
        if (name == "LC_ALL=" || name == "LANG=" || name == "LANGUAGE=")
            continue;
        envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    auto env = cStrings(envStrings);
    // The path of the running binary, which works whatever the current directory or the way it was
    // called.
    std::vector<std::string> args{fs::canonical("/proc/self/exe").string(), "--measure"};
    args.insert(args.end(), argv.begin(), argv.end());
    auto cargs = cStrings(args);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The launcher's standard output becomes the writing end of the pipe.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    if (posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), env.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own writing end before it reads: while that stays open, read
    // never reports the end and the loop below would hang.
    close(pipeFds[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome o;
    std::istringstream in(report);
    // A contender that fails still gives a readable report carrying its status; -1 means that the
    // measurement itself did not work.
    if (!(in >> o.seconds >> o.cpuSeconds >> o.peakKb >> o.status) || status != 0)
        o.status = -1;
    return o;
}

long countLines(const fs::path& p)
{
    const std::string s = readAll(p);
    return static_cast<long>(std::count(s.begin(), s.end(), '\n'));
}

// Tells whether sort can be run with Chinese collation. Names are compared in lower case and in
// two spellings, because systems list the locale as utf8 or UTF-8. If the listing cannot be
// started the answer is false, and the row is left out.
bool hasZhUtf8Locale()
{
    FILE* pipe = popen("locale -a 2>/dev/null", "r");
    if (!pipe)
        return false;
    char buffer[256];
    bool found = false;
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string name = buffer;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name.rfind("zh_cn.utf8", 0) == 0 || name.rfind("zh_cn.utf-8", 0) == 0)
            found = true;
    }
    pclose(pipe);
    return found;
}

// Discards progress, so that no output is timed along with the merge.
class Silent final : public quembry::MergeProgress {
public:
    void setBusy(bool) override {}
    void setStatus(const std::string&) override {}
};

int mergeChild(int argc, char** argv)
{
    // The product follows the user's locale; the comparison pins the Chinese one.
    quembry::TextCollator::setLocale("zh_CN");
    // Inputs start at argument 3, after the mode and the output path; with --memory SIZE in
    // between they start at 5.
    int first = 3;
    quembry::MergeOptions options;
    if (argc > 4 && std::strcmp(argv[3], "--memory") == 0) {
        const auto budget = quembry::parseMemorySize(argv[4]);
        if (!budget) {
            std::fprintf(stderr, "bad --memory %s\n", argv[4]);
            return 2;
        }
        options.memoryBudget = *budget;
        first = 5;
    }
    std::vector<fs::path> inputs(argv + first, argv + argc);
    Silent progress;
    const auto start = std::chrono::steady_clock::now();
    const int64_t count = quembry::mergeFiles(inputs, argv[2], progress, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Informational only: the table uses the launcher's wall time, which includes process start
    // for sort and for us alike. It goes to standard error because standard output carries the
    // launcher's report.
    std::fprintf(stderr, "merged %lld lines in %.3f s\n", static_cast<long long>(count), seconds);
    return 0;
}

// Works on a copy, so the caller's order of runs stays. For an even count it takes the upper
// middle value: 1, 2, 3, 4 gives 3. The list must not be empty, which the minimum of one run
// ensures.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One contender: how to start it, then its results. The two time lists get one entry per run,
// while peakKb keeps the highest value of all runs.
struct Row {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    fs::path output;
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    long peakKb = 0;
    long linesOut = 0;
};

// One run of each contender in turn, so that the load of a shared machine falls on all alike.
void measure(std::vector<Row>& rows, int runs)
{
    for (int r = 0; r < runs; ++r)
        for (auto& row : rows) {
            // Each run creates its output anew, and a file left by an earlier call cannot be
            // mistaken for a result.
            fs::remove(row.output);
            const Outcome out = runChild(row.argv, row.env);
            // The negative value is tested first, since the wait macros only make sense on a real
            // status. One failed run ends the whole benchmark, as its times would mean nothing.
            if (out.status < 0 || !WIFEXITED(out.status) || WEXITSTATUS(out.status) != 0) {
                std::cerr << row.name << " failed (status " << out.status << ")\n";
                std::exit(1);
            }
            row.seconds.push_back(out.seconds);
            row.cpuSeconds.push_back(out.cpuSeconds);
            row.peakKb = std::max(row.peakKb, out.peakKb);
        }
    // Counted after all the timing, so that reading the outputs does not fall between runs. This
    // needs a separate output file for each row.
    for (auto& row : rows)
        row.linesOut = countLines(row.output);
}

} // namespace

int main(int argc, char** argv)
{
    // The two child modes are taken before the option loop, which would reject their arguments as
    // unknown.
    if (argc >= 3 && std::strcmp(argv[1], "--merge") == 0)
        return mergeChild(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--measure") == 0)
        return measureChild(argc, argv);

    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // A flag that needs a value but comes last matches no branch and ends in the usage text.
        const bool hasValue = i + 1 < argc;
        if (flag == "--no-locale-sort")
            o.localeSort = false;
        else if (flag == "--data" && hasValue)
            o.data = argv[++i];
        else if (flag == "--lines" && hasValue)
            o.lines = std::atol(argv[++i]);
        else if (flag == "--files" && hasValue)
            o.files = std::atoi(argv[++i]);
        else if (flag == "--runs" && hasValue)
            o.runs = std::max(1, std::atoi(argv[++i]));
        else if (flag == "--memory" && hasValue)
            o.memory = argv[++i];
        else if (flag == "--goal" && hasValue)
            o.goal = std::atof(argv[++i]);
        else if (flag == "--memory-goal" && hasValue)
            o.memoryGoal = std::atof(argv[++i]);
        else if (flag == "--max-rss" && hasValue)
            o.maxRssMb = std::atof(argv[++i]);
        else {
            std::cerr << "usage: " << argv[0]
                      << " [--data DIR] [--lines N] [--files K] [--runs R] [--memory SIZE] [--no-locale-sort]"
                         " [--goal RATIO] [--memory-goal RATIO] [--max-rss MB]\n";
            return 2;
        }
    }
    // Checked before generating, so a mistyped size fails at once and not after minutes of work.
    if (!o.memory.empty() && !quembry::parseMemorySize(o.memory)) {
        std::cerr << "bad --memory " << o.memory << "\n";
        return 2;
    }
    generate(o);

    uintmax_t gbkBytes = 0;
    std::vector<std::string> gbkFiles;
    std::vector<std::string> utf8Files;
    for (int i = 0; i < o.files; ++i) {
        gbkFiles.push_back(gbkInput(o, i).string());
        utf8Files.push_back(utf8Input(o, i).string());
        gbkBytes += fs::file_size(gbkInput(o, i));
    }
    // Warm the page cache so that every contender reads from memory.
    for (const auto& f : gbkFiles)
        readAll(f);
    const bool zh = o.localeSort && hasZhUtf8Locale();
    if (zh)
        for (const auto& f : utf8Files)
            readAll(f);

    const fs::path self = fs::canonical("/proc/self/exe");
    std::vector<Row> rows;
    // Returns an index and not a reference, because a later push_back may move the rows. Inputs go
    // behind the options, where both command lines expect them. The output name has to be the file
    // named in argv, as the lines are counted there.
    const auto add = [&](const std::string& name, std::vector<std::string> argv, const std::vector<std::string>& env,
                         const std::string& outName, const std::vector<std::string>& inputs) {
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        rows.push_back({name, argv, env, o.data / outName, {}, {}, 0, 0});
        return rows.size() - 1;
    };
    const size_t ours =
        add("quembry merge (ICU zh_CN, default budget)",
            {self.string(), "--merge", (o.data / "out-quembry.txt").string()}, {}, "out-quembry.txt", gbkFiles);
    // -f ignores letter case and -u keeps one line of each equal group; the C locale spares sort
    // any language rules, which makes it the fast opponent.
    const size_t sortC = add("LC_ALL=C sort -f -u", {"sort", "-f", "-u", "-o", (o.data / "out-sort-c.txt").string()},
                             {"LC_ALL=C"}, "out-sort-c.txt", gbkFiles);
    // Zero is also the index of a real row, so these two may be used only under the same --memory
    // condition that sets them.
    size_t oursBudget = 0;
    size_t sortBudget = 0;
    if (!o.memory.empty()) {
        oursBudget = add("quembry merge --memory " + o.memory,
                         {self.string(), "--merge", (o.data / "out-quembry-budget.txt").string(), "--memory", o.memory},
                         {}, "out-quembry-budget.txt", gbkFiles);
        sortBudget = add("LC_ALL=C sort -f -u -S " + o.memory,
                         {"sort", "-f", "-u", "-S", o.memory, "-o", (o.data / "out-sort-c-budget.txt").string()},
                         {"LC_ALL=C"}, "out-sort-c-budget.txt", gbkFiles);
    }
    size_t sortZh = 0;
    if (zh)
        sortZh = add("LC_ALL=zh_CN.UTF-8 sort -f -u (UTF-8 copy)",
                     {"sort", "-f", "-u", "-o", (o.data / "out-sort-zh.txt").string()}, {"LC_ALL=zh_CN.UTF-8"},
                     "out-sort-zh.txt", utf8Files);
    measure(rows, o.runs);

    double loads[3] = {};
    getloadavg(loads, 3);
    // Input size is in millions of bytes, whereas the peak RSS column divides kilobytes by 1024.
    const double mb = static_cast<double>(gbkBytes) / 1e6;
    std::printf("\ninput: %d files, %ld lines, %.1f MB (GBK)   runs per contender: %d, cores: %u, load after: %.2f "
                "%.2f %.2f\n",
                o.files, o.lines, mb, o.runs, std::thread::hardware_concurrency(), loads[0], loads[1], loads[2]);
    std::printf("%-44s %9s %9s %10s %12s %10s\n", "contender", "median s", "best s", "median CPU", "peak RSS MB",
                "lines out");
    for (const auto& r : rows)
        std::printf("%-44s %9.3f %9.3f %10.3f %12.1f %10ld\n", r.name.c_str(), median(r.seconds),
                    *std::min_element(r.seconds.begin(), r.seconds.end()), median(r.cpuSeconds),
                    static_cast<double>(r.peakKb) / 1024.0, r.linesOut);
    if (o.localeSort && !zh)
        std::printf("zh_CN.UTF-8 locale unavailable: the locale-aware sort was not run\n");

    bool met = true;
    // Compares medians and not single pairs of runs: 1.2 s against 3.0 s gives 0.40, which meets a
    // goal of 0.5.
    const auto ratioOf = [&](size_t a, size_t b) { return median(rows[a].seconds) / median(rows[b].seconds); };
    const double ratio = ratioOf(ours, sortC);
    met = met && ratio <= o.goal;
    std::printf("\nour time / LC_ALL=C sort time: %.2f (goal <= %.2f) %s; CPU time ratio %.2f\n", ratio, o.goal,
                ratio <= o.goal ? "met" : "MISSED", median(rows[ours].cpuSeconds) / median(rows[sortC].cpuSeconds));
    // Kilobytes become bytes first: a peak of 150000 KB for an input of 100 MB prints 1.54.
    std::printf("our peak RSS / input size: %.2f\n",
                static_cast<double>(rows[ours].peakKb) * 1024.0 / static_cast<double>(gbkBytes));
    if (!o.memory.empty()) {
        const double budgetRatio = ratioOf(oursBudget, sortBudget);
        const double rssMb = static_cast<double>(rows[oursBudget].peakKb) / 1024.0;
        // Adds to the earlier verdict, so one missed goal is enough for exit status 1 while the
        // remaining figures are still printed. Without --memory neither the budget goal nor
        // --max-rss is looked at.
        met = met && budgetRatio <= o.memoryGoal;
        std::printf("our time / sort -S %s time, both with --memory %s: %.2f (goal <= %.2f) %s\n", o.memory.c_str(),
                    o.memory.c_str(), budgetRatio, o.memoryGoal, budgetRatio <= o.memoryGoal ? "met" : "MISSED");
        if (o.maxRssMb > 0) {
            met = met && rssMb <= o.maxRssMb;
            std::printf("our peak RSS with --memory %s: %.1f MB (goal <= %.0f MB) %s\n", o.memory.c_str(), rssMb,
                        o.maxRssMb, rssMb <= o.maxRssMb ? "met" : "MISSED");
        }
    }
    if (zh)
        std::printf("our time / zh_CN.UTF-8 sort time: %.2f\n", ratioOf(ours, sortZh));
    // A differing line count is reported but does not affect the exit status: the contenders
    // follow different collation rules and may disagree on which lines are equal.
    for (const auto& r : rows)
        if (r.linesOut != rows[ours].linesOut)
            std::printf("note: %s wrote %ld lines, ours %ld\n", r.name.c_str(), r.linesOut, rows[ours].linesOut);
    return met ? 0 : 1;
}
