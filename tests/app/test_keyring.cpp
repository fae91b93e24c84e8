/*
 * Checks that proxy passwords go into the desktop keyring and stay out of the options file, both
 * through the direct store, read and remove calls and through the options dialog. Each test first
 * runs itself again in a child process: the parent relays the outcome, and the child does the real
 * work. In the child the order matters. The bus comes first because it rewrites the process's
 * environment, then a keyring (real, silent or none) joins it, and then passwords are asked for.
 * The fixture records message boxes and owns the temporary folder that bus, keyring and options
 * file share.
 */
#include "app/optionsdialog.h"
#include "app/proxysecret.h"
#include "localservers.h"
#include "testutil.h"
#include "ui/boxes.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

using namespace quembry;
using quembry::test::TempDir;

namespace {

// QtKeychain picks its backend once and libsecret keeps the first session bus it reaches, so
// each case runs again in a child process of its own, with a bus of its own.
struct ChildRun {
    // ThisIsTheChild tells the caller to go on with the test body. The other three are final
    // results for the parent, which must not run the body itself.
    enum class Outcome { ThisIsTheChild, Passed, Skipped, Failed } outcome;
    // The child's standard output and standard error together, for the parent's skip or failure
    // message; empty for ThisIsTheChild.
    std::string output;
};

// Holds the full name of the case a child must run itself. It is compared with the running test's
// name, so merely being set is not enough to count as the child.
constexpr const char* kCaseVariable = "QUEMBRY_KEYRING_CASE";

// Works only inside a running test, because current_test_info() is null elsewhere.
ChildRun runCaseInChild()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const QString name =
        QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(info->name());
    // Ends the recursion. The parent of KeyringTest.StoresReadsAndRemovesAProxysPassword finds the
    // variable unset and starts a child with it set to that name; the child finds the names equal
    // and returns here.
    if (qEnvironmentVariable(kCaseVariable) == name)
        return {ChildRun::Outcome::ThisIsTheChild, {}};
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kCaseVariable), name);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter is the exact name without wildcards, so the child runs this one case and its exit
    // code speaks for it alone.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + name});
    // Allows three minutes (180000 ms). A child still running then is killed and waited for, so
    // that its output so far can be read and the QProcess is not destroyed with a live process.
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
        return {ChildRun::Outcome::Failed, "the child did not end: " + child.readAll().toStdString()};
    }
    const std::string output = child.readAll().toStdString();
    // Both are needed: after a crash the exit code means nothing, and a failed test ends normally
    // with a nonzero code.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {ChildRun::Outcome::Failed, output};
    // GoogleTest exits with 0 for a skipped test as well, so only the printed marker tells a skip
    // from a pass. Failures were sorted out above and cannot be taken for skips.
    if (output.find("[  SKIPPED ]") != std::string::npos)
        return {ChildRun::Outcome::Skipped, output};
    return {ChildRun::Outcome::Passed, output};
}

// A macro because return, GTEST_SKIP and FAIL leave the function they stand in; inside a helper
// they would leave only the helper, and the parent would go on into the test body. Put it first in
// a test, before anything is started. The do/while makes it a single statement that takes a
// semicolon.
#define RUN_IN_OWN_PROCESS()                                                                                           \
    do {                                                                                                               \
        const ChildRun child_run = runCaseInChild();                                                                   \
        if (child_run.outcome == ChildRun::Outcome::Passed)                                                            \
            return;                                                                                                    \
        if (child_run.outcome == ChildRun::Outcome::Skipped)                                                           \
            GTEST_SKIP() << child_run.output;                                                                          \
        if (child_run.outcome == ChildRun::Outcome::Failed)                                                            \
            FAIL() << child_run.output;                                                                                \
    } while (false)

// Asks the process to end, and kills it if it has not done so in three seconds. The last wait
// collects a killed process and returns at once for one that has already ended.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000))
        process.kill();
    process.waitForFinished(3000);
}

