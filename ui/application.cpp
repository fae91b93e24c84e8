#include "ui/application.h"

#include "ui/boxes.h"
#include "ui/guard.h"

#include <cstdio>

#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace quembry {

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("quembry"));
}

void Application::report(const std::string& message)
{
    if (reporter_)
        reporter_(message);
    else
        boxes::showError(activeWindow(), QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    // The last resort: handlers are guarded where they are connected, so nothing should get here.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ++escaped_;
        report(e.what());
    } catch (...) {
        ++escaped_;
        report("未知错误");
    }
    return false;
}

int Application::escapedExceptions()
{
    auto* app = qobject_cast<Application*>(QCoreApplication::instance());
    return app ? app->escaped_ : 0;
}

void reportError(const std::string& message)
{
    if (auto* app = qobject_cast<Application*>(QCoreApplication::instance())) {
        app->report(message);
        return;
    }
    std::fprintf(stderr, "%s\n", message.c_str());
}

void runGuarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        reportError(e.what());
    } catch (...) {
        reportError("未知错误");
    }
}

void Application::setUpLook()
{
    // SimSun is a Windows font. AR PL UMing is a Song face with the same 12-pixel line, so the
    // designed control sizes hold; the Noto CJK faces stand in where it is missing.
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               {QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN"),
                                QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")});
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const QString& name : {QStringLiteral("qtbase_zh_CN"), QStringLiteral("qt_zh_CN")}) {
        auto* translator = new QTranslator(this);
        if (translator->load(name, dir)) {
            installTranslator(translator);
            break;
        }
        delete translator;
    }
}

} // namespace quembry
