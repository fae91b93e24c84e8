/*
 * Drives the link widget and the About dialog with synthetic mouse, key and hover events and
 * compares the colours, geometry, text and URLs that result. Both suites run on one fixture, whose
 * opener appends each URL to a vector, so a click can be checked without starting a browser or
 * mail program. That opener and the record of used links are static state shared by all links in
 * the process, so the fixture resets them around each test. Colour is checked through textColor()
 * and, in places, by counting pixels in a grab of the widget.
 */
#include "about/hyperlink.h"
#include "about/tform2.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <vector>

using namespace quembry;

namespace {

const QColor blue(0, 0, 255);
const QColor red(255, 0, 0);
const QColor fuchsia(255, 0, 255);

// Every test answers the desktop's "open" itself and starts with no used links.
class LinkTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Tests may share one process, so a target opened by an earlier test would make a new link
        // start out fuchsia.
        TcwHyperLink::forgetVisited();
        // The lambda holds a pointer to this fixture object, which gtest destroys after the test.
        // TearDown therefore installs one that captures nothing; otherwise a later open would
        // write to a dead vector.
        TcwHyperLink::setOpener([this](const QUrl& url) { opened.push_back(url); });
    }
    void TearDown() override
    {
        TcwHyperLink::setOpener([](const QUrl&) {});
        TcwHyperLink::forgetVisited();
    }
    std::vector<QUrl> opened;
};

void hover(QWidget* w)
{
    // The three points are the local, window and global positions. sendEvent delivers before it
    // returns and does not take ownership, so the event can live on the stack and the caller can
    // check the new state at once.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(w, &enter);
}

void unhover(QWidget* w)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

enum class Hue { Blue, Red, Fuchsia };

// Counts the strongly coloured pixels of each hue in the painted label.
int countHue(QWidget* w, Hue hue)
{
    // grab() renders the widget off screen, so a link can be counted without being shown.
    const QImage image = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Note that g is true when green is low, since all three hues lack green. The gap
            // between 80 and 180 drops antialiased edges: pure blue (0, 0, 255) counts as Blue,
            // but the same blue half blended with white, about (128, 128, 255), counts as nothing.
            const bool r = c.red() > 180, g = c.green()<80, b = c.blue()> 180;
            const bool lowR = c.red() < 80, lowB = c.blue() < 80;
            if ((hue == Hue::Blue && lowR && g && b) || (hue == Hue::Red && r && g && lowB) ||
                (hue == Hue::Fuchsia && r && g && b))
                ++n;
        }
    }
    return n;
}

void expectPainted(TcwHyperLink* link, Hue hue)
{
    // The link is 6 pixels wider than its caption, as the size test below requires. A caption 120
    // pixels wide gives a 126 pixel link, and at least 60 pixels must then have the expected hue,
    // while the other two hues must be absent altogether.
    const int width = link->width() - 6;
    EXPECT_GE(countHue(link, hue), width / 2) << "the underline alone spans the caption";
    for (const Hue other : {Hue::Blue, Hue::Red, Hue::Fuchsia}) {
        if (other != hue) {
            EXPECT_EQ(countHue(link, other), 0);
        }
    }
}

using HyperLink = LinkTest;

TEST_F(HyperLink, IsBoldUnderlinedAndSizedToItsCaption)
{
    QWidget parent;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    parent.setFont(font);
    TcwHyperLink link(QStringLiteral("www.quembry.example"), QUrl(QStringLiteral("https://size.example/")), &parent);
    EXPECT_TRUE(link.font().bold());
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.font().family(), QStringLiteral("DejaVu Sans")) << "the rest of the font comes from the dialog";
    EXPECT_EQ(link.font().pixelSize(), 11);
    const QFontMetrics fm(link.font());
    // The size follows from the link's own bold font, not the parent's: a caption advance of 120
    // and a font height of 13 would give 126 x 15.
    EXPECT_EQ(link.size(), QSize(fm.horizontalAdvance(link.caption()) + 6, fm.height() + 2));
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(link.autoFillBackground());
    EXPECT_EQ(link.backgroundRole(), QPalette::Window);

    // The font changes after the link was built. Qt passes the new size down to the child, and the
    // link has to recompute its fixed padding around the larger text; a size computed once in the
    // constructor would fail here.
    font.setPixelSize(20);
    parent.setFont(font);
    const QFontMetrics bigger(link.font());
    EXPECT_EQ(link.size(), QSize(bigger.horizontalAdvance(link.caption()) + 6, bigger.height() + 2));
}