// A D-Bus session bus of the test's own, without service activation: only what the test starts
// is on it. It becomes this process's session bus.
class SessionBus {
public:
    // Tests declare the bus before the keyring, so destruction in reverse order stops the keyring
    // while its bus still runs.
    ~SessionBus() { stop(daemon_); }

    // Returns an empty string on success, otherwise the reason. Call it before this process first
    // uses the session bus, since a connection already made would not follow the changed address.
    std::string start(const std::filesystem::path& dir)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return "dbus-daemon is not installed (Debian package dbus-daemon)";
        // The listen address names a directory in which the daemon creates its socket, so the
        // directory has to exist before the daemon starts.
        std::filesystem::create_directories(dir / "bus");
        const auto config = dir / "bus.conf";
        // No service directory is listed, which is what leaves activation out: a request for
        // org.freedesktop.secrets cannot launch a keyring by itself. The policy lets any client
        // own any name, which both keyrings here need.
        test::writeBytes(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <type>session</type>\n"
                                 "  <listen>unix:dir=" +
                                     (dir / "bus").string() +
                                     "</listen>\n"
                                     "  <auth>EXTERNAL</auth>\n"
                                     "  <policy context=\"default\">\n"
                                     "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                     "    <allow eavesdrop=\"true\"/>\n"
                                     "    <allow own=\"*\"/>\n"
                                     "  </policy>\n"
                                     "</busconfig>\n");
        // With --nofork the daemon stays the process that QProcess started, so stop() reaches it.
        // --print-address=1 writes the address to standard output, where it is read below.
        daemon_.start(program, {QStringLiteral("--config-file=") + QString::fromStdString(config.string()),
                                QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000))
            return "dbus-daemon does not start: " + daemon_.errorString().toStdString();
        // Also ends when the daemon exits, so a rejected configuration is reported without waiting
        // out the ten seconds. The second canReadLine() tells an address from an early exit.
        if (!test::waitUntil([this] { return daemon_.canReadLine() || daemon_.state() == QProcess::NotRunning; },
                             std::chrono::seconds(10)) ||
            !daemon_.canReadLine())
            return "dbus-daemon gave no address: " + daemon_.readAllStandardError().toStdString();
        address_ = QString::fromUtf8(daemon_.readLine().trimmed());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
        // Whatever desktop the tests run on, QtKeychain takes the Secret Service.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
                                 "GNOME_DESKTOP_SESSION_ID"})
            qunsetenv(name);
        return {};
    }
    // Empty until start() has read the daemon's address.
    const QString& address() const { return address_; }

    // True once someone owns `name` on the bus.
    bool waitForName(const QString& name) const
    {
        // A separately named connection to the given address, so the check does not open this
        // process's default session bus. It is dropped by name below, which lets a later call
        // connect afresh.
        QDBusConnection watch = QDBusConnection::connectToBus(address_, QStringLiteral("quembry-test-watch"));
        const bool owned = test::waitUntil([&] { return watch.interface()->isServiceRegistered(name).value(); },
                                           std::chrono::seconds(10));
        QDBusConnection::disconnectFromBus(QStringLiteral("quembry-test-watch"));
        return owned;
    }

private:
    QProcess daemon_;
    QString address_;
};

// Debian's gnome-keyring as the Secret Service, its login keyring made and unlocked with a
// password on standard input, in the test's own home.
class GnomeKeyring {
public:
    ~GnomeKeyring() { stop(daemon_); }

