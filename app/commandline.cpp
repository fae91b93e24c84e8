#include "app/commandline.h"

#include "app/version.h"

#include "core/errors.h"
#include "core/intconv.h"
#include "files/merge.h"
#include "search/pageprofile.h"
#include "settings/options.h"
#include "ui/filedialogs.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <tuple>

namespace quembry {
namespace {

const char kWindowUsage[] = "Usage: quembry [--search-host HOST[:PORT]] [--app-dir DIR]\n"
                            "       quembry harvest KEYWORD_FILE [options]   (quembry harvest --help)\n"
                            "       quembry merge -o OUT IN...               (quembry merge --help)\n"
                            "Quembry harvests web-site addresses from a search engine's result pages.\n"
                            "Without a command it opens its window.\n"
                            "  --search-host HOST[:PORT]  the search engine's host (default: the engine profile's,\n"
                            "                             or the environment variable QUEMBRY_SEARCH_HOST)\n"
                            "  --app-dir DIR              the folder of quembry.ini (default: the program's folder)\n"
                            "  --version                  print the version (every command takes it)\n";

const char kHarvestUsage[] =
    "Usage: quembry harvest KEYWORD_FILE [--out FILE] [--titles | --format csv] [--one-per-site]\n"
    "                       [--from N] [--interval S]\n"
    "                       [--engine NAME] [--search-host HOST[:PORT]] [--app-dir DIR] [--verbose]\n"
    "Searches every keyword of KEYWORD_FILE (one a line, GBK text) without a window and writes\n"
    "every result address as it is found.\n"
    "  --out FILE        append the rows to FILE (default: standard output); one address a line,\n"
    "                    GBK, CR LF after each, written and flushed as soon as it is found\n"
    "  --titles          follow each address with a TAB and the link's text\n"
    "  --format csv      write CSV instead (UTF-8 with a byte-order mark; a header line first,\n"
    "                    not repeated when --out appends): address, title, keyword, page, rank\n"
    "                    on the page, time found\n"
    "  --one-per-site    write only the first address of each web site (registrable domain)\n"
    "  --from N          start at keyword position N, counted from 0 (default: the position\n"
    "                    saved in quembry.ini, as the window's Search offers it); a position\n"
    "                    beyond the list is a bad argument\n"
    "  --interval S      seconds between two result pages, 1 to 1000 (default: the saved interval)\n"
    "  --engine NAME     the search engine's page profile:@ENGINES@,\n"
    "                    or one of your own in the profiles folder beside quembry.ini\n"
    "  --search-host H   the search engine's HOST[:PORT], or http://HOST[:PORT] or\n"
    "                    https://HOST[:PORT] to choose the scheme too (default: the profile's\n"
    "                    host, or the environment variable QUEMBRY_SEARCH_HOST)\n"
    "  --app-dir DIR     the folder of quembry.ini (default: the program's folder)\n"
    "  --on-block end|wait  on the engine's block page: end the run (default), or wait and ask\n"
    "                    the page again\n"
    "  --block-wait D    with --on-block wait, how long to wait, doubled at each further block of\n"
    "                    the page: 90, 30s, 5m, 1h (default 5m)\n"
    "  --retries N       how often a blocked or failed page is asked again, 0 to 100 (default 3)\n"
    "  --error-wait D    a page that failed to load is asked again after D, doubled each time\n"
    "                    (default 0: the run ends)\n"
    "  --jitter P        vary each interval at random by up to P percent, 0 to 100 (default 0)\n"
    "                    (these five override the [run] group of quembry-options.ini)\n"
    "  --proxy URL       send every request through this proxy: http://HOST:PORT,\n"
    "                    http://USER@HOST:PORT (the password from QUEMBRY_PROXY_PASSWORD) or\n"
    "                    socks5://HOST:PORT\n"
    "  --proxy-list FILE proxies one a line (# comments; USER:PASSWORD@ allowed there): on a\n"
    "                    block page or a proxy that fails, the next one asks the page again\n"
    "  --workers N       search with N workers at once, each a browser of its own and a proxy\n"
    "                    of the list's (at least N proxies); keywords go to the next idle one\n"
    "  --to N            end the run before keyword position N (with --from: a range)\n"
    "  --exclude FILE    leave out the sites (a domain a line, its subdomains too) and the titles\n"
    "                    (title:WORD) the file lists\n"
    "  --address FORM    write addresses as full (default), origin (scheme://host/) or host\n"
    "  --unique          write each address (in its form) once\n"
    "  --related FILE    append the engine's suggested searches to FILE as keyword lines, each\n"
    "                    once (GBK, CR LF), for the next run to import\n"
    "  --verbose         also show the browser engine's own messages on standard error\n"
    "Progress goes to standard error, one line a page. Ctrl-C stops after the page being loaded.\n"
    "A row that cannot be written (disk full, closed pipe) ends the run with the position saved\n"
    "at its keyword.\n"
    "Exit status: 0 all keywords searched, 3 the engine's block or consent page (position saved),\n"
    "4 a page could not be loaded (position saved), 5 a page the profile cannot read (position\n"
    "saved), 130 stopped by Ctrl-C, 2 bad arguments, 1 any other error.\n";

const char kProfileCheckUsage[] =
    "Usage: quembry profile check PAGE.html --engine NAME [--url URL] [--app-dir DIR]\n"
    "Reads a saved result page through the browser engine and the engine's profile (yours in the\n"
    "profiles folder beside quembry.ini, else the built-in one) and prints what a run would find:\n"
    "each row (address TAB title), whether the page has a next page, whether it is the engine's\n"
    "block or consent page, and, when no row is found, the profile's selectors that matched nothing.\n"
    "  --engine NAME  the profile to read the page with\n"
    "  --url URL      the address the page was saved from (default: the profile's first page\n"
    "                 for the keyword \"x\"); the page is served from 127.0.0.1 under its path\n"
    "Exit status: 0 rows were found, 3 a block or consent page, 5 a page of a form the profile\n"
    "does not know, 2 bad arguments, 1 any other error.\n";

const char kMergeUsage[] =
    "Usage: quembry merge [--memory SIZE] [--threads N] -o OUT IN...\n"
    "Joins the result files IN..., sorts their lines (letter case ignored) and writes each\n"
    "distinct line once to OUT, CR LF after each.\n"
    "  --memory SIZE  the memory the merge may use, such as 512M or 2G (K, M, G or plain bytes;\n"
    "                 default: a quarter of the memory, at most 4G). Larger inputs are sorted in\n"
    "                 parts in a temporary folder beside OUT, removed afterwards.\n"
    "  --threads N    the threads that share the work, 1 to 256 (default: one for each core);\n"
    "                 they share the memory, and OUT is the same for any number\n"
    "Every input is checked before anything is written: a missing or unreadable input,\n"
    "or an output that is one of the inputs, leaves OUT as it was.\n"
    "On a terminal, progress goes to standard error.\n"
    "Exit status: 0 done, 2 bad arguments, a missing or unreadable input or an output\n"
    "among the inputs, 1 any other error (its message on standard error).\n";

// The value name is what makes QCommandLineOption expect a value; without one the option is a
// plain flag. The description stays empty because the help comes from the texts above, not from
// the parser.
QCommandLineOption valueOption(const QStringList& names, const QString& valueName)
{
    return QCommandLineOption(names, QString(), valueName);
}

std::filesystem::path pathOf(const QString& text) { return pathFromQString(text); }

} // namespace

// Keeps argv[0] in the list, because QCommandLineParser skips the first entry as the program's
// name. QFile::decodeName reads the bytes in the encoding used for file names, so a path given as
// an argument still names the same file.
QStringList argumentList(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QFile::decodeName(argv[i]);
    return list;
}

const char* usageText(Command command)
{
    switch (command) {
    case Command::Harvest: {
        // The built-in engines are named as the profiles folder has them.
        static const std::string text = [] {
            std::string names;
            size_t column = std::string_view("  --engine NAME     the search engine's page profile:").size();
            bool first = true;
            for (const std::string& name : ProfileSet().names()) {
                const std::string item = name + (name == ProfileSet::kDefault ? " (default)" : "");
                if (!first)
                    names += ',';
                if (column + item.size() + 2 > 92) {
                    names += "\n                    ";
                    column = 20;
                } else {
                    names += ' ';
                    ++column;
                }
                names += item;
                column += item.size() + 1;
                first = false;
            }
            std::string usage = kHarvestUsage;
            usage.replace(usage.find("@ENGINES@"), 9, names);
            return usage;
        }();
        return text.c_str();
    }
    case Command::Merge:
        return kMergeUsage;
    case Command::ProfileCheck:
        return kProfileCheckUsage;
    case Command::Window:
        break;
    }
    return kWindowUsage;
}

std::string versionText() { return std::string("quembry ") + kVersion + "\n"; }

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine result;
    QStringList args = arguments;
    if (args.size() > 1 && args[1] == QStringLiteral("harvest")) {
        result.command = Command::Harvest;
        args.removeAt(1);
    } else if (args.size() > 1 && args[1] == QStringLiteral("merge")) {
        result.command = Command::Merge;
        args.removeAt(1);
    } else if (args.size() > 1 && args[1] == QStringLiteral("profile")) {
        result.command = Command::ProfileCheck;
        args.removeAt(1);
        if (args.size() > 1 && args[1] == QStringLiteral("check")) {
            args.removeAt(1);
        } else {
            result.error = "profile takes the word check: quembry profile check PAGE.html --engine NAME";
            return result;
        }
    }

