#pragma once

#include <functional>
#include <string>
#include <utility>

namespace quembry {

// Shows an error the way the program's default handler does: the error box, or what the
// application's reporter does with it (standard error for the command-line jobs).
void reportError(const std::string& utf8Message);

// Runs a command or event handler and reports what it raises. Qt's event machinery is built
// without exception tables, so every slot that can fail goes through here and no exception
// ever crosses it.
void runGuarded(const std::function<void()>& handler);

// A slot for connect() that runs `handler` guarded; the signal's arguments are not passed on.
template <class Handler> auto guarded(Handler handler)
{
    return [handler = std::move(handler)] { runGuarded(handler); };
}

} // namespace quembry
