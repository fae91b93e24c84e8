#include "app/tform1.h"

#include "about/tform2.h"
#include "app/intervaledit.h"
#include "app/mergerunner.h"
#include "app/optionsdialog.h"
#include "app/proxies.h"
#include "app/proxysecret.h"
#include "app/resultlistmodel.h"
#include "cleaner/tdelform.h"
#include "core/codepage.h"
#include "core/errors.h"
#include "files/csv.h"
#include "files/resultsave.h"
#include "files/tform3.h"
#include "search/estimate.h"
#include "ui/boxes.h"
#include "ui/filedialogs.h"
#include "ui/glyphs.h"
#include "ui/guard.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace quembry {
namespace {

// Passing the byte count keeps text after an embedded zero byte.
QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QFrame* bevelPanel(QWidget* parent, const QString& name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(1);
    return frame;
}

} // namespace

TForm1::TForm1(std::filesystem::path appDir, const Options& options, QWidget* parent)
    : QWidget(parent), appDir_(std::move(appDir)), searchHost_(options.searchHost)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("『Quembry』V2.0  － www.quembry.example 000-00000000"));
    setWindowIcon(programIcon());
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    setAutoFillBackground(true);

    profile_ = makeWebProfile(appDir_, this);
    profiles_ = std::make_unique<ProfileSet>(ProfileSet::folderIn(appDir_));
    journal_ = std::make_unique<RunJournal>(appDir_ / kJournalFileName);
    timeLeftTicker_ = new QTimer(this);
    timeLeftTicker_->setInterval(1000);
    connect(timeLeftTicker_, &QTimer::timeout, this, guarded([this] {
                showTimeLeft();
                presenter_->showWaitLeft();
            }));
    presenter_ = std::make_unique<RunPresenter>(*this);
    session_ =
        std::make_unique<SearchSession>(profile_, *presenter_, *this, SearchSession::Options{options.searchHost});
    presenter_->attach(session_->run(), session_->connectivity(), &session_->browserData());
    session_->timer().setTickHandler([this] { Timer1Timer(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    CoolBar1 = new QFrame(this);
    CoolBar1->setObjectName(QStringLiteral("CoolBar1"));
    CoolBar1->setFixedHeight(30);
    CoolBar1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    buildToolBar();
    layout->addWidget(CoolBar1);

    QFrame* panel10 = bevelPanel(this, QStringLiteral("Panel10"));
    auto* panel10Layout = new QVBoxLayout(panel10);
    panel10Layout->setContentsMargins(2, 2, 2, 2);
    panel10Layout->setSpacing(0);
    auto* panel2 = new QWidget(panel10);
    panel2->setObjectName(QStringLiteral("Panel2"));
    panel2->setFixedHeight(28);
    buildSettingsRow(panel2);
    panel10Layout->addWidget(panel2);

    QFrame* panel11 = bevelPanel(panel10, QStringLiteral("Panel11"));
    auto* panel11Layout = new QVBoxLayout(panel11);
    panel11Layout->setContentsMargins(2, 2, 2, 2);
    panel11Layout->setSpacing(0);
    auto* panel1 = new QWidget(panel11);
    panel1->setObjectName(QStringLiteral("Panel1"));
    panel1->setFixedHeight(129);
    auto* panel1Layout = new QVBoxLayout(panel1);
    panel1Layout->setContentsMargins(0, 0, 0, 0);

    model_ = new ResultListModel(this);
    ListView1 = new QTreeView(panel1);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setAccessibleName(QStringLiteral("搜索结果"));
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setModel(model_);
    ListView1->header()->setStretchLastSection(false);
    ListView1->setColumnWidth(ResultListModel::Address, 175);
    ListView1->setColumnWidth(ResultListModel::Title, 350);
    // Where each row came from: narrow, after the designed columns.
    ListView1->setColumnWidth(ResultListModel::Keyword, 80);
    ListView1->setColumnWidth(ResultListModel::Page, 28);
    ListView1->setColumnWidth(ResultListModel::Rank, 36);
    panel1Layout->addWidget(ListView1);
    panel11Layout->addWidget(panel1);

    WebBrowser1 = new QWebEngineView(panel11);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->setAccessibleName(QStringLiteral("网页"));
    WebBrowser1->setPage(session_->browser().page());
    panel11Layout->addWidget(WebBrowser1, 1);
    panel10Layout->addWidget(panel11, 1);
    layout->addWidget(panel10, 1);

    buildStatusBar();
    // The outer size is 632 x 439 with a frame of 4 pixels and a 23-pixel title bar: the
    // designed 576 and one more tool button.
    resize(624, 412);
    layout->activate();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(632 / 2, 439 / 2));

    tray_ = std::make_unique<TrayIcon>(this, options.trayAvailable);
    FormCreate();
}

// The page belongs to session_, a member, which is destroyed before the base class deletes child
// widgets. Left to that order, the view would outlive its page, so it is deleted by hand here.
TForm1::~TForm1()
{
    // The view lets go of the page before the page goes.
    delete WebBrowser1;
    WebBrowser1 = nullptr;
}

void TForm1::setDialogs(TForm2* about, TForm3* builder, Tdelform* cleaner)
{
    Form2 = about;
    Form3 = builder;
    delform = cleaner;
    if (delform)
        delform->setBrowserData(&session_->browserData());
}

void TForm1::buildToolBar()
{
    struct ButtonDef {
        QToolButton** slot;
        const char* name;
        QString caption;
        QString hint;
        Glyph glyph;
    };
    const ButtonDef defs[] = {
        {&SpeedButton4, "SpeedButton4", QStringLiteral("导入"), QStringLiteral("导入关键字列表"), Glyph::Import},
        {&SpeedButton2, "SpeedButton2", QStringLiteral("搜索"), QStringLiteral("开始网址搜索"), Glyph::Search},
        {&SpeedButton3, "SpeedButton3", QStringLiteral("终止"), QStringLiteral("终止网址搜索"), Glyph::Stop},
        {&SpeedButton5, "SpeedButton5", QStringLiteral("保存"), QStringLiteral("保存搜索结果"), Glyph::Save},
        {&SpeedButton8, "SpeedButton8", QStringLiteral("进程"), QStringLiteral("保存搜索进程"), Glyph::Progress},
        {&SpeedButton6, "SpeedButton6", QStringLiteral("创建"), QStringLiteral("创建搜索文件"), Glyph::Create},
        {&SpeedButton1, "SpeedButton1", QStringLiteral("合并"), QStringLiteral("合并网址列表"), Glyph::Merge},
        {&SpeedButton9, "SpeedButton9", QStringLiteral("关于"), QStringLiteral("关于本软件"), Glyph::About},
        {&SpeedButton10, "SpeedButton10", QStringLiteral("退出"), QStringLiteral("退出软件系统"), Glyph::Exit},
        {&SpeedButton11, "SpeedButton11", QStringLiteral("清理"), QStringLiteral("清空浏览器的历史记录、缓存和Cookie"),
         Glyph::Clean},
        {&SettingsButton, "SettingsButton", QStringLiteral("设置"), QStringLiteral("设置搜索选项"), Glyph::Settings},
    };
    int x = 2;
    for (const ButtonDef& def : defs) {
        auto* button = new QToolButton(CoolBar1);
        button->setObjectName(QString::fromLatin1(def.name));
        button->setText(def.caption);
        button->setToolTip(def.hint);
        button->setAccessibleName(def.caption);
        button->setAccessibleDescription(def.hint);
        button->setIcon(toolGlyph(def.glyph));
        button->setIconSize(QSize(16, 16));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setGeometry(x, 2, 55, 23);
        *def.slot = button;
        x += 56;
    }
    connect(SpeedButton4, &QToolButton::clicked, this, guarded([this] { SpeedButton4Click(); }));
    connect(SpeedButton2, &QToolButton::clicked, this, guarded([this] { N2Click(); }));
    connect(SpeedButton3, &QToolButton::clicked, this, guarded([this] { N3Click(); }));
    connect(SpeedButton5, &QToolButton::clicked, this, guarded([this] { N5Click(); }));
    connect(SpeedButton1, &QToolButton::clicked, this, guarded([this] { SpeedButton1Click(); }));
    connect(SpeedButton8, &QToolButton::clicked, this, guarded([this] { SpeedButton8Click(); }));
    connect(SpeedButton6, &QToolButton::clicked, this, guarded([this] { N20Click(); }));
    connect(SpeedButton9, &QToolButton::clicked, this, guarded([this] { N15Click(); }));
    connect(SpeedButton10, &QToolButton::clicked, this, guarded([this] { SpeedButton10Click(); }));
    connect(SpeedButton11, &QToolButton::clicked, this, guarded([this] { CleanerClick(); }));
    connect(SettingsButton, &QToolButton::clicked, this, guarded([this] { SettingsClick(); }));
}

void TForm1::buildSettingsRow(QWidget* panel2)
{
    auto* label2 = new QLabel(QStringLiteral("搜索间隔[秒]："), panel2);
    label2->setObjectName(QStringLiteral("Label2"));
    label2->setGeometry(2, 7, 84, 14);
    SpinEdit1 = new IntervalEdit(panel2);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    SpinEdit1->setAccessibleName(QStringLiteral("搜索间隔[秒]"));
    SpinEdit1->setGeometry(88, 3, 41, 21);
    label2->setBuddy(SpinEdit1);

    CheckBox1 = new QCheckBox(QStringLiteral("去重"), panel2);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setLayoutDirection(Qt::RightToLeft); // caption left of the box
    CheckBox1->setGeometry(136, 5, 41, 17);

    auto* label1 = new QLabel(QStringLiteral("搜索文件："), panel2);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setGeometry(184, 7, 60, 14);
    Edit5 = new QLineEdit(panel2);
    Edit5->setObjectName(QStringLiteral("Edit5"));
    Edit5->setAccessibleName(QStringLiteral("搜索文件"));
    // The path changes through an import or the settings file, not by typing, so the field can
    // still be read and copied but not edited.
    Edit5->setReadOnly(true);
    Edit5->setGeometry(248, 3, 315, 21);
    label1->setBuddy(Edit5);

    // The site option and the engine's choice stand at the right end of the row; the designed
    // controls keep their places and Edit5 gives up the width.
    OnePerSiteBox = new QCheckBox(QStringLiteral("每个网站一条"), panel2);
    OnePerSiteBox->setObjectName(QStringLiteral("OnePerSiteBox"));
    OnePerSiteBox->setLayoutDirection(Qt::RightToLeft); // caption left of the box, as 去重
    OnePerSiteBox->setToolTip(QStringLiteral("保存时每个网站只保留第一条网址"));
    EngineLabel = new QLabel(QStringLiteral("搜索引擎："), panel2);
    EngineLabel->setObjectName(QStringLiteral("EngineLabel"));
    EngineBox = new QComboBox(panel2);
    EngineBox->setObjectName(QStringLiteral("EngineBox"));
    EngineBox->setAccessibleName(QStringLiteral("搜索引擎"));
    EngineBox->setToolTip(QStringLiteral("搜索引擎及其网页格式"));
    // The visible text is the profile's label and the item data is its name. chosenEngine and
    // setEngine work with the name, so labels can change without affecting saved settings.
    for (const std::string& name : profiles_->names())
        EngineBox->addItem(fromUtf8(profiles_->find(name)->label), fromUtf8(name));
    EngineBox->setCurrentIndex(EngineBox->findData(QString::fromLatin1(ProfileSet::kDefault)));
    EngineLabel->setBuddy(EngineBox);
    // These controls are placed by hand, with no layout to move them, so panel2's resize events
    // are watched to place the right-hand group again.
    panel2->installEventFilter(this);
    layOutSettingsRow();
}

// Works from the right edge leftwards: engine box, its label, the site option, and then Edit5 gets
// what remains from x = 248. With a width of 560, a label of 62 and a site option of 90, the box
// starts at 485, the label at 421 and the option at 323, which leaves Edit5 323 - 6 - 248 = 69
// pixels.
void TForm1::layOutSettingsRow()
{
    const int width = Edit5->parentWidget()->width();
    const int boxWidth = 72;
    const int labelWidth = EngineLabel->fontMetrics().horizontalAdvance(EngineLabel->text()) + 2;
    const int boxX = width - 3 - boxWidth;
    const int labelX = boxX - 2 - labelWidth;
    const int siteWidth = OnePerSiteBox->sizeHint().width();
    const int siteX = labelX - 8 - siteWidth;
    EngineBox->setGeometry(boxX, 3, boxWidth, 21);
    EngineLabel->setGeometry(labelX, 7, labelWidth, 14);
    OnePerSiteBox->setGeometry(siteX, 5, siteWidth, 17);
    // In a narrow window the remainder can fall below 60 or even turn negative; the floor keeps
    // the width valid.
    Edit5->setGeometry(248, 3, std::max(60, siteX - 6 - 248), 21);
}

// The resize is only observed: panel2 already has its new width when the event arrives, and
// returning the base result lets it handle the event as usual.
bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && Edit5 && watched == Edit5->parentWidget())
        layOutSettingsRow();
    return QWidget::eventFilter(watched, event);
}

