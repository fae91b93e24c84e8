/*
 * Lays out a small fixed-size dialog with two word boxes, a result box and two buttons, and
 * connects the buttons to their handlers. Creating turns the text of both word boxes into code
 * page bytes, has buildKeywordList combine them and shows the result in the third box. Saving
 * takes the third box as it stands at that moment, so hand edits reach the file and nothing is
 * rebuilt from the word boxes. The boxes work with LF line ends, while the saved bytes get CR LF.
 */
#include "files/tform3.h"

#include "core/codepage.h"
#include "files/keywordbuilder.h"
#include "ui/filedialogs.h"
#include "ui/glyphs.h"
#include "ui/guard.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>

namespace quembry {
namespace {

// toPlainText parts lines with LF alone, so a caller that needs CR LF has to convert the result
// itself.
std::string boxBytes(const QPlainTextEdit* box) { return toAnsi(box->toPlainText().toStdU16String()); }

QLabel* label(QWidget* parent, const QString& name, const QString& caption, int left, int top)
{
    auto* l = new QLabel(caption, parent);
    l->setObjectName(name);
    l->move(left, top);
    // The size comes from the caption in the font inherited from the parent, so the dialog's font
    // has to be set before its labels are made.
    l->adjustSize();
    return l;
}

QPlainTextEdit* memo(QWidget* parent, const QString& name, const QString& accessibleName, const QRect& geometry)
{
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(name);
    m->setAccessibleName(accessibleName);
    m->setGeometry(geometry);
    // With both scroll bars off and long lines wrapped, text beyond the box is reached by moving
    // the cursor.
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Tab moves on to the next box instead of typing a tab into a word.
    m->setTabChangesFocus(true);
    return m;
}

QToolButton* speedButton(QWidget* parent, const QString& name, const QString& caption, Glyph glyph, int left)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(caption);
    b->setIcon(toolGlyph(glyph));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    // A flat tool button takes no focus, so Tab goes round the three boxes only.
    b->setFocusPolicy(Qt::NoFocus);
    b->setGeometry(left, 204, 65, 25);
    return b;
}

} // namespace

TForm3::TForm3(std::filesystem::path appDir, QWidget* parent) : QDialog(parent), appDir_(std::move(appDir))
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("创建关键词列表文件"));
    // CustomizeWindowHint turns off the default title bar hints, so just the ones listed here
    // appear: no minimize, maximize or help button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(programIcon());
    QFont font(QStringLiteral("宋体"));
    // A size in pixels keeps the text in step with the pixel coordinates used below.
    font.setPixelSize(12);
    setFont(font);
    // The outer size is 318 x 263 with a frame of 4 pixels and a 23-pixel title bar.
    setFixedSize(310, 236);

    // Each caption serves twice, as the visible label and as the accessible name of its box.
    const QString regionCaption = QStringLiteral("地区分类词语");
    const QString tradeCaption = QStringLiteral("行业分类词语");
    const QString listCaption = QStringLiteral("百度搜索关键词列表文件内容");
    Label1 = label(this, QStringLiteral("Label1"), regionCaption, 40, 8);
    Label2 = label(this, QStringLiteral("Label2"), tradeCaption, 200, 8);
    Memo1 = memo(this, QStringLiteral("Memo1"), regionCaption, QRect(8, 24, 137, 65));
    Memo2 = memo(this, QStringLiteral("Memo2"), tradeCaption, QRect(168, 24, 137, 65));
    Label3 = label(this, QStringLiteral("Label3"), listCaption, 72, 104);
    Memo3 = memo(this, QStringLiteral("Memo3"), listCaption, QRect(8, 120, 297, 73));
    Label1->setBuddy(Memo1);
    Label2->setBuddy(Memo2);
    Label3->setBuddy(Memo3);
    Memo1->setPlainText(QStringLiteral("广州\n上海\n北京\n苏州"));
    Memo2->setPlainText(QStringLiteral("服装\n服饰\n制衣\n时装"));
    setTabOrder(Memo1, Memo2);
    setTabOrder(Memo2, Memo3);
    Memo1->setFocus();

    SpeedButton2 = speedButton(this, QStringLiteral("SpeedButton2"), QStringLiteral("创建"), Glyph::Create, 72);
    SpeedButton1 = speedButton(this, QStringLiteral("SpeedButton1"), QStringLiteral("保存"), Glyph::Save, 176);
    // Qt does not support exceptions that leave a slot, and saving can throw, so both handlers are
    // connected through guarded.
    connect(SpeedButton2, &QToolButton::clicked, this, guarded([this] { SpeedButton2Click(); }));
    connect(SpeedButton1, &QToolButton::clicked, this, guarded([this] { SpeedButton1Click(); }));
}

void TForm3::SpeedButton2Click()
{
    const std::string list = buildKeywordList(boxBytes(Memo1), boxBytes(Memo2));
    QString text = QString::fromStdU16String(fromAnsi(list));
    // The box gets plain LF line ends; SpeedButton1Click puts CR LF back when it saves.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Replaces the whole box, including hand edits made since the last build.
    Memo3->setPlainText(text);
}

void TForm3::SpeedButton1Click()
{
    auto options = filedialogs::textFileDialog(filedialogs::Mode::Save, QStringLiteral("SaveDialog1"),
                                               QStringLiteral("生成搜索关键词列表文件"));
    options.directory = qStringFromPath(appDir_);
    options.fileName = QStringLiteral("搜索关键词列表文件.txt");
    const QStringList chosen = filedialogs::run(this, options);
    // An empty choice means no file was picked, and nothing is written.
    if (chosen.isEmpty())
        return;
    saveKeywordFile(pathFromQString(chosen.front()), crlfLineEnds(boxBytes(Memo3)));
}

void TForm3::keyPressEvent(QKeyEvent* event)
{
    // The dialog has no cancel button: Escape leaves it open, as only the close box ends it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // QDialog::keyPressEvent would turn Escape into reject() and close the dialog, so the key
        // must not reach it.
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace quembry
