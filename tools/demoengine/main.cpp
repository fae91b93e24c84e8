#include "core/errors.h"
#include "tools/demoengine/demoform.h"
#include "tools/demoengine/engine.h"
#include "tools/demoengine/server.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Returns the exit status instead of ending the program, so main can report and leave in one
// return statement.
int usageError(const QCommandLineParser& parser, const QString& message)
{
    std::fprintf(stderr, "%s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
    return 2;
}

// Both limits are allowed values. Text that is no decimal number, or too big for int, clears ok
// and gives nullopt, just like a value out of range.
std::optional<int> intValue(const QCommandLineParser& parser, const QCommandLineOption& option, int lowest, int highest)
{
    bool ok = false;
    const int value = parser.value(option).toInt(&ok, 10);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quembry-demo-engine"));

    std::vector<quembry::demo::NamedForm> forms;
    try {
        forms = quembry::demo::builtinForms();
    } catch (const quembry::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    QStringList formNames;
    QString profileForms;
    for (const quembry::demo::NamedForm& f : forms) {
        formNames << QString::fromStdString(f.name);
        if (f.form.profile)
            profileForms += (profileForms.isEmpty() ? QString() : QStringLiteral(", ")) +
                            QString::fromStdString(f.name) + QStringLiteral(" (") + QString::fromStdString(f.label) +
                            QLatin1Char(')');
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A demo search engine on 127.0.0.1: answers the harvester's query URLs with result pages in the "
                       "form of the engine it plays."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption results(QStringLiteral("results"), QStringLiteral("Results per page (default 100)."),
                                     QStringLiteral("N"), QStringLiteral("100"));
    const QCommandLineOption pages(
        QStringLiteral("pages"),
        QStringLiteral("Result pages per keyword (default 10); the last has no next-page link."), QStringLiteral("P"),
        QStringLiteral("10"));
    const QCommandLineOption blockAfter(
        QStringLiteral("block-after"),
        QStringLiteral("Answer every search request after the first K with the block page (default 0: never)."),
        QStringLiteral("K"), QStringLiteral("0"));
    const QCommandLineOption blockFor(
        QStringLiteral("block-for"),
        QStringLiteral("The block lasts N search requests (those after --block-after's K; without it, the first N), "
                       "then results again (default 0: until solved by the block page's form)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption bareRedirects(
        QStringLiteral("bare-redirects"),
        QStringLiteral("Every K-th result has only the engine's redirect link, no real address on the page "
                       "(default 0: never); the engine answers the redirect."),
        QStringLiteral("K"), QStringLiteral("0"));
    const QCommandLineOption dropRequest(
        QStringLiteral("drop-request"),
        QStringLiteral("Close the N-th search request's connection without an answer; may be given more than once."),
        QStringLiteral("N"));
    const QCommandLineOption proxyPort(
        QStringLiteral("proxy-port"),
        QStringLiteral("Also take requests in proxy form (GET http://HOST/...) on this port, each answered by the "
                       "form of its host; 0 picks a free port."),
        QStringLiteral("P"));
    const QCommandLineOption iframe(QStringLiteral("iframe"),
                                    QStringLiteral("Put an inner frame on every result page."));
    const QCommandLineOption form(
        QStringLiteral("form"),
        QStringLiteral("The engine's page form: classic (GBK, /url?q= links), google (UTF-8, direct links with "
                       "headings, #pnnext; blocks by the sorry redirect), bing (li.b_algo, /ck/a links, "
                       "a.sb_pagN; blocks with its challenge page), or one from a profile's demo section: ") +
            profileForms + QStringLiteral(". Default classic."),
        QStringLiteral("FORM"), QStringLiteral("classic"));
    const QCommandLineOption scenario(
        QStringLiteral("scenario"),
        QStringLiteral("Answer every search with a hostile page: huge (about 50 MB), links (100,000 result links), "
                       "popups (windows and script boxes), permissions (asks for location, camera, notifications), "
                       "download, redirect-loop, endless (a body that never ends) or hang (no answer at all)."),
        QStringLiteral("NAME"), QStringLiteral("none"));
    const QCommandLineOption sorry(QStringLiteral("block-by-sorry"),
                                   QStringLiteral("Block by redirecting to /sorry/index, in every form."));
    const QCommandLineOption consentAfter(
        QStringLiteral("consent-after"),
        QStringLiteral("Answer every search request after the first K with the consent page (default 0: never)."),
        QStringLiteral("K"), QStringLiteral("0"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Append the request-target of every search, redirect and solve request to FILE "
                       "(the absolute URL of a request in proxy form)."),
        QStringLiteral("FILE"));
    parser.addOptions({port, results, pages, blockAfter, blockFor, iframe, form, scenario, sorry, consentAfter,
                       bareRedirects, dropRequest, proxyPort, log});

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser, parser.errorText());
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        return usageError(parser, QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first());

    const std::optional<int> portValue = intValue(parser, port, 0, 65535);
    const std::optional<int> resultsValue = intValue(parser, results, 0, 1000);
    const std::optional<int> pagesValue = intValue(parser, pages, 1, 1000000);
    const std::optional<int> blockAfterValue = intValue(parser, blockAfter, 0, 1000000000);
    const std::optional<int> consentAfterValue = intValue(parser, consentAfter, 0, 1000000000);
    const std::optional<int> blockForValue = intValue(parser, blockFor, 0, 1000000000);
    const std::optional<int> bareValue = intValue(parser, bareRedirects, 0, 1000000000);
    const std::optional<int> proxyPortValue =
        parser.isSet(proxyPort) ? intValue(parser, proxyPort, 0, 65535) : std::optional<int>(-1);
    const QString formName = parser.value(form);
    const auto chosen = std::find_if(forms.begin(), forms.end(), [&](const quembry::demo::NamedForm& f) {
        return formName.toStdString() == f.name;
    });
    if (!portValue)
        return usageError(parser, QStringLiteral("--port takes a number from 0 to 65535."));
    if (!resultsValue)
        return usageError(parser, QStringLiteral("--results takes a number from 0 to 1000."));
    if (!pagesValue)
        return usageError(parser, QStringLiteral("--pages takes a number from 1 to 1000000."));
    if (!blockAfterValue)
        return usageError(parser, QStringLiteral("--block-after takes a number from 0 to 1000000000."));
    if (!consentAfterValue)
        return usageError(parser, QStringLiteral("--consent-after takes a number from 0 to 1000000000."));
    if (!blockForValue)
        return usageError(parser, QStringLiteral("--block-for takes a number from 0 to 1000000000."));
    if (!bareValue)
        return usageError(parser, QStringLiteral("--bare-redirects takes a number from 0 to 1000000000."));
    if (!proxyPortValue)
        return usageError(parser, QStringLiteral("--proxy-port takes a number from 0 to 65535."));
    if (chosen == forms.end())
        return usageError(parser,
                          QStringLiteral("--form takes ") + formNames.join(QStringLiteral(", ")) + QLatin1Char('.'));
    std::vector<int> drops;
    for (const QString& value : parser.values(dropRequest)) {
        bool ok = false;
        const int n = value.toInt(&ok, 10);
        if (!ok || n < 1)
            return usageError(parser, QStringLiteral("--drop-request takes a number from 1 to 2147483647."));
        drops.push_back(n);
    }
    const std::optional<quembry::demo::Scenario> scenarioValue =
        quembry::demo::scenarioNamed(parser.value(scenario).toUtf8());
    if (!scenarioValue)
        return usageError(parser, QStringLiteral("--scenario takes none, huge, links, popups, permissions, download, "
                                                 "redirect-loop, endless or hang."));

    QFile logFile;
    quembry::demo::DemoEngine::RequestLog requestLog;
    if (parser.isSet(log)) {
        logFile.setFileName(parser.value(log));
        if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append)) {
            std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(logFile.fileName()),
                         qPrintable(logFile.errorString()));
            return 1;
        }
        // Flushed per line: a test reads the log while the engine runs.
        requestLog = [&logFile](QByteArrayView requestTarget) {
            logFile.write(requestTarget.toByteArray() + '\n');
            logFile.flush();
        };
    }

    quembry::demo::EngineOptions options;
    options.resultsPerPage = *resultsValue;
    options.pagesPerKeyword = *pagesValue;
    options.blockAfter = *blockAfterValue;
    options.innerFrame = parser.isSet(iframe);
    options.blockFor = *blockForValue;
    options.bareRedirects = *bareValue;
    options.dropRequests = drops;
    options.form = chosen->form;
    // A host that several forms share (classic and google) goes to the --form given, else to the
    // one that is not classic.
    for (const quembry::demo::NamedForm& f : forms) {
        auto same = std::find_if(options.proxyHosts.begin(), options.proxyHosts.end(),
                                 [&](const auto& entry) { return entry.first == f.host; });
        if (same == options.proxyHosts.end())
            options.proxyHosts.emplace_back(f.host, f.form);
        else if (&f == &*chosen || (f.name != "classic" && chosen->host != f.host))
            same->second = f.form;
    }
    options.scenario = *scenarioValue;
    options.blockBySorry = parser.isSet(sorry);
    options.consentAfter = *consentAfterValue;
    quembry::demo::DemoEngine engine(options, std::move(requestLog));
    quembry::demo::DemoServer server(engine);
    if (!server.listen(static_cast<quint16>(*portValue))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", *portValue, qPrintable(server.errorString()));
        return 1;
    }
    if (*proxyPortValue >= 0 && !server.listenAsProxy(static_cast<quint16>(*proxyPortValue))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", *proxyPortValue,
                     qPrintable(server.proxyErrorString()));
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    if (*proxyPortValue >= 0)
        std::printf("proxy listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.proxyPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
