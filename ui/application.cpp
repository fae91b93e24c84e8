#include "ui/application.h"

#include "ui/boxes.h"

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
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("未知错误");
    }
    return false;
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
