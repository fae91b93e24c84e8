#pragma once

#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace quembry::test {

// Runs the event loop until `done` holds or `ms` have passed; true when it holds. QTest::qWaitFor
// sleeps between its rounds, which holds Qt WebEngine's pages back by a second or more a load.
inline bool waitUntil(const std::function<bool()>& done, int ms = 30000)
{
    for (int waited = 0; !done() && waited < ms; waited += 20) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

} // namespace quembry::test