// With no item selected the data is an empty variant, which converts to an empty string and so
// gives the default name.
std::string TForm1::chosenEngine() const
{
    const QString name = EngineBox->currentData().toString();
    return name.isEmpty() ? std::string(ProfileSet::kDefault) : name.toStdString();
}

void TForm1::setOnePerSite(bool checked) { OnePerSiteBox->setChecked(checked); }

void TForm1::setEngine(const std::string& name)
{
    // A profile that is gone since the file was written leaves the choice as it is.
    const int index = EngineBox->findData(fromUtf8(name.empty() ? std::string(ProfileSet::kDefault) : name));
    if (index >= 0)
        EngineBox->setCurrentIndex(index);
}

void TForm1::N2Click()
{
    const std::string name = chosenEngine();
    std::vector<std::string> others;
    for (const std::string& other : profiles_->names())
        if (other != name)
            others.push_back(other);
    // While a run goes on, the profile stays; it is set for the run Search starts.
    if (!run().running()) {
        run().setProfile(*profiles_->find(name), others);
        run().setPolicy(runPolicy(options_.run, true));
        session_->setProxies(runProxies());
        // A broken exclusion line is named before anything is searched.
        exclusions_.reset();
        run().setRowFilter(nullptr);
        exclusions_ = readExclusionFilter(options_.filter.exclude);
        run().setRowFilter(exclusions_ ? &*exclusions_ : nullptr);
        presenter_->collectRelated(nullptr);
        related_.reset();
        if (options_.related.collect && !options_.related.file.empty()) {
            related_.emplace(pathFromQString(QString::fromStdString(options_.related.file)));
            presenter_->collectRelated(&*related_);
        }
    }
    presenter_->search();
}

