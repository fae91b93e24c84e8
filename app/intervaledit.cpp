#include "app/intervaledit.h"

#include <algorithm>
#include <limits>

namespace quembry {

IntervalEdit::IntervalEdit(QWidget* parent) : QSpinBox(parent)
{
    // The widest range lets "0" and "5000" be typed; the bounds apply when the field is left.
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    setValue(5);
}

void IntervalEdit::setClampedValue(int value) { setValue(std::clamp(value, kLowest, kHighest)); }

void IntervalEdit::stepBy(int steps)
{
    const long long next = static_cast<long long>(std::clamp(value(), kLowest, kHighest)) + steps;
    setValue(static_cast<int>(std::clamp<long long>(next, kLowest, kHighest)));
    selectAll();
}

QAbstractSpinBox::StepEnabled IntervalEdit::stepEnabled() const
{
    StepEnabled enabled = StepNone;
    if (value() < kHighest)
        enabled |= StepUpEnabled;
    if (value() > kLowest)
        enabled |= StepDownEnabled;
    return enabled;
}

void IntervalEdit::focusOutEvent(QFocusEvent* event)
{
    QSpinBox::focusOutEvent(event); // takes the typed text as the value first
    setClampedValue(value());
}

} // namespace quembry
