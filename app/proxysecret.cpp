/*
 * Reads, stores and removes proxy passwords through QtKeychain jobs. The three asynchronous calls
 * differ only in the job they build; runJob starts it and sets a timer against it, and answerOf
 * turns the job's error into a status. The calls ending in Now wrap these in waitFor, which runs a
 * local event loop until the answer is in. proxyPassword sits on top and reduces the answer to a
 * password or nothing.
 */
#include "app/proxysecret.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace quembry {
namespace {

QString keyOf(const ProxyAddress& proxy) { return QString::fromStdString(proxySecretKey(proxy)); }

// Fills in status and message only; a read adds the password itself.
SecretAnswer answerOf(const QKeychain::Job& job)
{
    SecretAnswer answer;
    switch (job.error()) {
    case QKeychain::NoError:
        answer.status = SecretAnswer::Status::Done;
        break;
    case QKeychain::EntryNotFound:
        answer.status = SecretAnswer::Status::NotFound;
        break;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::CouldNotDeleteEntry:
        answer.status = SecretAnswer::Status::Refused;
        answer.message = "密钥环拒绝访问";
        break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
        // The Secret Service backend says OtherError when no one owns its bus name.
        answer.status = SecretAnswer::Status::NoKeyring;
        answer.message = "没有可用的密钥环";
        break;
    }
    return answer;
}

// Starts the job and calls done once: with its answer, or with NoKeyring when the time is up.
void runJob(QKeychain::Job* job, QObject* context, std::chrono::milliseconds timeout,
            std::function<SecretAnswer(QKeychain::Job&)> interpret, SecretDone done)
{
    // Shared by both slots below: whichever runs first sets the flag and calls done, and the other
    // then returns at once.
    auto answered = std::make_shared<bool>(false);
    auto finish = std::make_shared<SecretDone>(std::move(done));
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [answered, finish, interpret = std::move(interpret)](QKeychain::Job* finished) {
                         if (*answered)
                             return;
                         *answered = true;
                         (*finish)(interpret(*finished));
                     });
    // A child of the job, so it goes when the job deletes itself and cannot fire afterwards.
    auto* timer = new QTimer(job);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, context, [answered, finish, timeout] {
        if (*answered)
            return;
        *answered = true;
        SecretAnswer answer;
        answer.status = SecretAnswer::Status::NoKeyring;
        answer.message = "密钥环 " + std::to_string(timeout.count() / 1000) + " 秒内没有应答";
        (*finish)(answer);
    });
    timer->start(timeout);
    // A job that never finishes stays with its timer; one that does deletes itself.
    job->setAutoDelete(true);
    // Keeps QtKeychain from storing the password in plain text when there is no keyring.
    job->setInsecureFallback(false);
    // Started last, with both slots connected and the flags set, so no answer is missed.
    job->start();
}

template <class Start> SecretAnswer waitFor(Start start)
{
    QEventLoop loop;
    SecretAnswer result;
    bool finished = false;
    // The loop is also the context, so the connections end with it and the locals captured by
    // reference are not touched after the return.
    start(&loop, [&](const SecretAnswer& answer) {
        result = answer;
        finished = true;
        loop.quit();
    });
    // quit() has no effect on a loop that is not running yet, so an answer given inside start()
    // must skip exec(). Clicks and keys are held back while waiting, so the user cannot set off
    // another action in between.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}

} // namespace

std::string proxySecretKey(const ProxyAddress& proxy)
{
    // proxyAddressText never holds the password; the part after the scheme is USER@HOST:PORT.
    const std::string text = proxyAddressText(proxy);
    const size_t start = text.find("://");
    return "proxy:" + (start == std::string::npos ? text : text.substr(start + 3));
}

void readProxySecret(const ProxyAddress& proxy, QObject* context, SecretDone done, std::chrono::milliseconds timeout)
{
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kKeyringService));
    job->setKey(keyOf(proxy));
    runJob(
        job, context, timeout,
        [](QKeychain::Job& finished) {
            SecretAnswer answer = answerOf(finished);
            // The job holds a password only after a read without error; otherwise the field stays
            // empty.
            if (answer.status == SecretAnswer::Status::Done)
                answer.password = static_cast<QKeychain::ReadPasswordJob&>(finished).textData().toStdString();
            return answer;
        },
        std::move(done));
}

void storeProxySecret(const ProxyAddress& proxy, const std::string& password, QObject* context, SecretDone done,
                      std::chrono::milliseconds timeout)
{
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kKeyringService));
    job->setKey(keyOf(proxy));
    job->setTextData(QString::fromStdString(password));
    runJob(job, context, timeout, answerOf, std::move(done));
}

void removeProxySecret(const ProxyAddress& proxy, QObject* context, SecretDone done, std::chrono::milliseconds timeout)
{
    auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kKeyringService));
    job->setKey(keyOf(proxy));
    runJob(job, context, timeout, answerOf, std::move(done));
}

SecretAnswer readProxySecretNow(const ProxyAddress& proxy, std::chrono::milliseconds timeout)
{
    // Capturing by reference is enough, as waitFor calls the lambda before it returns.
    return waitFor(
        [&](QObject* context, SecretDone done) { readProxySecret(proxy, context, std::move(done), timeout); });
}

SecretAnswer storeProxySecretNow(const ProxyAddress& proxy, const std::string& password,
                                 std::chrono::milliseconds timeout)
{
    return waitFor([&](QObject* context, SecretDone done) {
        storeProxySecret(proxy, password, context, std::move(done), timeout);
    });
}

SecretAnswer removeProxySecretNow(const ProxyAddress& proxy, std::chrono::milliseconds timeout)
{
    return waitFor(
        [&](QObject* context, SecretDone done) { removeProxySecret(proxy, context, std::move(done), timeout); });
}

std::optional<std::string> proxyPassword(const ProxyAddress& proxy)
{
    // Without a user there is nothing to look up, so the keyring is not asked and cannot cause a
    // wait.
    if (proxy.user.empty())
        return std::nullopt;
    const SecretAnswer answer = readProxySecretNow(proxy);
    if (answer.status != SecretAnswer::Status::Done)
        return std::nullopt;
    // An empty password that was stored comes back as an empty string, which is not the same as
    // nothing.
    return answer.password;
}

} // namespace quembry
