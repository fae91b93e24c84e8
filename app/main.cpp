#include "about/tform2.h"
#include "app/application.h"
#include "app/cli.h"
#include "app/config.h"
#include "app/tform1.h"
#include "cleaner/tdelform.h"
#include "files/tform3.h"
#include "search/webbrowser.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

struct Options {
    std::optional<std::string> searchHost;
    std::optional<std::filesystem::path> appDir;
};

// Returns false on a bad argument.
bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char* name) -> std::optional<std::string> {
            const std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) == 0)
                return arg.substr(prefix.size());
            if (arg == name && i + 1 < argc)
                return std::string(argv[++i]);
            return std::nullopt;
        };
        if (arg.rfind("--search-host", 0) == 0) {
            if (!(options.searchHost = value("--search-host")))
                return false;
        } else if (arg.rfind("--app-dir", 0) == 0) {
            const auto dir = value("--app-dir");
            if (!dir)
                return false;
            options.appDir = std::filesystem::path(*dir);
        } else if (arg.rfind("-platform", 0) == 0 || arg.rfind("-style", 0) == 0) {
            ++i; // Qt's own options, read by QApplication
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "harvest") == 0)
        return quembry::runHarvestCommand(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "merge") == 0)
        return quembry::runMergeCommand(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            quembry::printMainUsage(true);
            return 0;
        }
    }
    Options options;
    if (!parse(argc, argv, options)) {
        quembry::printMainUsage(false);
        return 2;
    }
    std::string searchHost;
    try {
        searchHost = quembry::resolveSearchHost(options.searchHost);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quembry: %s\n", e.what());
        return 2;
    }

    quembry::prepareWebEngineEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    quembry::Application app(argc, argv);
    app.setUpLook();
    app.setQuitOnLastWindowClosed(false);

    const auto programDir = quembry::pathFromQString(QCoreApplication::applicationDirPath());
    const auto appDir = quembry::resolveAppDir(options.appDir, programDir);

    // The four windows, in order; each lives until the process ends.
    quembry::TForm1 form1(appDir, searchHost);
    quembry::TForm2 form2;
    quembry::TForm3 form3(appDir);
    quembry::Tdelform delform;
    form1.setDialogs(&form2, &form3, &delform);
    form1.show();
    return app.exec();
}