std::vector<ProxyAddress> TForm1::runProxies()
{
    std::vector<ProxyAddress> proxies;
    if (options_.proxy.proxy) {
        proxies.push_back(*options_.proxy.proxy);
    } else if (!options_.proxy.list.empty()) {
        proxies = runProxyList(pathFromQString(QString::fromStdString(options_.proxy.list)));
    }
    takePasswordFromEnvironment(proxies);
    for (ProxyAddress& proxy : proxies) {
        if (proxy.user.empty() || proxy.hasPassword)
            continue;
        // The password the 设置 dialog kept in the keyring.
        if (const auto password = proxyPassword(proxy)) {
            proxy.password = *password;
            proxy.hasPassword = true;
        } else {
            throw Error("代理 " + proxyDisplayName(proxy) + " 要用户名和密码：请在“设置”中填写密码");
        }
    }
    return proxies;
}

void TForm1::setOptions(const quembry::Options& options)
{
    writeOptionsFile(appDir_, options);
    options_ = options;
}

void TForm1::N3Click() { presenter_->stop(); }
void TForm1::SpeedButton8Click() { presenter_->saveProgress(); }
void TForm1::Timer1Timer() { run().tick(); }

void TForm1::buildStatusBar()
{
    auto* bar = new QFrame(this);
    StatusBar1 = bar;
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setFixedHeight(19);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 1, 0, 0);
    layout->setSpacing(2);
    // Panels 0, 2 and 4 hold fixed captions, and panels 1, 3 and 5 the values that belong to them.
    // Only six widths follow, because panel 6 stretches over the remaining space.
    const QString texts[7] = {QStringLiteral("总数："),
                              {},
                              QStringLiteral("进程："),
                              {},
                              QStringLiteral("数量："),
                              {},
                              QStringLiteral("客服邮箱：service@quembry.example")};
    const int widths[6] = {39, 50, 39, 50, 39, 50};
    for (int i = 0; i < kStatusPanelCount; ++i) {
        auto* panel = new QLabel(texts[i], bar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setTextInteractionFlags(Qt::TextSelectableByKeyboard);
        // Must come after the interaction flags: making a label selectable by keyboard also gives
        // it a focus policy, which this line takes away again.
        panel->setFocusPolicy(Qt::NoFocus);
        if (i < 6)
            panel->setFixedWidth(widths[i]);
        else
            panel->setMinimumWidth(50);
        layout->addWidget(panel, i == 6 ? 1 : 0);
        StatusPanels[static_cast<size_t>(i)] = panel;
        // The text is set a second time to give the panel its accessible name from the start.
        // setPanelText finds the label through StatusPanels, so the pointer has to be stored
        // first.
        setPanelText(static_cast<StatusPanel>(i), texts[i]);
    }
    // The local variable layout hides the member function, hence this->. The cast holds because
    // the constructor installed a QVBoxLayout before calling this method.
    static_cast<QVBoxLayout*>(this->layout())->addWidget(bar);
}