// Walks one link through its states in order. Hover takes precedence over used, so a visited link
// still turns red under the pointer and falls back to fuchsia, not blue, when the pointer leaves.
TEST_F(HyperLink, BlueRedWhileHoveredFuchsiaOnceUsed)
{
    TcwHyperLink link(QStringLiteral("www.quembry.example"), QUrl(QStringLiteral("https://colours.example/")));
    EXPECT_EQ(link.textColor(), blue);
    expectPainted(&link, Hue::Blue);

    hover(&link);
    EXPECT_TRUE(link.hovered());
    EXPECT_EQ(link.textColor(), red);
    expectPainted(&link, Hue::Red);
    unhover(&link);
    EXPECT_EQ(link.textColor(), blue);

    QTest::mouseClick(&link, Qt::RightButton, {}, QPoint(4, 4));
    EXPECT_TRUE(opened.empty()) << "only the left button opens";
    EXPECT_EQ(link.textColor(), blue);

    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://colours.example/")));
    EXPECT_TRUE(link.visited());
    EXPECT_EQ(link.textColor(), fuchsia);
    expectPainted(&link, Hue::Fuchsia);

    hover(&link);
    EXPECT_EQ(link.textColor(), red);
    unhover(&link);
    EXPECT_EQ(link.textColor(), fuchsia);
}

TEST_F(HyperLink, UsedStateIsKeptPerTargetForTheRun)
{
    {
        // The first link is destroyed before the others exist, so the used state cannot live in
        // the widget. It is looked up by URL: the second link has another caption but the same
        // target and starts out fuchsia.
        TcwHyperLink first(QStringLiteral("a"), QUrl(QStringLiteral("https://kept.example/")));
        first.open();
    }
    TcwHyperLink sameTarget(QStringLiteral("b"), QUrl(QStringLiteral("https://kept.example/")));
    TcwHyperLink otherTarget(QStringLiteral("c"), QUrl(QStringLiteral("https://other.example/")));
    EXPECT_EQ(sameTarget.textColor(), fuchsia);
    EXPECT_EQ(otherTarget.textColor(), blue);
}

TEST_F(HyperLink, SpaceOpensAFocusedLink)
{
    TcwHyperLink link(QStringLiteral("mail"), QUrl(QStringLiteral("mailto:support@quembry.example")));
    // The key goes straight to the link, so no window or focus is needed. Return must leave the
    // link unopened, because in the dialog that key has to reach the OK button.
    QTest::keyClick(&link, Qt::Key_Return);
    EXPECT_TRUE(opened.empty()) << "Enter belongs to the dialog's default button";
    QTest::keyClick(&link, Qt::Key_Space);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("mailto:support@quembry.example"));
}

TEST_F(HyperLink, IsAnAccessibleLinkNamedByItsCaption)
{
    TcwHyperLink link(QStringLiteral("www.quembry.example"), QUrl(QStringLiteral("https://a11y.example/")));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&link);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Link);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("www.quembry.example"));
    // Assistive tools read the caption as the name and the real target as the value, so the two
    // must not be swapped.
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("https://a11y.example/"));
    EXPECT_TRUE(iface->state().linked);
    EXPECT_FALSE(iface->state().traversed);
    QAccessibleActionInterface* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The press action has to take the same route as a click: it reaches the opener and marks the
    // target as used, which the same interface object then reports as traversed.
    actions->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://a11y.example/")));
    EXPECT_TRUE(iface->state().traversed);
}

// The About box.

