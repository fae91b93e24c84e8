/*
 * Shows the program's modal boxes, or lets a test function answer them. Each box function first
 * looks at the one shared answerer: if it is set, a Request goes there and no widget is created.
 * Otherwise a Qt box is built and run with exec(), and what the user did becomes the return value.
 * The boxes with a single button all go through showOk, while confirm and inputQuery read their
 * own results.
 */
#include "ui/boxes.h"

#include "core/errors.h"

#include <QCloseEvent>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace quembry::boxes {
namespace {

// The static is built on first use, so an answerer can be set however early setAnswerer is called.
Answerer& answerer()
{
    static Answerer instance;
    return instance;
}

// Tells a close by the frame apart from the No button, which Escape presses.
class ConfirmationBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool closedByFrame = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        closedByFrame = true;
        event->accept();
        // Goes past QMessageBox::closeEvent on purpose: that one would record the escape button as
        // clicked, and a close by the frame would look like No.
        QDialog::closeEvent(event);
    }
};

void showOk(QWidget* parent, Kind kind, const QString& caption, QMessageBox::Icon icon, const QString& text)
{
    if (answerer()) {
        // The answer is ignored, since a box with one button decides nothing.
        answerer()({kind, caption, text, {}});
        return;
    }
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setIcon(icon);
    box.setText(text);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    // As default and escape button at once, it is pressed by Enter and by Escape.
    box.setEscapeButton(ok);
    box.exec();
}

} // namespace

QString appTitle() { return QStringLiteral("『Quembry』V2.0 "); }

void setAnswerer(Answerer a) { answerer() = std::move(a); }

void showError(QWidget* parent, const QString& message)
{
    // The text is completed before showOk, so an answerer sees exactly what the box would show.
    const QString text = QString::fromStdString(errorBoxText(message.toStdString()));
    showOk(parent, Kind::Error, appTitle(), QMessageBox::Critical, text);
}

void showMessage(QWidget* parent, const QString& message)
{
    showOk(parent, Kind::Message, appTitle(), QMessageBox::NoIcon, message);
}

void showInformation(QWidget* parent, const QString& message)
{
    showOk(parent, Kind::Information, QStringLiteral("信息"), QMessageBox::Information, message);
}

Confirm confirm(QWidget* parent, const QString& message)
{
    // An invalid QVariant converts to 0, which is Confirm::Yes; an answerer that means No or
    // Closed must return 1 or 2.
    if (answerer())
        return static_cast<Confirm>(answerer()({Kind::Confirmation, QStringLiteral("确认"), message, {}}).toInt());
    ConfirmationBox box(parent);
    box.setWindowTitle(QStringLiteral("确认"));
    box.setIcon(QMessageBox::Question);
    box.setText(message);
    QPushButton* yes = box.addButton(QStringLiteral("是[&Y]"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("否[&N]"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    // A clicked button outranks the close flag, so Closed needs both the close event and no click.
    if (box.closedByFrame && !box.clickedButton())
        return Confirm::Closed;
    if (box.clickedButton() == yes)
        return Confirm::Yes;
    if (box.clickedButton() == no)
        return Confirm::No;
    return Confirm::Closed;
}

std::optional<QString> inputQuery(QWidget* parent, const QString& caption, const QString& prompt, const QString& value)
{
    if (answerer()) {
        const QVariant answer = answerer()({Kind::Input, caption, prompt, value});
        // Only an invalid answer means Cancel. An empty string is a valid input and is returned as
        // one.
        if (!answer.isValid())
            return std::nullopt;
        return answer.toString();
    }
    QInputDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(value);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

} // namespace quembry::boxes
