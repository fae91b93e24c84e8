#include "about/tform2.h"
#include "app/cli.h"
#include "app/commandline.h"
#include "app/tform1.h"
#include "browser/webbrowser.h"
#include "cleaner/tdelform.h"
#include "files/tform3.h"
#include "settings/config.h"
#include "ui/application.h"
#include "ui/filedialogs.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    using namespace quembry;
    const CommandLine options = parseCommandLine(argumentList(argc, argv));
    if (options.help) {
        std::fputs(usageText(options.command), stdout);
        return kExitDone;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return kExitDone;
    }
    if (!options.error.empty()) {
        if (options.command == Command::Window)
            std::fprintf(stderr, "quembry: %s\n%s", options.error.c_str(), usageText(options.command));
        else
            std::fprintf(stderr, "quembry %s: %s\n%s", commandName(options.command), options.error.c_str(),
                         usageText(options.command));
        return kExitUsage;
    }
    if (options.command == Command::Harvest)
        return runHarvestCommand(options, argv);
    if (options.command == Command::Merge)
        return runMergeCommand(options);
    if (options.command == Command::ProfileCheck)
        return runProfileCheckCommand(options, argv);

    std::optional<std::string> searchHost;
    try {
        searchHost = searchHostOverride(options.searchHost);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quembry: %s\n", e.what());
        return kExitUsage;
    }

    prepareWebEngineEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Application app(argc, argv);
    app.setUpLook();
    app.setQuitOnLastWindowClosed(false);

    const auto programDir = pathFromQString(QCoreApplication::applicationDirPath());
    const auto appDir = resolveAppDir(options.appDir, programDir);

    // The four windows, in order; each lives until the process ends.
    TForm1 form1(appDir, TForm1::Options{searchHost});
    TForm2 form2;
    TForm3 form3(appDir);
    Tdelform delform;
    form1.setDialogs(&form2, &form3, &delform);
    form1.show();
    return app.exec();
}
