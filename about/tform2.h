#pragma once

#include <QDialog>

class QKeyEvent;
class QLabel;
class QPushButton;

namespace quembry {

class TcwHyperLink;

// The About box "关于本软件": product name, version, two pictures and three links. The same
// instance is shown modally again and again; only the links' used colour outlives a showing.
class TForm2 final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm2)

public:
    explicit TForm2(QWidget* parent = nullptr);

    // The OK button, and Enter as it is the default button: closes the dialog.
    void OKButtonClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* Panel1 = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* Image1 = nullptr;
    TcwHyperLink* cwHyperLink1 = nullptr;
    TcwHyperLink* cwHyperLink3 = nullptr;
    TcwHyperLink* cwHyperLink2 = nullptr;
    QPushButton* OKButton = nullptr;
};

// The About pictures, decoded from the JPEG data built into the program. Throw on bad data.
QImage aboutLogo();
QImage aboutCreditLine();

} // namespace quembry
