#pragma once

#include "search/ports.h"

#include <QTimer>

#include <functional>

namespace quembry {

// The run's poll timer over QTimer; each timeout calls the tick handler.
class QtTimerPort final : public TimerPort {
public:
    explicit QtTimerPort(std::function<void()> onTick);
    void setInterval(int milliseconds) override { timer_.setInterval(milliseconds); }
    void setEnabled(bool enabled) override;
    bool enabled() const override { return timer_.isActive(); }
    QTimer& timer() { return timer_; }

private:
    QTimer timer_;
};

} // namespace quembry