    // Needs a bus that has already started, because its address goes into the daemon's
    // environment. Returns an empty string on success, otherwise the reason.
    std::string start(const std::filesystem::path& dir, const SessionBus& bus)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (program.isEmpty())
            return "gnome-keyring-daemon is not installed (Debian package gnome-keyring)";
        const auto home = dir / "home";
        const auto runtime = dir / "runtime";
        std::filesystem::create_directories(home / ".local" / "share");
        std::filesystem::create_directories(runtime);
        // The XDG rules want the runtime directory open to its owner alone, while
        // create_directories leaves the mode to the umask.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // HOME and XDG_DATA_HOME both point into the test's folder, so the user's real keyrings
        // are not touched. The daemon's files land under home/.local/share/keyrings, the path that
        // allFileBytes() leaves out.
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           QString::fromStdString((home / ".local" / "share").string()));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        daemon_.setProcessEnvironment(environment);
        daemon_.setProcessChannelMode(QProcess::MergedChannels);
        // --foreground keeps the daemon a direct child that stop() can end, and --unlock makes it
        // take the login password from standard input.
        daemon_.start(program, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                QStringLiteral("--components=secrets")});
        if (!daemon_.waitForStarted(5000))
            return "gnome-keyring-daemon does not start: " + daemon_.errorString().toStdString();
        // The daemon reads the password up to the end of input, so the channel must be closed
        // after writing. There is no newline because it would count as part of the password.
        daemon_.write("keyring-test-password");
        daemon_.closeWriteChannel();
        // A started process is not yet a usable keyring. Without this wait the first password call
        // could come before the name is owned and find no Secret Service.
        if (!bus.waitForName(QStringLiteral("org.freedesktop.secrets")))
            return "gnome-keyring-daemon did not take org.freedesktop.secrets: " + daemon_.readAll().toStdString();
        return {};
    }

private:
    QProcess daemon_;
};

// Owns the Secret Service's name and never answers: a keyring waiting on a prompt nobody sees.
class SilentKeyring final : public QDBusVirtualObject {
public:
    // Uses a connection of its own, so requests from QtKeychain reach this object through the bus
    // as they would reach another program.
    std::string start(const SessionBus& bus)
    {
        connection_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("quembry-test-silent")));
        // SubPath hands over calls for the root and every path below it, so no request gets an
        // automatic "no such object" error, whichever object it names.
        if (!connection_->isConnected() || !connection_->registerService(QStringLiteral("org.freedesktop.secrets")) ||
            !connection_->registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath))
            return "cannot own org.freedesktop.secrets: " + connection_->lastError().message().toStdString();
        return {};
    }
    QString introspect(const QString&) const override { return {}; }
    // Returning true tells QtDBus the call is taken care of. With false it would send an error
    // reply, and the caller would fail at once instead of waiting.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        ++calls;
        held.push_back(message); // answered never
        return true;
    }

    // Lets a test tell a request that went unanswered from one that never arrived.
    int calls = 0;
    std::vector<QDBusMessage> held;

private:
    std::unique_ptr<QDBusConnection> connection_;
};

ProxyAddress proxyOf(const std::string& text) { return parseProxyAddress(text); }

// The keyring entry as any other program finds it: service and key, nothing of ours between.
std::optional<QString> entryInKeyring(const QString& key)
{
    QKeychain::ReadPasswordJob job(QStringLiteral("Quembry"));
    // The job is on the stack, and by default a QtKeychain job deletes itself when finished.
    job.setAutoDelete(false);
    job.setKey(key);
    QEventLoop loop;
    // Connected before start() so the end cannot be missed. The loop has no limit of its own, so
    // use this only with a keyring that answers.
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    // Every error gives nullopt, a missing entry as well as an unreachable keyring.
    if (job.error() != QKeychain::NoError)
        return std::nullopt;
    return job.textData();
}

