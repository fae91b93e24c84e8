#include "browser/webbrowser.h"
#include "ui/application.h"

#include <gtest/gtest.h>

// Qt tests share one application object, with the program's default handler.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    quembry::prepareWebEngineEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    quembry::Application app(argc, argv);
    app.setUpLook();
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