void TForm1::FormCreate()
{
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipBase, QColor(0, 255, 0)); // clLime
    tips.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(tips);
    try {
        ReadSettingsFile(appDir_, *this);
    } catch (const std::exception& e) {
        boxes::showError(nullptr, QString::fromUtf8(e.what()));
    }
    for (const ProfileProblem& problem : profiles_->problems())
        boxes::showError(nullptr, fromUtf8(problem.message));
    const OptionsRead read = readOptionsFile(appDir_);
    options_ = read.options;
    for (const OptionsProblem& problem : read.problems)
        boxes::showError(nullptr, fromUtf8(problem.message));
    offerUnsavedRows();
}

void TForm1::offerUnsavedRows()
{
    const std::vector<ResultRow> rows = RunJournal::read(journal_->file());
    if (rows.empty())
        return;
    const QString question = QStringLiteral("上次搜索的 %1 条结果没有保存，是否恢复？").arg(rows.size());
    switch (boxes::confirm(this, question)) {
    case boxes::Confirm::Yes:
        // As if that run had just ended; the journal stays until the rows are saved.
        for (const ResultRow& row : rows)
            model_->addRow(row);
        setPanelText(StatusPanel::LinkCount, QString::number(rows.size()));
        setPanelText(StatusPanel::Message, QStringLiteral("搜索已经结束！"));
        break;
    case boxes::Confirm::No:
        journal_->discard();
        break;
    case boxes::Confirm::Closed:
        break; // asked again at the next start
    }
}

