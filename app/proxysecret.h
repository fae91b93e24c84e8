#pragma once

#include "settings/proxy.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QObject;

// A proxy's password in the desktop's keyring (the Secret Service, KWallet, ... through
// QtKeychain), never in a file of the program: service "Quembry", key "proxy:USER@HOST:PORT".
namespace quembry {

inline constexpr const char* kKeyringService = "Quembry";
// A keyring that has not answered by then counts as none: a locked one may wait for a prompt
// nobody sees.
inline constexpr std::chrono::milliseconds kKeyringTimeout{5000};

// "proxy:USER@HOST:PORT", the user percent-escaped as the options file writes it.
std::string proxySecretKey(const ProxyAddress& proxy);

struct SecretAnswer {
    enum class Status {
        Done,      // read: the password is there; store and remove: done
        NotFound,  // no password under the key
        NoKeyring, // no keyring is there, or none answered in time
        Refused,   // the keyring is there but refused (locked, access denied)
    };
    Status status = Status::NoKeyring;
    std::string password; // a read that found one only
    std::string message;  // why, for NoKeyring and Refused: "没有可用的密钥环", ...; never the password
};

using SecretDone = std::function<void(const SecretAnswer&)>;

// Each starts one keyring job and answers once through `done`, in this thread's event loop,
// unless `context` is gone by then. `timeout` is for tests; the program keeps the default.
void readProxySecret(const ProxyAddress& proxy, QObject* context, SecretDone done,
                     std::chrono::milliseconds timeout = kKeyringTimeout);
void storeProxySecret(const ProxyAddress& proxy, const std::string& password, QObject* context, SecretDone done,
                      std::chrono::milliseconds timeout = kKeyringTimeout);
void removeProxySecret(const ProxyAddress& proxy, QObject* context, SecretDone done,
                       std::chrono::milliseconds timeout = kKeyringTimeout);

// The same, waiting for the answer in a local event loop.
SecretAnswer readProxySecretNow(const ProxyAddress& proxy, std::chrono::milliseconds timeout = kKeyringTimeout);
SecretAnswer storeProxySecretNow(const ProxyAddress& proxy, const std::string& password,
                                 std::chrono::milliseconds timeout = kKeyringTimeout);
SecretAnswer removeProxySecretNow(const ProxyAddress& proxy, std::chrono::milliseconds timeout = kKeyringTimeout);

// The password kept for a proxy with a user, for a run about to start; nothing when the proxy
// has no user, none is kept, or no keyring answers within kKeyringTimeout (readProxySecretNow
// tells which).
std::optional<std::string> proxyPassword(const ProxyAddress& proxy);

} // namespace quembry
