// Generates result files and times the merge against GNU sort on the same data, both under
// the same CPU affinity, for 1, 2, 4, 8 and all cores.
//
//   quembry_merge_bench [--data DIR] [--lines N] [--files K] [--runs R] [--memory SIZE]
//                       [--cores LIST] [--goal RATIO] [--max-rss MB]
//   quembry_merge_bench --merge OUTPUT [--threads N] [--memory SIZE] INPUT...   (the measured child)
//   quembry_merge_bench --measure PROGRAM ARG...   (runs PROGRAM, prints its time and peak RSS)
//
// For each core count N (LIST such as 1,2,4,8,all; counts above the machine's are skipped) both
// run under `taskset -c 0-(N-1)`: our merge with --threads N against `LC_ALL=C sort -f -u
// --parallel=N`. --memory gives our merge that budget and sort `-S SIZE`. --goal makes the exit
// status 1 when our time over sort's is above RATIO at 2 cores or at all cores; --max-rss when
// our peak RSS is above MB at any core count.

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
    fs::path data = "/tmp/quembry-merge-bench";
    long lines = 2000000;
    int files = 10;
    int runs = 3;
    std::string memory; // empty: the default budget and sort's own
    std::vector<unsigned> cores;
    double goal = 0;     // 0: no goal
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

fs::path gbkInput(const Options& o, int i) { return o.data / "gbk" / ("results" + std::to_string(i) + ".txt"); }