QString TForm1::statusText(StatusPanel panel) const { return StatusPanels[static_cast<size_t>(panel)]->text(); }

void TForm1::setPanelText(StatusPanel panel, const QString& text)
{
    // A value panel is read out with the caption in front of it ("数量：15"), even while empty.
    static const QString captions[kStatusPanelCount] = {{}, QStringLiteral("总数："), {}, QStringLiteral("进程："),
                                                        {}, QStringLiteral("数量："), {}};
    QLabel* label = StatusPanels[static_cast<size_t>(panel)];
    label->setText(text);
    label->setAccessibleName(captions[static_cast<size_t>(panel)] + text);
}

void TForm1::setStatusText(StatusPanel panel, const std::string& text) { setPanelText(panel, fromUtf8(text)); }
void TForm1::setSearchEnabled(bool enabled) { SpeedButton2->setEnabled(enabled); }
void TForm1::setStopEnabled(bool enabled) { SpeedButton3->setEnabled(enabled); }
void TForm1::setImportEnabled(bool enabled) { SpeedButton4->setEnabled(enabled); }

// Parses the text in the field itself, without prefix or suffix. "30" gives 30, while empty text,
// letters or a number too large for an int give 1. No range is applied here.
int TForm1::intervalValue()
{
    bool ok = false;
    const int value = SpinEdit1->cleanText().trimmed().toInt(&ok);
    return ok ? value : 1;
}

