/*
 * A clickable caption that opens its URL and remembers, for the whole process, which targets were
 * used. A left press, Space and a screen reader's press action all end in open(), which records
 * the target and then hands it to the opener or the desktop. The record and the opener are
 * process-wide statics, while hover is kept per label; textColor() combines hover and record at
 * each paint.
 */
#include "about/hyperlink.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

#include <set>

namespace quembry {
namespace {

TcwHyperLink::Opener& opener()
{
    static TcwHyperLink::Opener instance;
    return instance;
}

// Keyed by target: every label of the same address shows it used.
std::set<QString>& visitedTargets()
{
    static std::set<QString> instance;
    return instance;
}

// Screen readers meet the label as a link named by its caption that can be pressed.
class LinkAccessible final : public QAccessibleWidget {
public:
    explicit LinkAccessible(TcwHyperLink* link) : QAccessibleWidget(link, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        const auto* l = link();
        if (t == QAccessible::Name)
            return l->accessibleName().isEmpty() ? l->caption() : l->accessibleName();
        if (t == QAccessible::Value)
            return l->target().toString();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.linked = true;
        s.traversed = link()->visited();
        return s;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& name) override
    {
        if (name == pressAction())
            link()->open();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    TcwHyperLink* link() const { return static_cast<TcwHyperLink*>(widget()); }
};

// Qt asks with the meta-object's class name, which carries the namespace, so the test compares
// with staticMetaObject and not a bare literal. The match is what makes the downcast valid; for
// other classes nullptr lets Qt go on to its other factories.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(TcwHyperLink::staticMetaObject.className()) && object && object->isWidgetType())
        return new LinkAccessible(static_cast<TcwHyperLink*>(object));
    return nullptr;
}

} // namespace

TcwHyperLink::TcwHyperLink(const QString& caption, const QUrl& target, QWidget* parent)
    : QWidget(parent), caption_(caption), target_(target)
{
    // The local static runs the installation once per process, with the first label; the comma
    // expression turns the void call into a value.
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    setAccessibleName(caption);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the label, but a click opens it without moving the focus.
    setFocusPolicy(Qt::TabFocus);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    QFont f;
    f.setBold(true);
    f.setUnderline(true);
    setFont(f);
    fitToCaption();
}

bool TcwHyperLink::visited() const { return visitedTargets().count(target_.toString()) > 0; }

QColor TcwHyperLink::textColor() const
{
    // Hover comes first, so a used link still turns red under the mouse.
    if (hovered_)
        return QColor(255, 0, 0);
    return visited() ? QColor(255, 0, 255) : QColor(0, 0, 255);
}

void TcwHyperLink::open()
{
    // Recorded before the opener runs, so the target counts as used whatever the opener or the
    // desktop then does.
    visitedTargets().insert(target_.toString());
    update();
    if (opener())
        opener()(target_);
    else
        QDesktopServices::openUrl(target_);
}

QSize TcwHyperLink::sizeHint() const
{
    const QFontMetrics fm(font());
    // paintEvent() starts the text 3 pixels in and 1 down, so 6 and 2 leave equal margins on both
    // sides: a caption 100 wide in a font 14 high gives 106 x 16.
    return {fm.horizontalAdvance(caption_) + 6, fm.height() + 2};
}

void TcwHyperLink::setOpener(Opener o) { opener() = std::move(o); }

void TcwHyperLink::forgetVisited() { visitedTargets().clear(); }

void TcwHyperLink::fitToCaption() { setFixedSize(sizeHint()); }

void TcwHyperLink::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(textColor());
    p.setFont(font());
    p.drawText(3, 1 + QFontMetrics(font()).ascent(), caption_);
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

void TcwHyperLink::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void TcwHyperLink::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void TcwHyperLink::mousePressEvent(QMouseEvent* event)
{
    // Acts on the press, not the release. Returning without the base call leaves the event
    // accepted, so it stops here; other buttons go on to the parent through the base class.
    if (event->button() == Qt::LeftButton) {
        open();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TcwHyperLink::keyPressEvent(QKeyEvent* event)
{
    // Space opens a focused link; Enter is left to the dialog's default button.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        open();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TcwHyperLink::changeEvent(QEvent* event)
{
    // The size is fixed, so a new font must be measured again or the caption would be cut off.
    if (event->type() == QEvent::FontChange)
        fitToCaption();
    QWidget::changeEvent(event);
}

} // namespace quembry