template <typename T> T* child(QWidget& parent, const char* name)
{
    // The search covers all descendants, so children of the panel are found from the form. gtest's
    // ASSERT macros need a void function, so a missing child is only recorded here; a caller that
    // must stop asserts on the pointer again.
    T* w = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

using AboutBox = LinkTest;

TEST_F(AboutBox, WindowProperties)
{
    TForm2 form;
    EXPECT_EQ(form.objectName(), QStringLiteral("Form2"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("关于本软件"));
    // The client area is 8 pixels narrower and 27 lower than the outer size: 280 - 8 = 272 and 217
    // - 27 = 190.
    EXPECT_EQ(form.size(), QSize(272, 190)) << "outer 280 x 217 less the frame and title bar";
    EXPECT_TRUE(form.isModal());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // A fixed-size window has equal minimum and maximum sizes, so a difference means the user can
    // still resize it.
    EXPECT_NE(form.maximumSize(), form.minimumSize()) << "the frame is sizeable";
    EXPECT_EQ(form.font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form.font().pointSize(), 8);
    EXPECT_FALSE(form.windowIcon().isNull());
}

// The place is relative to the label's parent, and the font height is in pixels so that it does
// not vary with the screen's resolution.
struct LabelCase {
    const char* name;
    QPoint place;
    QString text;
    QString family;
    int pixels;
    bool bold;
};

TEST_F(AboutBox, LabelsAndButton)
{
    TForm2 form;
    form.show();
    auto* panel = child<QWidget>(form, "Panel1");
    ASSERT_NE(panel, nullptr);
    // With the panel at the form's origin, panel coordinates and form coordinates are the same, so
    // the positions below hold for both.
    EXPECT_EQ(panel->geometry(), form.rect()) << "the panel fills the window";

    const LabelCase labels[] = {
        {"ProductName", {96, 16}, QStringLiteral("『Quembry』"), QStringLiteral("宋体"), 12, true},
        {"Version", {216, 14}, QStringLiteral("Ver 2.0"), QStringLiteral("Arial"), 13, false},
    };
    for (const LabelCase& c : labels) {
        SCOPED_TRACE(c.name);
        auto* label = child<QLabel>(form, c.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->parentWidget(), panel);
        EXPECT_EQ(label->pos(), c.place);
        EXPECT_EQ(label->text(), c.text);
        EXPECT_EQ(label->font().family(), c.family);
        EXPECT_EQ(label->font().pixelSize(), c.pixels);
        EXPECT_EQ(label->font().bold(), c.bold);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), blue);
        EXPECT_GE(label->width(), label->sizeHint().width()) << "nothing is cut";
    }

    struct PictureCase {
        const char* name;
        QRect geometry;
    };
    for (const PictureCase& c :
         {PictureCase{"ProgramIcon", QRect(20, 8, 66, 46)}, PictureCase{"Image1", QRect(20, 64, 188, 18)}}) {
        SCOPED_TRACE(c.name);
        auto* picture = child<QLabel>(form, c.name);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->parentWidget(), panel);
        EXPECT_EQ(picture->geometry(), c.geometry);
        // The pixmap is exactly as large as its label, so the picture is neither cropped nor
        // surrounded by a gap.
        EXPECT_EQ(picture->pixmap().size(), c.geometry.size());
    }

    auto* ok = child<QPushButton>(form, "OKButton");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("确 定"));
    EXPECT_EQ(ok->geometry(), QRect(207, 156, 50, 25));
    EXPECT_EQ(ok->font().family(), QStringLiteral("宋体"));
    EXPECT_EQ(ok->font().pixelSize(), 12);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->parentWidget(), &form) << "on the window, in front of the panel";
    // The point lies inside the button, which spans 207 to 256 across and 156 to 180 down, but the
    // panel covers it too. childAt returns the topmost child, so getting the button proves the
    // stacking order.
    EXPECT_EQ(form.childAt(230, 168), ok);
    EXPECT_EQ(form.focusWidget(), ok);
}

struct AboutLinkCase {
    const char* name;
    QPoint place;
    QString caption;
    QString target;
};

TEST_F(AboutBox, ThreeLinks)
{
    TForm2 form;
    const AboutLinkCase cases[] = {
        {"cwHyperLink1",
         {16, 88},
         QStringLiteral("www.quembry.example"),
         QStringLiteral("https://www.quembry.example/")},
        {"cwHyperLink3",
         {16, 108},
         QStringLiteral("soft.quembry.example"),
         QStringLiteral("https://downloads.example.org/quembry/")},
        {"cwHyperLink2",
         {16, 130},
         QStringLiteral("IM:10000000  电话:000-00000000"),
         QStringLiteral("mailto:support@quembry.example")},
    };
    for (const AboutLinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto* link = child<TcwHyperLink>(form, c.name);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->pos(), c.place);
        EXPECT_EQ(link->caption(), c.caption);
        EXPECT_EQ(link->target().toString(), c.target);
        EXPECT_TRUE(link->target().isValid());
        EXPECT_EQ(link->textColor(), blue);
        EXPECT_EQ(link->font().family(), QStringLiteral("MS Sans Serif"));
        // right() is the last column the link covers. In a form 272 wide it may be at most 270,
        // which leaves column 271 free.
        EXPECT_LE(link->geometry().right(), form.width() - 2) << "inside the panel's bevel";
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(link);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Link);
        EXPECT_EQ(iface->text(QAccessible::Name), c.caption);
    }
    // The caption is stored apart from the target. Building one from the other would break this
    // link, whose two hosts differ.
    EXPECT_NE(child<TcwHyperLink>(form, "cwHyperLink3")->target().host(), QStringLiteral("soft.quembry.example"))
        << "shows one address and opens another";
}