void TForm1::showInformation(const std::string& text) { boxes::showInformation(this, fromUtf8(text)); }
void TForm1::showMessage(const std::string& text) { boxes::showMessage(this, fromUtf8(text)); }
void TForm1::showError(const std::string& text) { reportError(text); }

// A missing answer is returned as nullopt, so the caller can tell it from an empty text.
std::optional<std::string> TForm1::inputQuery(const std::string& caption, const std::string& prompt,
                                              const std::string& value)
{
    const auto answer = boxes::inputQuery(this, fromUtf8(caption), fromUtf8(prompt), fromUtf8(value));
    if (!answer)
        return std::nullopt;
    return answer->toStdString();
}

// The base class must be named: an unqualified call would reach this method again and recurse
// without end.
void TForm1::repaint() { QWidget::repaint(); }

// Blocks without running the event loop, so no click, timer or page event is handled until the
// time is up. Only posted update requests are let through.
void TForm1::pause(int milliseconds)
{
    // The thread waits, but what is already on screen is painted, the new status text included.
    QWidget::repaint();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        // Sleeps in slices of at most 20 ms so that updates keep being painted. The added 1 rounds
        // up the last slice: with 5 ms left it sleeps 6, and the loop ends rather than waking just
        // short of the limit.
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(20, milliseconds - clock.elapsed() + 1)));
    }
}

void TForm1::clearResults() { model_->clear(); }

void TForm1::addResult(const ResultRow& row)
{
    journal_->add(row);
    model_->addRow(row);
    ListView1->scrollTo(model_->index(model_->rowCount() - 1, 0));
}

void TForm1::pageDone(const RunProgress&)
{
    journal_->flush();
    showTimeLeft();
}

void TForm1::showTimeLeft()
{
    // The estimate goes where the eye already is during a run, the status bar's tool tip; the
    // designed texts stay as they are.
    const QString text =
        session_->run().running() ? QString::fromStdString(remainingText(session_->run().timeLeft())) : QString();
    StatusBar1->setToolTip(text);
    for (QLabel* panel : StatusPanels)
        panel->setToolTip(text);
    // The description carries the estimate to screen readers, which may not read a tool tip.
    // Outside a run the text is empty, which clears the last estimate everywhere.
    StatusBar1->setAccessibleDescription(text);
}

// The journal is started at the beginning of a run and only flushed at its end, so the rows can
// still be restored until they are saved.
void TForm1::runStateChanged(bool running)
{
    if (running) {
        journal_->start();
        timeLeftTicker_->start();
    } else {
        journal_->flush();
        timeLeftTicker_->stop();
    }
    showTimeLeft();
    // Emptying the HTTP cache while a page loads can stall that load for good.
    SpeedButton11->setEnabled(!running);
    // SearchClick applies a profile only between runs, so a choice made during one would show an
    // engine that is not in use.
    EngineBox->setEnabled(!running);
}