// GoogleTest builds a new fixture for each test, so the folder and the list of boxes start empty.
class KeyringTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Stands in for the user at message boxes: each request is recorded in `shown` and gets an
        // invalid QVariant as its answer.
        boxes::setAnswerer([this](const boxes::Request& r) -> QVariant {
            shown.push_back(r);
            return {};
        });
    }
    // The answerer captures this fixture, so it has to go before the fixture does.
    void TearDown() override { boxes::setAnswerer(nullptr); }

    // The dialog's save callback writes the options into the test's folder, where the tests read
    // them back. It captures the fixture, so the dialog must not outlive it.
    std::unique_ptr<OptionsDialog> openDialog(const Options& options)
    {
        auto dialog =
            std::make_unique<OptionsDialog>(options, [this](const Options& o) { writeOptionsFile(dir.path(), o); });
        dialog->show();
        dialog->activateWindow();
        // Typed keys and focus changes depend on an active window. EXPECT is used because ASSERT
        // cannot leave a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        return dialog;
    }
    template <class T> static T* field(QWidget* dialog, const char* name)
    {
        T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    static void click(QWidget* widget)
    {
        // A radio button reacts only on its mark and label, and in a wide one the centre may be
        // blank. The click goes 6 pixels in from the left at half height, so (6, 10) for a height
        // of 20. For other widgets the null point means the centre.
        const bool marked = qobject_cast<QRadioButton*>(widget) != nullptr;
        QTest::mouseClick(widget, Qt::LeftButton, {}, marked ? QPoint(6, widget->height() / 2) : QPoint());
    }
    // Types a single proxy's address, then moves on to the password field as a person does.
    static void chooseProxy(QWidget* dialog, const QString& address)
    {
        click(field<QRadioButton>(dialog, "OneProxyRadio"));
        auto* edit = field<QLineEdit>(dialog, "ProxyEdit");
        click(edit);
        // Selects the old address so that typing replaces it instead of adding to it.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, address);
        // Moves the focus out of the address field. The keyring note may change only later, so
        // tests wait for its text before going on.
        click(field<QLineEdit>(dialog, "ProxyPasswordEdit"));
    }
    static QString note(QWidget* dialog) { return field<QLabel>(dialog, "KeyringNote")->text(); }
    // Every file under the test's folder but the keyring's own and tinyproxy's configuration, as bytes.
    std::string allFileBytes() const
    {
        // Used to search for a password in plain text. The skipped files may rightly hold it: the
        // keyring stores it, and tinyproxy is started with the user and password it should accept.
        std::string bytes;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            if (entry.is_regular_file() && entry.path().string().find("/keyrings/") == std::string::npos &&
                !entry.path().filename().string().starts_with("tinyproxy-"))
                bytes += test::readBytes(entry.path());
        return bytes;
    }

    TempDir dir;
    std::vector<boxes::Request> shown;
};

TEST_F(KeyringTest, StoresReadsAndRemovesAProxysPassword)
{
    RUN_IN_OWN_PROCESS();
    SessionBus bus;
    QUEMBRY_NEED(bus.start(dir.path()));
    GnomeKeyring keyring;
    QUEMBRY_NEED(keyring.start(dir.path(), bus));

    // Same host and port, different user, so only the user part can keep the two entries apart.
    const ProxyAddress alice = proxyOf("http://alice@127.0.0.1:3128");
    const ProxyAddress bob = proxyOf("http://bob@127.0.0.1:3128");
    // Two views of a missing entry: the direct read names the reason, while proxyPassword() gives
    // just nullopt.
    EXPECT_EQ(readProxySecretNow(alice).status, SecretAnswer::Status::NotFound);
    EXPECT_EQ(proxyPassword(alice), std::nullopt);

    // The Chinese characters show that text beyond ASCII survives the way into the keyring and
    // back.
    EXPECT_EQ(storeProxySecretNow(alice, "s3cret 密码").status, SecretAnswer::Status::Done);
    EXPECT_EQ(entryInKeyring(QStringLiteral("proxy:alice@127.0.0.1:3128")), QStringLiteral("s3cret 密码"));
    const SecretAnswer read = readProxySecretNow(alice);
    EXPECT_EQ(read.status, SecretAnswer::Status::Done);
    EXPECT_EQ(read.password, "s3cret 密码");
    EXPECT_EQ(proxyPassword(alice), "s3cret 密码");
    // Another user of the same proxy has a password of their own.
    EXPECT_EQ(proxyPassword(bob), std::nullopt);
    // A proxy without a user has none to ask for.
    EXPECT_EQ(proxyPassword(proxyOf("http://127.0.0.1:3128")), std::nullopt);

    EXPECT_EQ(removeProxySecretNow(alice).status, SecretAnswer::Status::Done);
    EXPECT_EQ(entryInKeyring(QStringLiteral("proxy:alice@127.0.0.1:3128")), std::nullopt);
    EXPECT_EQ(proxyPassword(alice), std::nullopt);
}

