/*
 * Builds a modal box in code: a bevelled panel fills the dialog and carries pictures, text and
 * links at fixed pixel positions, with an OK button laid over it. The constructor does nearly all
 * the work. Pictures pass from the built-in resources through decodeJpeg(), and a failed one
 * becomes an empty pixmap. The widgets are parented, so Qt frees them with the dialog. After that
 * the class handles closing on OK and keeping Escape from closing the box.
 */
#include "about/tform2.h"

#include "about/hyperlink.h"
#include "about/jpegimage.h"
#include "core/errors.h"
#include "ui/application.h"
#include "ui/glyphs.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <qdrawutil.h>

// Resources of a static library are registered by hand, from the global namespace.
static void registerAboutPictures() { Q_INIT_RESOURCE(aboutpictures); }

namespace quembry {
namespace {

// A panel with a lowered outer and a raised inner bevel, one pixel each.
class BevelPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        qDrawShadePanel(&p, rect(), palette(), true, 1);
        // One pixel further in on each side, so the raised ring lies inside the sunken one instead
        // of over it.
        qDrawShadePanel(&p, rect().adjusted(1, 1, -1, -1), palette(), false, 1);
    }
};

QImage decodeResource(const QString& path)
{
    // Must run before the first open, or the resource path would not be found; the static keeps it
    // to one registration.
    static const bool registered = (registerAboutPictures(), true);
    Q_UNUSED(registered);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error("Cannot open file " + path.toStdString());
    return decodeJpeg(file.readAll());
}

// A picture that cannot be decoded is reported like any error, and the box is made without it.
QPixmap picture(QImage (*load)())
{
    // The loader comes as a function, not as a finished image, so that it runs, and throws, inside
    // this try. The cast gives null under another application class, and the box is then built
    // without a report.
    try {
        return QPixmap::fromImage(load());
    } catch (const std::exception& e) {
        if (auto* app = qobject_cast<Application*>(QCoreApplication::instance()))
            app->report(e.what());
        return {};
    }
}

QLabel* pictureLabel(QWidget* parent, const QString& name, const QPixmap& pixmap, int left, int top)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    l->setPixmap(pixmap);
    // The label takes the pixmap's own size: an empty pixmap gives a 0 x 0 label, and its
    // neighbours stay where they are.
    l->setGeometry(QRect(QPoint(left, top), pixmap.size()));
    return l;
}

QLabel* blueLabel(QWidget* parent, const QString& name, const QString& text, const QFont& font, int left, int top)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setFont(font);
    // A changed copy set on this label alone, so the blue does not reach its siblings.
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    l->setPalette(palette);
    l->move(left, top);
    // Measures the text in the current font, so it has to follow setFont().
    l->adjustSize();
    return l;
}

TcwHyperLink* link(QWidget* parent, const QString& name, const QString& caption, const QString& target, int top)
{
    // StrictMode repairs nothing: a malformed target gives an invalid URL instead of a guessed
    // one.
    auto* l = new TcwHyperLink(caption, QUrl(target, QUrl::StrictMode), parent);
    l->setObjectName(name);
    l->move(16, top);
    return l;
}

// Sizes in pixels do not grow with the screen's DPI as points do, which suits the fixed
// coordinates in the constructor.
QFont pixelFont(const QString& family, int pixels, bool bold = false)
{
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

} // namespace

QImage aboutLogo() { return decodeResource(QStringLiteral(":/about/logo.jpg")); }
QImage aboutCreditLine() { return decodeResource(QStringLiteral(":/about/credit.jpg")); }

TForm2::TForm2(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("关于本软件"));
    // This replaces the whole flag set. CustomizeWindowHint switches off the default decorations,
    // so just the title, system menu and close box listed here are asked for.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setWindowIcon(programIcon());
    setModal(true);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);
    // The outer size is 280 x 217 with a frame of 4 pixels and a 23-pixel title bar.
    resize(272, 190);

    Panel1 = new BevelPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Panel1);

    ProgramIcon = pictureLabel(Panel1, QStringLiteral("ProgramIcon"), picture(aboutLogo), 20, 8);
    ProductName = blueLabel(Panel1, QStringLiteral("ProductName"), QStringLiteral("『Quembry』"),
                            pixelFont(QStringLiteral("宋体"), 12, true), 96, 16);
    Version = blueLabel(Panel1, QStringLiteral("Version"), QStringLiteral("Ver 2.0"),
                        pixelFont(QStringLiteral("Arial"), 13), 216, 14);
    Image1 = pictureLabel(Panel1, QStringLiteral("Image1"), picture(aboutCreditLine), 20, 64);
    cwHyperLink1 = link(Panel1, QStringLiteral("cwHyperLink1"), QStringLiteral("www.quembry.example"),
                        QStringLiteral("https://www.quembry.example/"), 88);
    cwHyperLink3 = link(Panel1, QStringLiteral("cwHyperLink3"), QStringLiteral("soft.quembry.example"),
                        QStringLiteral("https://downloads.example.org/quembry/"), 108);
    cwHyperLink2 = link(Panel1, QStringLiteral("cwHyperLink2"), QStringLiteral("IM:10000000  电话:000-00000000"),
                        QStringLiteral("mailto:support@quembry.example"), 130);

    OKButton = new QPushButton(QStringLiteral("确 定"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setFont(pixelFont(QStringLiteral("宋体"), 12));
    OKButton->setGeometry(207, 156, 50, 25);
    // Enter reaches this button even while a link has the focus, because the links pass Enter on.
    OKButton->setDefault(true);
    // The button is the panel's sibling, not its child, and lies outside the layout; it must be
    // above the panel, which the layout stretches over the whole dialog.
    OKButton->raise();
    connect(OKButton, &QPushButton::clicked, this, &TForm2::OKButtonClick);

    // Each call places its second widget after its first, so the chain is built front to back. It
    // follows the rows on screen, tops 88, 108 and 130, hence cwHyperLink3 before cwHyperLink2.
    setTabOrder(OKButton, cwHyperLink1);
    setTabOrder(cwHyperLink1, cwHyperLink3);
    setTabOrder(cwHyperLink3, cwHyperLink2);
    OKButton->setFocus();
}

// accept() hides the dialog without deleting it, so the same instance can be shown again.
void TForm2::OKButtonClick() { accept(); }

void TForm2::keyPressEvent(QKeyEvent* event)
{
    // There is no cancel button: Escape leaves the box open; OK, Enter and the close box end it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // QDialog would turn this key into reject(), so it must not reach the base class.
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace quembry