// Gathers the state of the controls into one record. The keyword index comes from the caller,
// because it lives in the run and no control holds it.
void TForm1::WriteSettingsFile(int32_t keywordIndex)
{
    SettingsValues values;
    // The path is stored as ANSI bytes, and setKeywordFilePath makes the reverse conversion when
    // the settings are read.
    values.keywordFilePath = toAnsi(Edit5->text().toStdU16String());
    values.keywordIndex = keywordIndex;
    values.dedupe = CheckBox1->isChecked();
    values.interval = intervalValue();
    values.engine = chosenEngine();
    values.onePerSite = OnePerSiteBox->isChecked();
    // The namespace is spelled out because this method has the same name and would hide the free
    // function.
    quembry::WriteSettingsFile(appDir_, values);
}

void TForm1::setKeywordFilePath(const std::string& ansiPath)
{
    Edit5->setText(QString::fromStdU16String(fromAnsi(ansiPath)));
}
void TForm1::setKeywordIndex(int32_t index) { run().setKeywordIndex(index); }
void TForm1::setDedupe(bool checked) { CheckBox1->setChecked(checked); }
void TForm1::setInterval(int32_t seconds) { SpinEdit1->setClampedValue(seconds); }

// The import continues on this thread after the call, so without an immediate repaint the new path
// would not appear until the import had finished.
void TForm1::showPath(const std::filesystem::path& path)
{
    Edit5->setText(qStringFromPath(path));
    QWidget::repaint();
}

void TForm1::showLineCount(int count) { setPanelText(StatusPanel::KeywordCount, QString::number(count)); }
void TForm1::setKeywords(std::vector<std::string> lines) { run().setKeywords(std::move(lines)); }

void TForm1::SpeedButton4Click()
{
    auto options = filedialogs::textFileDialog(filedialogs::Mode::Open, QStringLiteral("OpenDialog1"),
                                               QStringLiteral("导入关键字列表文件"));
    options.directory = qStringFromPath(appDir_);
    options.fileName = lastImportName_;
    const QStringList chosen = filedialogs::run(this, options);
    if (chosen.isEmpty())
        return;
    // Stored before the import, so the dialog offers this name again even if reading the file
    // fails.
    lastImportName_ = chosen.front();
    importKeywordFile(pathFromQString(chosen.front()), *this);
}

void TForm1::N5Click()
{
    if (model_->rowCount() == 0) {
        boxes::showMessage(this, QStringLiteral("结果列表中没有网址，没有保存任何文件。"));
        return;
    }
    const QString csvType = QStringLiteral("CSV 文件 (*.csv)");
    QString chosenType;
    auto options = filedialogs::textFileDialog(
        filedialogs::Mode::Save, QStringLiteral("SaveDialog1"), QStringLiteral("搜索结果保存为"),
        QStringLiteral("Text files(*.txt)|*.txt|") + csvType + QStringLiteral("|*.csv|All files(*.*)|*.*"));
    options.selectedFilter = &chosenType;
    const QStringList chosen = filedialogs::run(this, options);
    if (chosen.isEmpty())
        return;
    const auto path = pathFromQString(chosen.front());
    // The chosen type decides the format; with "All files" a ".csv" name does.
    const bool csv = chosenType == csvType || (!chosenType.startsWith(QStringLiteral("Text")) &&
                                               chosen.front().endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive));
    // Addresses as the options' form writes them; 去重 and 每个网站一条 compare that form.
    const AddressForm form = addressForm(options_.filter.address);
    std::vector<std::string> targets;
    targets.reserve(static_cast<size_t>(model_->rowCount()));
    for (int row = 0; row < model_->rowCount(); ++row)
        targets.push_back(addressInForm(model_->target(row), form));
    const std::vector<size_t> kept = rowsToSave(targets, CheckBox1->isChecked(), OnePerSiteBox->isChecked());
    if (csv) {
        std::vector<ResultRow> rows;
        rows.reserve(kept.size());
        for (const size_t i : kept) {
            rows.push_back(model_->row(static_cast<int>(i)));
            rows.back().target = targets[i];
        }
        saveResultsCsv(path, rows);
    } else {
        std::vector<std::string> lines;
        lines.reserve(kept.size());
        for (const size_t i : kept)
            lines.push_back(targets[i]);
        saveResults(path, lines, false);
    }
    journal_->discard();
}

