#include "search/qtports.h"

namespace quembry {

QtTimerPort::QtTimerPort(std::function<void()> onTick)
{
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [tick = std::move(onTick)] { tick(); });
}

void QtTimerPort::setEnabled(bool enabled)
{
    // Enabling a running timer keeps its phase, as a window timer does.
    if (enabled && !timer_.isActive())
        timer_.start();
    else if (!enabled)
        timer_.stop();
}

} // namespace quembry