// Three dialogs in turn share one options file and one keyring: the first stores the password, the
// second tries it and is cancelled, the third removes it. Each block relies on what the one before
// left behind.
TEST_F(KeyringTest, TheDialogKeepsThePasswordInTheKeyringAndTestUsesIt)
{
    RUN_IN_OWN_PROCESS();
    SessionBus bus;
    QUEMBRY_NEED(bus.start(dir.path()));
    GnomeKeyring keyring;
    QUEMBRY_NEED(keyring.start(dir.path(), bus));
    test::TinyProxy tinyproxy;
    QUEMBRY_NEED(tinyproxy.start(dir.path(), "alice right-pw"));
    test::LocalHttpServer site(test::siteBehindProxy());
    const QUrl page(QStringLiteral("http://127.0.0.1:%1/").arg(site.port()));
    const QString address = QStringLiteral("http://alice@127.0.0.1:%1").arg(tinyproxy.port());
    const ProxyAddress proxy = proxyOf(address.toStdString());

    {
        auto dialog = openDialog(Options{});
        chooseProxy(dialog.get(), address);
        // The note settles after the keyring has been asked, so the password is typed only once
        // storing is known to be possible.
        ASSERT_TRUE(test::waitUntil([&] {
            return note(dialog.get()) == QStringLiteral("输入的密码将保存在桌面的密钥环中");
        })) << note(dialog.get()).toStdString();
        auto* password = field<QLineEdit>(dialog.get(), "ProxyPasswordEdit");
        EXPECT_TRUE(password->isEnabled());
        EXPECT_TRUE(password->placeholderText().isEmpty());
        QTest::keyClicks(password, QStringLiteral("right-pw"));
        click(field<QPushButton>(dialog.get(), "OkButton"));
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(shown.empty());
    }
    // Compared byte for byte, CRLF included: the address keeps its user, and no password follows
    // it.
    EXPECT_EQ(test::readBytes(dir / kOptionsFileName), "[proxy]\r\nproxy=" + address.toStdString() + "\r\n");
    EXPECT_EQ(allFileBytes().find("right-pw"), std::string::npos);
    EXPECT_EQ(proxyPassword(proxy), "right-pw");

    {
        // Opened again: the keyring has it, the field is empty, and 测试 uses the kept one.
        auto dialog = openDialog(readOptionsFile(dir.path()).options);
        // Points the test at the local site, so the result does not depend on an outside network.
        dialog->setTestUrl(page);
        auto* password = field<QLineEdit>(dialog.get(), "ProxyPasswordEdit");
        ASSERT_TRUE(test::waitUntil([&] { return password->placeholderText() == QStringLiteral("已保存"); }));
        EXPECT_EQ(note(dialog.get()), QStringLiteral("密码保存在桌面的密钥环中"));
        EXPECT_TRUE(password->text().isEmpty());
        auto* test = field<QPushButton>(dialog.get(), "ProxyTestButton");
        auto* results = field<QTreeWidget>(dialog.get(), "ProxyTestResults");
        click(test);
        // The button being enabled again marks the end of the run; only then is the result row
        // read.
        ASSERT_TRUE(test::waitUntil([&] { return test->isEnabled(); }));
        ASSERT_EQ(results->topLevelItemCount(), 1);
        EXPECT_EQ(results->topLevelItem(0)->text(0), QStringLiteral("127.0.0.1:%1").arg(tinyproxy.port()));
        EXPECT_EQ(results->topLevelItem(0)->text(1), QStringLiteral("HTTP 200"));

        // A password typed in the field is the one tried; 取消 keeps the kept one.
        click(password);
        QTest::keyClicks(password, QStringLiteral("wrong"));
        click(test);
        ASSERT_TRUE(test::waitUntil([&] { return test->isEnabled(); }));
        EXPECT_EQ(results->topLevelItem(0)->text(1), QStringLiteral("失败：代理不接受这个用户名或密码（HTTP 401）"));
        click(field<QPushButton>(dialog.get(), "CancelButton"));
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
    }
    EXPECT_EQ(proxyPassword(proxy), "right-pw");
    // Two tests were run but one request arrived: the kept password got through, and the wrong one
    // was turned away at the proxy.
    EXPECT_EQ(site.heads.size(), 1u);

    {
        // No proxy any more: its password goes from the keyring too.
        auto dialog = openDialog(readOptionsFile(dir.path()).options);
        click(field<QRadioButton>(dialog.get(), "NoProxyRadio"));
        click(field<QPushButton>(dialog.get(), "OkButton"));
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    }
    EXPECT_EQ(test::readBytes(dir / kOptionsFileName), "[proxy]\r\nproxy=\r\n");
    // The key is computed because tinyproxy's port is known only at run time.
    EXPECT_EQ(entryInKeyring(QString::fromStdString(proxySecretKey(proxy))), std::nullopt);
}

