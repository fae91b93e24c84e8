#pragma once

#include <QApplication>

#include <functional>
#include <string>

namespace quembry {

// The application's default handler: an error that a command or event handler raises is
// shown (the error box, or standard error without a window) and the program goes on.
class Application final : public QApplication {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Application)

public:
    using Reporter = std::function<void(const std::string& utf8Message)>;

    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // The box by default; the command-line jobs report on standard error.
    void setReporter(Reporter reporter) { reporter_ = std::move(reporter); }
    void report(const std::string& utf8Message);

    // Application title, fonts and Qt's own dialog texts in Chinese.
    void setUpLook();

    // How many exceptions reached the event loop instead of a guarded handler (ui/guard.h).
    static int escapedExceptions();

private:
    Reporter reporter_;
    int escaped_ = 0;
};

} // namespace quembry