// A file that cannot be opened reads as an empty string. Besides giving the contents, a call
// leaves the file in the page cache, which is all the warm-up in main wants from it.
std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// About 30% of the lines repeat an earlier line exactly, 10% repeat one in other letter case,
// 2% hold Chinese words (GBK), a few are empty.
void generate(const Options& o)
{
    if (fs::exists(o.data / "stamp.txt") && readAll(o.data / "stamp.txt") == stampOf(o))
        return;
    std::cout << "generating " << o.lines << " lines in " << o.files << " files under " << o.data << " ..."
              << std::endl;
    fs::create_directories(o.data / "gbk");
    Generator g(20240601);
    std::vector<std::string> earlier; // UTF-8 text of lines already written
    earlier.reserve(static_cast<size_t>(o.lines));
    const long perFile = (o.lines + o.files - 1) / o.files;
    long written = 0;
    for (int f = 0; f < o.files; ++f) {
        std::ofstream gbk(gbkInput(o, f), std::ios::binary | std::ios::trunc);
        std::string gbkBytes;
        for (long i = 0; i < perFile && written < o.lines; ++i, ++written) {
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
            earlier.push_back(line);
            gbkBytes += quembry::ansiFromUtf8(line) + "\r\n";
        }
        gbk << gbkBytes;
    }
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
    int first = 3;
    quembry::MergeOptions options;
    for (; first + 1 < argc; first += 2) {
        const std::string flag = argv[first];
        if (flag == "--memory") {
            const auto budget = quembry::parseMemorySize(argv[first + 1]);
            if (!budget) {
                std::fprintf(stderr, "bad --memory %s\n", argv[first + 1]);
                return 2;
            }
            options.memoryBudget = *budget;
        } else if (flag == "--threads") {
            options.threads = static_cast<unsigned>(std::max(1, std::atoi(argv[first + 1])));
        } else {
            break;
        }
    }
    std::vector<fs::path> inputs(argv + first, argv + argc);
    Silent progress;
    const auto start = std::chrono::steady_clock::now();
    const int64_t count = quembry::mergeFiles(inputs, argv[2], progress, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

struct Row {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    fs::path output;
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    long peakKb = 0;
    long linesOut = 0;
    double mb() const { return static_cast<double>(peakKb) / 1024.0; }
};

// One run of each contender in turn, so that the load of a shared machine falls on all alike.
void measure(std::vector<Row*>& rows, int runs)
{
    for (int r = 0; r < runs; ++r)
        for (Row* row : rows) {
            fs::remove(row->output);
            const Outcome out = runChild(row->argv, row->env);
            if (out.status < 0 || !WIFEXITED(out.status) || WEXITSTATUS(out.status) != 0) {
                std::cerr << row->argv.front() << " ... failed (status " << out.status << ")\n";
                std::exit(1);
            }
            row->seconds.push_back(out.seconds);
            row->cpuSeconds.push_back(out.cpuSeconds);
            row->peakKb = std::max(row->peakKb, out.peakKb);
        }
    for (Row* row : rows)
        row->linesOut = countLines(row->output);
}

std::string joined(const std::vector<std::string>& words, size_t count)
{
    std::string s;
    for (size_t i = 0; i < std::min(count, words.size()); ++i)
        s += (i ? " " : "") + words[i];
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--merge") == 0)
        return mergeChild(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--measure") == 0)
        return measureChild(argc, argv);

    const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
    Options o;
    std::string coreList = "1,2,4,8,all";
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc;
        if (flag == "--data" && hasValue)
            o.data = argv[++i];
        else if (flag == "--lines" && hasValue)
            o.lines = std::atol(argv[++i]);
        else if (flag == "--files" && hasValue)
            o.files = std::atoi(argv[++i]);
        else if (flag == "--runs" && hasValue)
            o.runs = std::max(1, std::atoi(argv[++i]));
        else if (flag == "--memory" && hasValue)
            o.memory = argv[++i];
        else if (flag == "--cores" && hasValue)
            coreList = argv[++i];
        else if (flag == "--goal" && hasValue)
            o.goal = std::atof(argv[++i]);
        else if (flag == "--max-rss" && hasValue)
            o.maxRssMb = std::atof(argv[++i]);
        else {
            std::cerr << "usage: " << argv[0]
                      << " [--data DIR] [--lines N] [--files K] [--runs R] [--memory SIZE] [--cores LIST]"
                         " [--goal RATIO] [--max-rss MB]\n";
            return 2;
        }
    }
    if (!o.memory.empty() && !quembry::parseMemorySize(o.memory)) {
        std::cerr << "bad --memory " << o.memory << "\n";
        return 2;
    }
    for (size_t at = 0; at <= coreList.size();) {
        const size_t comma = std::min(coreList.find(',', at), coreList.size());
        const std::string item = coreList.substr(at, comma - at);
        const unsigned n = item == "all" ? machine : static_cast<unsigned>(std::atoi(item.c_str()));
        if (n >= 1 && n <= machine && std::find(o.cores.begin(), o.cores.end(), n) == o.cores.end())
            o.cores.push_back(n);
        at = comma + 1;
    }
    std::sort(o.cores.begin(), o.cores.end());
    if (o.cores.empty()) {
        std::cerr << "no core count of " << coreList << " fits this machine's " << machine << "\n";
        return 2;
    }
    generate(o);

    uintmax_t gbkBytes = 0;
    std::vector<std::string> gbkFiles;
    for (int i = 0; i < o.files; ++i) {
        gbkFiles.push_back(gbkInput(o, i).string());
        gbkBytes += fs::file_size(gbkInput(o, i));
    }
    // Warm the page cache so that every contender reads from memory.
    for (const auto& f : gbkFiles)
        readAll(f);

    const fs::path self = fs::canonical("/proc/self/exe");
    struct Pair {
        unsigned cores;
        Row ours;
        Row sort;
    };
    std::vector<Pair> pairs;
    for (const unsigned n : o.cores) {
        const std::string cpus = n == 1 ? "0" : "0-" + std::to_string(n - 1);
        Pair p{n, {}, {}};
        p.ours.output = o.data / "out-quembry.txt";
        p.ours.argv = {"taskset",        "-c", cpus, self.string(), "--merge", p.ours.output.string(), "--threads",
                       std::to_string(n)};
        p.sort.output = o.data / "out-sort.txt";
        p.sort.argv = {"taskset", "-c", cpus, "sort", "-f", "-u", "--parallel=" + std::to_string(n)};
        if (!o.memory.empty()) {
            p.ours.argv.insert(p.ours.argv.end(), {"--memory", o.memory});
            p.sort.argv.insert(p.sort.argv.end(), {"-S", o.memory});
        }
        p.sort.argv.insert(p.sort.argv.end(), {"-o", p.sort.output.string()});
        p.ours.argv.insert(p.ours.argv.end(), gbkFiles.begin(), gbkFiles.end());
        p.sort.argv.insert(p.sort.argv.end(), gbkFiles.begin(), gbkFiles.end());
        p.sort.env = {"LC_ALL=C"};
        pairs.push_back(std::move(p));
    }
    for (Pair& p : pairs) {
        std::vector<Row*> two{&p.ours, &p.sort};
        measure(two, o.runs);
    }

    double loads[3] = {};
    getloadavg(loads, 3);
    const double mb = static_cast<double>(gbkBytes) / 1e6;
    std::printf("\ninput: %d files, %ld lines, %.1f MB (GBK); budget: %s; runs per contender: %d (median); machine: "
                "%u cores; load after: %.2f %.2f %.2f\n",
                o.files, o.lines, mb, o.memory.empty() ? "default" : o.memory.c_str(), o.runs, machine, loads[0],
                loads[1], loads[2]);
    const Pair& widest = pairs.back();
    std::printf("ours: %s ... (%zu inputs)\n",
                joined(widest.ours.argv, widest.ours.argv.size() - gbkFiles.size()).c_str(), gbkFiles.size());
    std::printf("sort: LC_ALL=C %s ... (%zu inputs)\n",
                joined(widest.sort.argv, widest.sort.argv.size() - gbkFiles.size()).c_str(), gbkFiles.size());
    std::printf("%6s %8s %9s %9s %7s %11s %11s %10s\n", "cores", "threads", "ours s", "sort s", "ratio", "ours RSS MB",
                "sort RSS MB", "lines out");
    bool met = true;
    for (const Pair& p : pairs) {
        const double ratio = median(p.ours.seconds) / median(p.sort.seconds);
        std::printf("%6u %8u %9.3f %9.3f %7.2f %11.1f %11.1f %10ld\n", p.cores, p.cores, median(p.ours.seconds),
                    median(p.sort.seconds), ratio, p.ours.mb(), p.sort.mb(), p.ours.linesOut);
        if (o.goal > 0 && (p.cores == 2 || p.cores == machine) && ratio > o.goal)
            met = false;
        if (o.maxRssMb > 0 && p.ours.mb() > o.maxRssMb)
            met = false;
        if (p.sort.linesOut != p.ours.linesOut)
            std::printf("note: sort wrote %ld lines, ours %ld\n", p.sort.linesOut, p.ours.linesOut);
    }
    const Pair& one = pairs.front();
    if (pairs.size() > 1)
        std::printf("speed-up of ours from %u to %u cores: %.2fx (sort: %.2fx)\n", one.cores, widest.cores,
                    median(one.ours.seconds) / median(widest.ours.seconds),
                    median(one.sort.seconds) / median(widest.sort.seconds));
    if (o.goal > 0)
        std::printf("goal: ours / sort <= %.2f at 2 cores and at all cores\n", o.goal);
    if (o.maxRssMb > 0)
        std::printf("goal: our peak RSS <= %.0f MB\n", o.maxRssMb);
    if (o.goal > 0 || o.maxRssMb > 0)
        std::printf("%s\n", met ? "goals met" : "goal MISSED");
    return met ? 0 : 1;
}