TEST_F(KeyringTest, WithoutAKeyringTheDialogSavesAndSaysThePasswordCannotBeKept)
{
    RUN_IN_OWN_PROCESS();
    SessionBus bus; // nobody on it offers the Secret Service
    QUEMBRY_NEED(bus.start(dir.path()));
    const ProxyAddress proxy = proxyOf("http://alice@127.0.0.1:3128");
    const SecretAnswer answer = readProxySecretNow(proxy);
    // NoKeyring, unlike NotFound, means there was nothing to ask. proxyPassword() gives nullopt
    // for both.
    EXPECT_EQ(answer.status, SecretAnswer::Status::NoKeyring);
    EXPECT_EQ(answer.message, "没有可用的密钥环");
    EXPECT_EQ(proxyPassword(proxy), std::nullopt);

    auto dialog = openDialog(Options{});
    chooseProxy(dialog.get(), QStringLiteral("http://alice@127.0.0.1:3128"));
    ASSERT_TRUE(test::waitUntil([&] { return note(dialog.get()) == QStringLiteral("密码无法保存：没有可用的密钥环"); }))
        << note(dialog.get()).toStdString();
    // The password is typed despite the note, to check that OK still saves the address and reports
    // the password in a box.
    QTest::keyClicks(field<QLineEdit>(dialog.get(), "ProxyPasswordEdit"), QStringLiteral("typed-pw"));
    click(field<QPushButton>(dialog.get(), "OkButton"));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(test::readBytes(dir / kOptionsFileName), "[proxy]\r\nproxy=http://alice@127.0.0.1:3128\r\n");
    // ASSERT, because the next lines index shown[0].
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Error);
    EXPECT_EQ(shown[0].text, QStringLiteral("设置已经保存，但代理密码无法保存：没有可用的密钥环."));
    EXPECT_EQ(allFileBytes().find("typed-pw"), std::string::npos);
}

TEST_F(KeyringTest, AKeyringThatNeverAnswersGivesNothingAfterFiveSeconds)
{
    RUN_IN_OWN_PROCESS();
    SessionBus bus;
    QUEMBRY_NEED(bus.start(dir.path()));
    SilentKeyring silent;
    QUEMBRY_NEED(silent.start(bus));
    const ProxyAddress proxy = proxyOf("http://alice@127.0.0.1:3128");
    EXPECT_EQ(proxyPassword(proxy), std::nullopt);
    // Shows that the request did reach the silent owner, so the missing password is not just the
    // result of an empty bus.
    EXPECT_GT(silent.calls, 0);
    const SecretAnswer answer = readProxySecretNow(proxy);
    // The same status as with no keyring at all; only the message tells a timeout from an absent
    // service.
    EXPECT_EQ(answer.status, SecretAnswer::Status::NoKeyring);
    EXPECT_EQ(answer.message, "密钥环 5 秒内没有应答");
}

} // namespace
