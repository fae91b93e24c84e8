#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace quembry {

// The hyperlink label of the About box (the component TcwHyperLink): bold underlined text,
// blue, red while the mouse is over it, fuchsia once its target has been opened in this run.
class TcwHyperLink final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TcwHyperLink)

public:
    // Opens a URL on the desktop; QDesktopServices::openUrl unless a test replaces it.
    using Opener = std::function<void(const QUrl&)>;

    TcwHyperLink(const QString& caption, const QUrl& target, QWidget* parent = nullptr);

    QString caption() const { return caption_; }
    QUrl target() const { return target_; }
    bool hovered() const { return hovered_; }
    // True once any label has opened this target, for the rest of the program's run.
    bool visited() const;
    // The colour the caption is drawn in now.
    QColor textColor() const;
    // Opens the target through the opener and marks it used.
    void open();

    QSize sizeHint() const override;

    // Test seams: an empty opener restores the desktop's; forgetVisited() empties the used set.
    static void setOpener(Opener opener);
    static void forgetVisited();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitToCaption();

    QString caption_;
    QUrl target_;
    bool hovered_ = false;
};

} // namespace quembry