void TForm1::SpeedButton1Click()
{
    const QString filter = QStringLiteral("文本文件(*.txt)|*.txt|所有文件(*.*)|*.*");
    const QStringList inputs =
        filedialogs::run(this, filedialogs::textFileDialog(filedialogs::Mode::OpenMany, QStringLiteral("OpenDialog8"),
                                                           QStringLiteral("选择待合并的数据文件"), filter));
    if (inputs.isEmpty())
        return;
    const QStringList outputs =
        filedialogs::run(this, filedialogs::textFileDialog(filedialogs::Mode::Save, QStringLiteral("SaveDialog8"),
                                                           QStringLiteral("合并后的数据文件保存为"), filter));
    if (outputs.isEmpty())
        return;
    std::vector<std::filesystem::path> paths;
    for (const QString& input : inputs)
        paths.push_back(pathFromQString(input));
    const auto output = pathFromQString(outputs.front());
    // Writing over one of the inputs would lose its lines: refuse before touching any file.
    if (outputIsAmongInputs(paths, output)) {
        boxes::showMessage(this, QStringLiteral("合并后的数据文件不能是待合并的数据文件之一，请另选一个文件名。"));
        return;
    }
    // On a worker thread: the window goes on painting, and a run goes on, meanwhile.
    const QString before = statusText(StatusPanel::Message);
    if (!mergeInTheBackground(this, paths, output, *this))
        setPanelText(StatusPanel::Message, before); // 取消 leaves everything as it was
}

// Qt keeps override cursors on a stack, so each call with true needs exactly one with false, or
// the busy cursor stays.
void TForm1::setBusy(bool busy)
{
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Painted at once, because a merge runs on this thread and keeps the event loop from doing it.
void TForm1::setStatus(const std::string& text)
{
    setStatusText(StatusPanel::Message, text);
    QWidget::repaint();
}

// close() sends a close event, so this button asks the same question as the title bar's close
// button.
void TForm1::SpeedButton10Click() { close(); }

void TForm1::N15Click()
{
    if (Form2)
        Form2->exec();
}

void TForm1::N20Click()
{
    if (Form3)
        Form3->exec();
}

void TForm1::CleanerClick()
{
    if (delform)
        delform->exec();
}

void TForm1::SettingsClick()
{
    // open(), not exec(): no nested event loop, so a run's ticks go on as they are.
    auto* dialog = new OptionsDialog(
        options_, [this](const quembry::Options& options) { setOptions(options); }, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setTestUrl(engineTestUrl(*profiles_->find(chosenEngine()), searchHost_));
    dialog->open();
}

// tray_ is tested because change events can arrive while the constructor is still running. When
// the tray takes the window, the base handler is skipped.
void TForm1::changeEvent(QEvent* event)
{
    // Minimising hides the program into the tray, where there is one.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_ && tray_->handleMinimize())
        return;
    QWidget::changeEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (boxes::confirm(this, QStringLiteral("确认退出Quembry吗?")) == boxes::Confirm::No) {
        event->ignore();
        return;
    }
    event->accept();
    // Accepting the event only hides the window. main has switched off quitting with the last
    // window, so the event loop has to be ended here.
    QCoreApplication::quit();
}

} // namespace quembry