TEST_F(AboutBox, UsedLinkStaysFuchsiaAcrossShowingsAndInstances)
{
    {
        TForm2 form;
        form.show();
        auto* link1 = child<TcwHyperLink>(form, "cwHyperLink1");
        QTest::mouseClick(link1, Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://www.quembry.example/")));
        form.close();
        // Closing hides the dialog without destroying it, so link1 still points to a live widget
        // and must have kept its colour.
        form.show();
        EXPECT_EQ(link1->textColor(), fuchsia);
        QTest::mouseClick(child<TcwHyperLink>(form, "cwHyperLink2"), Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_EQ(opened[1].scheme(), QStringLiteral("mailto"));
        // A mailto URL has no host; QUrl puts the mail address in the path.
        EXPECT_EQ(opened[1].path(), QStringLiteral("support@quembry.example"));
    }
    TForm2 again;
    // A new form has to pick up the used targets when its links are built. The third link was not
    // clicked and shows that the state is kept per target rather than for the whole box.
    EXPECT_EQ(child<TcwHyperLink>(again, "cwHyperLink1")->textColor(), fuchsia);
    EXPECT_EQ(child<TcwHyperLink>(again, "cwHyperLink2")->textColor(), fuchsia);
    EXPECT_EQ(child<TcwHyperLink>(again, "cwHyperLink3")->textColor(), blue);
}

TEST_F(AboutBox, OkEnterAndCloseBoxCloseItEscapeDoesNot)
{
    TForm2 form;
    form.show();
    QTest::mouseClick(child<QPushButton>(form, "OKButton"), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);

    form.show();
    // QDialog by default rejects and hides on Escape, so the form has to suppress that itself.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());

    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        form.show();
        // The button click above already left Accepted as the result. Resetting it means each key
        // must set Accepted by itself: Key_Return is the main key, Key_Enter the one on the
        // keypad.
        form.setResult(QDialog::Rejected);
        QTest::keyClick(&form, key);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }

    form.show();
    // QDialog's default close event goes through reject(), as Escape does. Blocking Escape by
    // making reject() do nothing would also stop the close box; the true returned here shows that
    // the close was accepted.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
}

TEST_F(AboutBox, ShowsTheSameContentEachTime)
{
    TForm2 form;
    // Reduces the form to a list of strings, so two showings can be compared in one step and a
    // difference is readable in the failure text. The order is that of findChildren, which is
    // stable while the children stay the same.
    const auto snapshot = [&form] {
        QStringList s;
        for (const QLabel* l : form.findChildren<QLabel*>()) {
            const QSize pictureSize = l->pixmap().size();
            s << QStringLiteral("%1 %2 %3x%4 %5,%6")
                     .arg(l->objectName(), l->text())
                     .arg(pictureSize.width())
                     .arg(pictureSize.height())
                     .arg(l->x())
                     .arg(l->y());
        }
        for (const TcwHyperLink* l : form.findChildren<TcwHyperLink*>())
            s << QStringLiteral("%1 %2 %3,%4").arg(l->caption(), l->target().toString()).arg(l->x()).arg(l->y());
        return s;
    };
    form.show();
    const QStringList first = snapshot();
    // Makes sure the snapshot holds real content, since two empty lists would also be equal. The
    // two spaces after the name surround the empty text of a picture label.
    EXPECT_TRUE(first.contains(QStringLiteral("ProgramIcon  66x46 20,8")));
    QTest::mouseClick(child<QPushButton>(form, "OKButton"), Qt::LeftButton);
    form.show();
    EXPECT_EQ(snapshot(), first);
}

} // namespace