    QCommandLineParser parser;
    // "-platform" is one option, not -p -l -a ...; the window takes Qt's single-dash options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption searchHost = valueOption({QStringLiteral("search-host")}, QStringLiteral("HOST"));
    const QCommandLineOption appDir = valueOption({QStringLiteral("app-dir")}, QStringLiteral("DIR"));
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({help, searchHost, appDir, version});

    const QCommandLineOption out = valueOption({QStringLiteral("o"), QStringLiteral("out")}, QStringLiteral("FILE"));
    const QCommandLineOption titles(QStringLiteral("titles"));
    const QCommandLineOption from = valueOption({QStringLiteral("from")}, QStringLiteral("N"));
    const QCommandLineOption interval = valueOption({QStringLiteral("interval")}, QStringLiteral("S"));
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    const QCommandLineOption engine = valueOption({QStringLiteral("engine")}, QStringLiteral("NAME"));
    const QCommandLineOption format = valueOption({QStringLiteral("format")}, QStringLiteral("FORMAT"));
    const QCommandLineOption onePerSite(QStringLiteral("one-per-site"));
    const QCommandLineOption memory = valueOption({QStringLiteral("memory")}, QStringLiteral("SIZE"));
    const QCommandLineOption url = valueOption({QStringLiteral("url")}, QStringLiteral("URL"));
    const QCommandLineOption onBlock = valueOption({QStringLiteral("on-block")}, QStringLiteral("WHAT"));
    const QCommandLineOption blockWait = valueOption({QStringLiteral("block-wait")}, QStringLiteral("D"));
    const QCommandLineOption retries = valueOption({QStringLiteral("retries")}, QStringLiteral("N"));
    const QCommandLineOption errorWait = valueOption({QStringLiteral("error-wait")}, QStringLiteral("D"));
    const QCommandLineOption jitter = valueOption({QStringLiteral("jitter")}, QStringLiteral("P"));
    const QCommandLineOption proxy = valueOption({QStringLiteral("proxy")}, QStringLiteral("URL"));
    const QCommandLineOption proxyList = valueOption({QStringLiteral("proxy-list")}, QStringLiteral("FILE"));
    const QCommandLineOption workers = valueOption({QStringLiteral("workers")}, QStringLiteral("N"));
    const QCommandLineOption to = valueOption({QStringLiteral("to")}, QStringLiteral("N"));
    const QCommandLineOption exclude = valueOption({QStringLiteral("exclude")}, QStringLiteral("FILE"));
    const QCommandLineOption address = valueOption({QStringLiteral("address")}, QStringLiteral("FORM"));
    const QCommandLineOption unique(QStringLiteral("unique"));
    const QCommandLineOption related = valueOption({QStringLiteral("related")}, QStringLiteral("FILE"));
    // How `harvest --workers` starts its workers; not for users.
    QCommandLineOption worker = valueOption({QStringLiteral("worker")}, QStringLiteral("N"));
    worker.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption workerProxies = valueOption({QStringLiteral("worker-proxies")}, QStringLiteral("LIST"));
    workerProxies.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption threads = valueOption({QStringLiteral("threads")}, QStringLiteral("N"));
    // Qt's own options, read by QApplication from the same arguments.
    const QStringList qtValueOptions = {
        QStringLiteral("platform"),           QStringLiteral("style"),        QStringLiteral("stylesheet"),
        QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowtitle"), QStringLiteral("qwindowicon"),
        QStringLiteral("platformpluginpath"), QStringLiteral("plugin"),       QStringLiteral("display")};
    const QStringList qtFlagOptions = {QStringLiteral("reverse"), QStringLiteral("widgetcount")};
    switch (result.command) {
    case Command::Harvest:
        parser.addOptions({out,     titles,    from,          interval,  verbose, engine, format,    onePerSite,
                           onBlock, blockWait, retries,       errorWait, jitter,  proxy,  proxyList, workers,
                           to,      worker,    workerProxies, exclude,   address, unique, related});
        break;
    case Command::Merge:
        parser.addOptions({out, memory, threads});
        break;
    case Command::ProfileCheck:
        parser.addOptions({engine, url});
        break;
    case Command::Window:
        for (const QString& name : qtValueOptions)
            parser.addOption(valueOption({name}, QStringLiteral("VALUE")));
        for (const QString& name : qtFlagOptions)
            parser.addOption(QCommandLineOption(name));
        break;
    }

