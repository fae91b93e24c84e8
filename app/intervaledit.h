#pragma once

#include <QSpinBox>

namespace quembry {

// The interval field: any whole number may be typed and is read as typed; a value outside
// 1..1000 is brought to the nearer bound when it is set or when the field loses the focus.
// The arrows step by 1 inside 1..1000.
class IntervalEdit final : public QSpinBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IntervalEdit)

public:
    static constexpr int kLowest = 1;
    static constexpr int kHighest = 1000;

    explicit IntervalEdit(QWidget* parent = nullptr);

    // Sets the value brought into 1..1000.
    void setClampedValue(int value);
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;
};

} // namespace quembry