    if (!parser.parse(args)) {
        result.help = parser.isSet(help);
        const QStringList unknown = parser.unknownOptionNames();
        result.error =
            unknown.isEmpty() ? parser.errorText().toStdString() : "unknown option " + unknown.front().toStdString();
        return result;
    }
    if (parser.isSet(help)) {
        result.help = true;
        return result;
    }
    if (parser.isSet(version)) {
        result.version = true;
        return result;
    }
    if (parser.isSet(searchHost))
        result.searchHost = parser.value(searchHost).toStdString();
    if (parser.isSet(appDir))
        result.appDir = pathOf(parser.value(appDir));
    const QStringList positional = parser.positionalArguments();

    switch (result.command) {
    case Command::Window:
        if (!positional.isEmpty())
            result.error = "unexpected argument " + positional.front().toStdString();
        break;
    case Command::Harvest:
        if (positional.isEmpty()) {
            result.error = "no keyword file";
            break;
        }
        if (positional.size() > 1) {
            result.error = "one keyword file only";
            break;
        }
        result.keywordFile = pathOf(positional.front());
        if (parser.isSet(out))
            result.out = pathOf(parser.value(out));
        result.titles = parser.isSet(titles);
        result.verbose = parser.isSet(verbose);
        if (parser.isSet(engine))
            result.engine = parser.value(engine).toStdString();
        result.onePerSite = parser.isSet(onePerSite);
        if (parser.isSet(format)) {
            const QString f = parser.value(format);
            if (f == QStringLiteral("csv"))
                result.csv = true;
            else if (f != QStringLiteral("text"))
                result.error = "--format takes text or csv";
        }
        if (parser.isSet(from))
            result.from = parser.value(from).toStdString();
        if (parser.isSet(proxy))
            result.proxy = parser.value(proxy).toStdString();
        if (parser.isSet(proxyList))
            result.proxyList = pathOf(parser.value(proxyList));
        if (parser.isSet(proxy) && parser.isSet(proxyList))
            result.error = "--proxy and --proxy-list cannot stand together";
        if (parser.isSet(to)) {
            bool ok = false;
            const int value = parser.value(to).toInt(&ok);
            if (!ok || value < 1)
                result.error = "--to takes a keyword position of 1 or more";
            else
                result.to = value;
        }
        if (parser.isSet(workers)) {
            bool ok = false;
            const int value = parser.value(workers).toInt(&ok);
            if (!ok || value < 1 || value > 64)
                result.error = "--workers takes 1 to 64";
            else
                result.workers = value;
        }
        if (parser.isSet(exclude))
            result.exclude = parser.value(exclude).toStdString();
        if (parser.isSet(related))
            result.related = parser.value(related).toStdString();
        result.unique = parser.isSet(unique);
        if (parser.isSet(address)) {
            result.address = parser.value(address).toStdString();
            if (*result.address != "full" && *result.address != "origin" && *result.address != "host")
                result.error = "--address takes full, origin or host";
        }
        if (parser.isSet(worker)) {
            result.worker = parser.value(worker).toInt();
            for (const QString& index : parser.value(workerProxies).split(QLatin1Char(','), Qt::SkipEmptyParts))
                result.workerProxies.push_back(index.toULongLong());
        }
        if (parser.isSet(onBlock)) {
            const QString what = parser.value(onBlock);
            if (what == QStringLiteral("wait") || what == QStringLiteral("end"))
                result.waitOnBlock = what == QStringLiteral("wait");
            else
                result.error = "--on-block takes end or wait";
        }
        for (const auto& [option, slot] :
             {std::pair{&blockWait, &result.blockWait}, std::pair{&errorWait, &result.errorWait}}) {
            if (!parser.isSet(*option))
                continue;
            *slot = parseDuration(parser.value(*option).toStdString());
            if (!*slot)
                result.error = "--" + option->names().front().toStdString() +
                               " takes a duration such as 90, 30s, 5m or 1h (at most 24h)";
        }
        for (const auto& [option, slot, highest] :
             {std::tuple{&retries, &result.retries, 100}, std::tuple{&jitter, &result.jitter, 100}}) {
            if (!parser.isSet(*option))
                continue;
            bool ok = false;
            const int value = parser.value(*option).toInt(&ok);
            if (!ok || value < 0 || value > highest)
                result.error = "--" + option->names().front().toStdString() + " takes a whole number from 0 to " +
                               std::to_string(highest);
            else
                *slot = value;
        }
        if (parser.isSet(interval)) {
            try {
                const int seconds = strToInt(parser.value(interval).toStdString());
                if (seconds < 1 || seconds > 1000)
                    result.error = "--interval takes 1 to 1000 seconds";
                else
                    result.interval = seconds;
            } catch (const Error& e) {
                result.error = e.what();
            }
        }
        break;
    case Command::ProfileCheck:
        if (positional.size() != 1) {
            result.error = positional.empty() ? "no page to check" : "one page only";
            break;
        }
        result.checkPage = pathOf(positional.front());
        if (!parser.isSet(engine)) {
            result.error = "--engine NAME is needed: the profile to read the page with";
            break;
        }
        result.engine = parser.value(engine).toStdString();
        if (parser.isSet(url))
            result.checkUrl = parser.value(url).toStdString();
        break;
    case Command::Merge:
        if (parser.values(out).size() > 1) {
            result.error = "one output only";
            break;
        }
        if (parser.isSet(out))
            result.mergeOutput = pathOf(parser.value(out));
        for (const QString& input : positional)
            result.mergeInputs.push_back(pathOf(input));
        if (parser.isSet(memory)) {
            result.mergeMemory = parseMemorySize(parser.value(memory).toStdString());
            if (!result.mergeMemory) {
                result.error = "--memory takes a size such as 512M or 2G (K, M, G or plain bytes)";
                break;
            }
        }
        if (parser.isSet(threads)) {
            try {
                const int n = strToInt(parser.value(threads).toStdString());
                if (n >= 1 && n <= 256)
                    result.mergeThreads = static_cast<unsigned>(n);
            } catch (const Error&) {
            }
            if (!result.mergeThreads) {
                result.error = "--threads takes 1 to 256";
                break;
            }
        }
        if (!result.mergeOutput || result.mergeInputs.empty())
            result.error = "an output (-o OUT) and at least one input are needed";
        break;
    }
    return result;
}

} // namespace quembry
