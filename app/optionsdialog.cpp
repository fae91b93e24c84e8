#include "app/optionsdialog.h"

#include "app/proxyprobe.h"
#include "core/errors.h"
#include "files/exclusions.h"
#include "ui/boxes.h"
#include "ui/filedialogs.h"
#include "ui/glyphs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quembry {
namespace {

QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string utf8(const QString& s) { return s.toStdString(); }

const QColor kProblemColour(200, 0, 0);
const QColor kHintColour(96, 96, 96);

// A hint or a field's problem: grey or red text under the field.
QLabel* noteLabel(QWidget* parent, const char* name, const QColor& colour)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QFormLayout* formIn(QWidget* group)
{
    auto* form = new QFormLayout(group);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(5);
    return form;
}

QLabel* fieldLabel(QWidget* parent, const QString& text, QWidget* buddy)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(buddy->objectName() + QStringLiteral("Label"));
    label->setBuddy(buddy);
    return label;
}

// A path field and its 浏览… button side by side, as one field of a form.
QWidget* pathRow(QWidget* parent, QLineEdit* edit, QPushButton* browse)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    edit->setParent(row);
    browse->setParent(row);
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    return row;
}

// At most this many of a file's problems are listed; the rest are counted.
constexpr size_t kProblemsShown = 5;

template <class Problem> std::string problemsText(const std::vector<Problem>& problems)
{
    std::string text;
    for (size_t i = 0; i < problems.size() && i < kProblemsShown; ++i)
        text += (i ? "\n" : "") + problems[i].message;
    if (problems.size() > kProblemsShown)
        text += "\n另有 " + std::to_string(problems.size() - kProblemsShown) + " 行无法使用";
    return text;
}

} // namespace

QUrl engineTestUrl(const PageProfile& profile, const std::optional<std::string>& searchHost)
{
    QueryUrls urls(searchHost.value_or(profile.host), profile.query);
    urls.BuildQueryPrefix("test");
    urls.BuildRequestUrl(true);
    return QUrl(fromUtf8(urls.RequestUrl));
}

OptionsDialog::OptionsDialog(const Options& options, Saver saver, QWidget* parent)
    : QDialog(parent), original_(options), saver_(std::move(saver))
{
    setObjectName(QStringLiteral("OptionsDialog"));
    setWindowTitle(QStringLiteral("设置"));
    setWindowIcon(programIcon());
    setAccessibleName(QStringLiteral("设置"));
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    setWindowModality(Qt::WindowModal);
    const ProfileSet builtIn;
    testUrl_ = engineTestUrl(*builtIn.find(ProfileSet::kDefault), std::nullopt);

    auto* layout = new QGridLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(8);
    auto group = [this](const char* name, const QString& title) {
        auto* box = new QGroupBox(title, this);
        box->setObjectName(QString::fromLatin1(name));
        box->setAccessibleName(title);
        return box;
    };
    QGroupBox* runGroup = group("RunGroup", QStringLiteral("验证页与载入失败"));
    QGroupBox* proxyGroup = group("ProxyGroup", QStringLiteral("代理"));
    QGroupBox* filterGroup = group("FilterGroup", QStringLiteral("结果"));
    QGroupBox* relatedGroup = group("RelatedGroup", QStringLiteral("相关搜索"));
    buildRunGroup(runGroup);
    buildProxyGroup(proxyGroup);
    buildFilterGroup(filterGroup);
    buildRelatedGroup(relatedGroup);
    // The run's waits on the left, the files on the right, the proxies across the foot, where
    // their test list has the room for its three columns.
    auto* files = new QVBoxLayout;
    files->setSpacing(8);
    files->addWidget(filterGroup);
    files->addWidget(relatedGroup);
    files->addStretch(1);
    layout->addWidget(runGroup, 0, 0);
    layout->addLayout(files, 0, 1);
    layout->addWidget(proxyGroup, 1, 0, 1, 2);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(1, 1);

    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("DialogButtons"));
    OkButton = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setAccessibleName(QStringLiteral("确定"));
    OkButton->setDefault(true);
    CancelButton = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setAccessibleName(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);
    layout->addWidget(buttons, 2, 0, 1, 2);

    showOptions(options);
}

OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::buildRunGroup(QWidget* group)
{
    QFormLayout* form = formIn(group);
    OnBlockWaitBox = new QCheckBox(QStringLiteral("遇到验证页时等待"), group);
    OnBlockWaitBox->setObjectName(QStringLiteral("OnBlockWaitBox"));
    OnBlockWaitBox->setAccessibleName(OnBlockWaitBox->text());
    OnBlockWaitBox->setToolTip(QStringLiteral("不勾选时遇到验证页就结束搜索"));
    form->addRow(OnBlockWaitBox);

    const QString durationTip = QStringLiteral("秒数，或带单位：90、30s、5m、1h");
    auto durationEdit = [&](const char* name, const QString& spoken) {
        auto* edit = new QLineEdit(group);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(spoken);
        edit->setToolTip(durationTip);
        edit->setMaxLength(12);
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 12);
        return edit;
    };
    BlockWaitEdit = durationEdit("BlockWaitEdit", QStringLiteral("自动重试前等待"));
    form->addRow(fieldLabel(group, QStringLiteral("自动重试前等待："), BlockWaitEdit), BlockWaitEdit);
    auto* blockHint = noteLabel(group, "BlockWaitHint", kHintColour);
    blockHint->setText(QStringLiteral("0 表示只等待在网页窗格中完成验证"));
    form->addRow(QString(), blockHint);
    BlockWaitProblem = problemLabel(group, "BlockWaitProblem", false);
    form->addRow(QString(), BlockWaitProblem);

    RetriesSpin = new QSpinBox(group);
    RetriesSpin->setObjectName(QStringLiteral("RetriesSpin"));
    RetriesSpin->setAccessibleName(QStringLiteral("重试次数"));
    RetriesSpin->setRange(0, 100);
    RetriesSpin->setFixedWidth(BlockWaitEdit->width());
    form->addRow(fieldLabel(group, QStringLiteral("重试次数："), RetriesSpin), RetriesSpin);

    ErrorWaitEdit = durationEdit("ErrorWaitEdit", QStringLiteral("载入失败后等待"));
    form->addRow(fieldLabel(group, QStringLiteral("载入失败后等待："), ErrorWaitEdit), ErrorWaitEdit);
    auto* errorHint = noteLabel(group, "ErrorWaitHint", kHintColour);
    errorHint->setText(QStringLiteral("0 表示载入失败时结束搜索"));
    form->addRow(QString(), errorHint);
    ErrorWaitProblem = problemLabel(group, "ErrorWaitProblem", false);
    form->addRow(QString(), ErrorWaitProblem);

    JitterSpin = new QSpinBox(group);
    JitterSpin->setObjectName(QStringLiteral("JitterSpin"));
    JitterSpin->setAccessibleName(QStringLiteral("间隔随机浮动"));
    JitterSpin->setToolTip(QStringLiteral("每次等待的时间随机增减的百分比"));
    JitterSpin->setRange(0, 100);
    JitterSpin->setSuffix(QStringLiteral("%"));
    JitterSpin->setFixedWidth(BlockWaitEdit->width());
    form->addRow(fieldLabel(group, QStringLiteral("间隔随机浮动："), JitterSpin), JitterSpin);

    connect(BlockWaitEdit, &QLineEdit::textChanged, this, [this] { showDuration(BlockWaitEdit, BlockWaitProblem); });
    connect(ErrorWaitEdit, &QLineEdit::textChanged, this, [this] { showDuration(ErrorWaitEdit, ErrorWaitProblem); });
}

void OptionsDialog::buildProxyGroup(QWidget* group)
{
    QFormLayout* form = formIn(group);
    ProxyChoice = new QButtonGroup(group);
    auto radio = [&](const char* name, const QString& text) {
        auto* button = new QRadioButton(text, group);
        button->setObjectName(QString::fromLatin1(name));
        button->setAccessibleName(text);
        ProxyChoice->addButton(button);
        return button;
    };
    NoProxyRadio = radio("NoProxyRadio", QStringLiteral("不使用代理"));
    OneProxyRadio = radio("OneProxyRadio", QStringLiteral("使用一个代理"));
    ProxyListRadio = radio("ProxyListRadio", QStringLiteral("使用代理列表"));
    form->addRow(NoProxyRadio);

    ProxyEdit = new QLineEdit(group);
    ProxyEdit->setObjectName(QStringLiteral("ProxyEdit"));
    ProxyEdit->setAccessibleName(QStringLiteral("代理地址"));
    ProxyEdit->setPlaceholderText(QStringLiteral("http://HOST:PORT"));
    ProxyEdit->setToolTip(QStringLiteral("http://HOST:PORT、http://USER@HOST:PORT 或 socks5://HOST:PORT"));
    ProxyEdit->setMinimumWidth(ProxyEdit->fontMetrics().horizontalAdvance(QStringLiteral("http://USER@HOST:PORT")) +
                               16);
    form->addRow(OneProxyRadio, ProxyEdit);

    ProxyListEdit = pathEdit(group, "ProxyListEdit", QStringLiteral("代理列表文件"));
    ProxyListEdit->setToolTip(QStringLiteral("每行一个代理地址；列表文件里可以写 http://USER:PASSWORD@HOST:PORT"));
    ProxyListBrowse = browseButton(group, "ProxyListBrowse", QStringLiteral("选择代理列表文件"), ProxyListEdit, false);
    form->addRow(ProxyListRadio, pathRow(group, ProxyListEdit, ProxyListBrowse));

    ProxyPasswordEdit = new QLineEdit(group);
    ProxyPasswordEdit->setObjectName(QStringLiteral("ProxyPasswordEdit"));
    ProxyPasswordEdit->setAccessibleName(QStringLiteral("代理密码"));
    ProxyPasswordEdit->setEchoMode(QLineEdit::Password);
    ProxyPasswordEdit->setToolTip(QStringLiteral("带用户名的 HTTP 代理的密码，保存在桌面的密钥环中"));
    form->addRow(fieldLabel(group, QStringLiteral("代理密码："), ProxyPasswordEdit), ProxyPasswordEdit);
    KeyringNote = noteLabel(group, "KeyringNote", kHintColour);
    form->addRow(QString(), KeyringNote);
    ProxyProblem = problemLabel(group, "ProxyProblem", true);
    form->addRow(ProxyProblem);

    ProxyTestButton = new QPushButton(QStringLiteral("测试"), group);
    ProxyTestButton->setObjectName(QStringLiteral("ProxyTestButton"));
    ProxyTestButton->setAccessibleName(QStringLiteral("测试"));
    ProxyTestButton->setToolTip(QStringLiteral("通过每个代理载入一页，看它是否应答"));
    ProxyTestResults = new QTreeWidget(group);
    ProxyTestResults->setObjectName(QStringLiteral("ProxyTestResults"));
    ProxyTestResults->setAccessibleName(QStringLiteral("代理测试结果"));
    ProxyTestResults->setRootIsDecorated(false);
    ProxyTestResults->setUniformRowHeights(true);
    ProxyTestResults->setHeaderLabels({QStringLiteral("代理"), QStringLiteral("结果"), QStringLiteral("用时")});
    const QFontMetrics metrics = ProxyTestResults->fontMetrics();
    ProxyTestResults->setColumnWidth(0, metrics.horizontalAdvance(QStringLiteral("255.255.255.255:65535")) + 8);
    ProxyTestResults->setColumnWidth(
        1, metrics.horizontalAdvance(QStringLiteral("失败：代理不接受这个用户名或密码（HTTP 407）")) + 16);
    // The header and five rows: a list holds as many proxies as a user tries at once.
    ProxyTestResults->setFixedHeight(ProxyTestResults->header()->sizeHint().height() + 5 * (metrics.height() + 5) +
                                     2 * ProxyTestResults->frameWidth());
    ProxyTestResults->header()->setStretchLastSection(true);
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(ProxyTestButton);
    testRow->addStretch(1);
    form->addRow(testRow);
    form->addRow(ProxyTestResults);

    probe_ = new ProxyProbe(this);
    connect(probe_, &ProxyProbe::resultReady, this,
            [this](int index, const ProbeResult& result) { showProbeResult(index, result); });
    connect(probe_, &ProxyProbe::finished, this, [this] { proxyModeChanged(); });
    connect(ProxyTestButton, &QPushButton::clicked, this, [this] { testProxies(); });
    connect(ProxyChoice, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool on) {
        if (!on)
            return;
        proxyModeChanged();
        askKeyring();
    });
    connect(ProxyEdit, &QLineEdit::textChanged, this, [this] {
        ProxyProblem->hide();
        proxyModeChanged();
    });
    connect(ProxyEdit, &QLineEdit::editingFinished, this, [this] { askKeyring(); });
    connect(ProxyListEdit, &QLineEdit::textChanged, this, [this] { ProxyProblem->hide(); });
}

void OptionsDialog::buildFilterGroup(QWidget* group)
{
    QFormLayout* form = formIn(group);
    ExcludeEdit = pathEdit(group, "ExcludeEdit", QStringLiteral("排除文件"));
    ExcludeEdit->setToolTip(QStringLiteral("每行一个网站、IP 地址或 title:词语，列出的不进入结果"));
    ExcludeBrowse = browseButton(group, "ExcludeBrowse", QStringLiteral("选择排除文件"), ExcludeEdit, false);
    form->addRow(fieldLabel(group, QStringLiteral("排除文件："), ExcludeEdit),
                 pathRow(group, ExcludeEdit, ExcludeBrowse));
    ExcludeProblem = problemLabel(group, "ExcludeProblem", true);
    form->addRow(ExcludeProblem);
    connect(ExcludeEdit, &QLineEdit::textChanged, this, [this] { ExcludeProblem->hide(); });

    AddressBox = new QComboBox(group);
    AddressBox->setObjectName(QStringLiteral("AddressBox"));
    AddressBox->setAccessibleName(QStringLiteral("网址形式"));
    AddressBox->addItem(QStringLiteral("完整网址"), static_cast<int>(AddressOption::Full));
    AddressBox->addItem(QStringLiteral("网站根地址"), static_cast<int>(AddressOption::Origin));
    AddressBox->addItem(QStringLiteral("仅主机名"), static_cast<int>(AddressOption::Host));
    AddressBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    form->addRow(fieldLabel(group, QStringLiteral("网址形式："), AddressBox), AddressBox);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
}

void OptionsDialog::buildRelatedGroup(QWidget* group)
{
    QFormLayout* form = formIn(group);
    CollectRelatedBox = new QCheckBox(QStringLiteral("收集相关搜索词"), group);
    CollectRelatedBox->setObjectName(QStringLiteral("CollectRelatedBox"));
    CollectRelatedBox->setAccessibleName(CollectRelatedBox->text());
    CollectRelatedBox->setToolTip(QStringLiteral("把搜索引擎建议的相关搜索词写进一个文件"));
    form->addRow(CollectRelatedBox);
    RelatedFileEdit = pathEdit(group, "RelatedFileEdit", QStringLiteral("相关搜索词文件"));
    RelatedFileBrowse =
        browseButton(group, "RelatedFileBrowse", QStringLiteral("相关搜索词保存到"), RelatedFileEdit, true);
    form->addRow(fieldLabel(group, QStringLiteral("保存到文件："), RelatedFileEdit),
                 pathRow(group, RelatedFileEdit, RelatedFileBrowse));
}

QLineEdit* OptionsDialog::pathEdit(QWidget* parent, const char* name, const QString& spoken)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setAccessibleName(spoken);
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 26);
    return edit;
}

QPushButton* OptionsDialog::browseButton(QWidget* parent, const char* name, const QString& title, QLineEdit* edit,
                                         bool save)
{
    auto* button = new QPushButton(QStringLiteral("浏览…"), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleName(QStringLiteral("浏览"));
    button->setAccessibleDescription(title);
    connect(button, &QPushButton::clicked, this, [this, edit, title, save, name] {
        auto options = filedialogs::textFileDialog(
            save ? filedialogs::Mode::Save : filedialogs::Mode::Open,
            QString::fromLatin1(name).replace(QStringLiteral("Browse"), QStringLiteral("Dialog")), title);
        // The related searches are added to the file: choosing one that is there is no overwrite.
        options.confirmOverwrite = false;
        options.mustExist = !save;
        if (!edit->text().isEmpty()) {
            const QFileInfo current(edit->text());
            options.directory = current.absolutePath();
            options.fileName = current.fileName();
        }
        const QStringList chosen = filedialogs::run(this, options);
        if (!chosen.isEmpty())
            edit->setText(chosen.front());
    });
    return button;
}

QLabel* OptionsDialog::problemLabel(QWidget* parent, const char* name, bool wrap)
{
    QLabel* label = noteLabel(parent, name, kProblemColour);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(wrap);
    label->hide();
    return label;
}

void OptionsDialog::showProblem(QLabel* label, const std::string& text)
{
    // Song glyphs fill their whole 12-pixel line: the lines of a message get a little air.
    QString html;
    for (const QString& line : fromUtf8(text).split(QLatin1Char('\n')))
        html +=
            QStringLiteral("<p style=\"margin:0; line-height:125%\">") + line.toHtmlEscaped() + QStringLiteral("</p>");
    label->setText(html);
    label->setAccessibleName(fromUtf8(text));
    label->show();
}

void OptionsDialog::showOptions(const Options& options)
{
    OnBlockWaitBox->setChecked(options.run.onBlock == OnBlock::Wait);
    BlockWaitEdit->setText(fromUtf8(formatDuration(options.run.blockWait)));
    RetriesSpin->setValue(options.run.retries);
    ErrorWaitEdit->setText(fromUtf8(formatDuration(options.run.errorWait)));
    JitterSpin->setValue(options.run.jitter);

    ProxyEdit->setText(options.proxy.proxy ? fromUtf8(proxyAddressText(*options.proxy.proxy)) : QString());
    ProxyListEdit->setText(fromUtf8(options.proxy.list));
    // A file that names both is read as the list, the more specific choice.
    if (!options.proxy.list.empty())
        ProxyListRadio->setChecked(true);
    else if (options.proxy.proxy)
        OneProxyRadio->setChecked(true);
    else
        NoProxyRadio->setChecked(true);
    proxyModeChanged();
    askKeyring();

    ExcludeEdit->setText(fromUtf8(options.filter.exclude));
    AddressBox->setCurrentIndex(AddressBox->findData(static_cast<int>(options.filter.address)));
    CollectRelatedBox->setChecked(options.related.collect);
    RelatedFileEdit->setText(fromUtf8(options.related.file));
}

void OptionsDialog::showDuration(QLineEdit* edit, QLabel* problem)
{
    const bool good = parseDuration(utf8(edit->text().trimmed())).has_value();
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, good ? QPalette().color(QPalette::Text) : kProblemColour);
    edit->setPalette(palette);
    if (good)
        problem->hide();
    else
        showProblem(problem, "只能写成 90、30s、5m 或 1h\n（无单位为秒，最长 24h）");
}

OptionsDialog::ProxyMode OptionsDialog::proxyMode() const
{
    if (OneProxyRadio->isChecked())
        return ProxyMode::One;
    if (ProxyListRadio->isChecked())
        return ProxyMode::List;
    return ProxyMode::None;
}

void OptionsDialog::proxyModeChanged()
{
    const ProxyMode mode = proxyMode();
    ProxyEdit->setEnabled(mode == ProxyMode::One);
    ProxyListEdit->setEnabled(mode == ProxyMode::List);
    ProxyListBrowse->setEnabled(mode == ProxyMode::List);
    ProxyPasswordEdit->setEnabled(mode == ProxyMode::One && userProxy().has_value());
    ProxyTestButton->setEnabled(mode != ProxyMode::None && !probe_->running());
    if (mode != ProxyMode::One)
        KeyringNote->clear();
    else if (!userProxy())
        KeyringNote->setText(QStringLiteral("只有带用户名的 HTTP 代理需要密码"));
    else
        KeyringNote->setText(keyringNote_);
    KeyringNote->setAccessibleName(KeyringNote->text());
}

std::optional<ProxyAddress> OptionsDialog::userProxy() const
{
    try {
        ProxyAddress proxy = parseProxyAddress(utf8(ProxyEdit->text()));
        if (!proxy.user.empty())
            return proxy;
    } catch (const Error&) {
    }
    return std::nullopt;
}

void OptionsDialog::askKeyring()
{
    const std::optional<ProxyAddress> proxy = proxyMode() == ProxyMode::One ? userProxy() : std::nullopt;
    const std::string key = proxy ? proxySecretKey(*proxy) : std::string();
    if (key == askedKey_)
        return;
    askedKey_ = key;
    passwordSaved_ = false;
    savedPassword_.clear();
    ProxyPasswordEdit->setPlaceholderText(QString());
    if (!proxy)
        return;
    keyringNote_ = QStringLiteral("正在查询桌面的密钥环……");
    KeyringNote->setText(keyringNote_);
    readProxySecret(
        *proxy, this, [this, key](const SecretAnswer& answer) { keyringAnswered(key, answer); }, keyringTimeout_);
}

void OptionsDialog::keyringAnswered(const std::string& key, const SecretAnswer& answer)
{
    if (key != askedKey_)
        return;
    switch (answer.status) {
    case SecretAnswer::Status::Done:
        keyringAvailable_ = true;
        passwordSaved_ = true;
        savedPassword_ = answer.password;
        ProxyPasswordEdit->setPlaceholderText(QStringLiteral("已保存"));
        keyringNote_ = QStringLiteral("密码保存在桌面的密钥环中");
        break;
    case SecretAnswer::Status::NotFound:
        keyringAvailable_ = true;
        keyringNote_ = QStringLiteral("输入的密码将保存在桌面的密钥环中");
        break;
    case SecretAnswer::Status::NoKeyring:
    case SecretAnswer::Status::Refused:
        keyringAvailable_ = false;
        keyringNote_ = QStringLiteral("密码无法保存：") + fromUtf8(answer.message);
        break;
    }
    proxyModeChanged();
}

void OptionsDialog::testProxies()
{
    ProxyProblem->hide();
    std::vector<ProxyAddress> proxies;
    if (proxyMode() == ProxyMode::One) {
        try {
            proxies.push_back(parseProxyAddress(utf8(ProxyEdit->text())));
        } catch (const Error& e) {
            showProblem(ProxyProblem, e.what());
            return;
        }
        ProxyAddress& proxy = proxies.front();
        if (!proxy.user.empty()) {
            proxy.password = ProxyPasswordEdit->text().isEmpty() && passwordSaved_ ? savedPassword_
                                                                                   : utf8(ProxyPasswordEdit->text());
            proxy.hasPassword = true;
        }
    } else if (proxyMode() == ProxyMode::List) {
        try {
            ProxyList list = readProxyList(pathFromQString(ProxyListEdit->text()));
            if (!list.problems.empty())
                showProblem(ProxyProblem, problemsText(list.problems));
            proxies = std::move(list.proxies);
        } catch (const Error& e) {
            showProblem(ProxyProblem, e.what());
            return;
        }
    }
    ProxyTestResults->clear();
    for (const ProxyAddress& proxy : proxies) {
        auto* item = new QTreeWidgetItem(ProxyTestResults);
        // A little air between the rows: Song glyphs fill their whole line.
        item->setSizeHint(0, QSize(0, ProxyTestResults->fontMetrics().height() + 5));
        item->setText(0, fromUtf8(proxyDisplayName(proxy)));
        item->setText(1, QStringLiteral("正在测试……"));
    }
    if (proxies.empty())
        return;
    ProxyTestButton->setEnabled(false);
    probe_->start(proxies, testUrl_);
}

void OptionsDialog::showProbeResult(int index, const ProbeResult& result)
{
    QTreeWidgetItem* item = ProxyTestResults->topLevelItem(index);
    if (!item)
        return;
    item->setText(1, fromUtf8(probeOutcomeText(result)));
    item->setText(2, QStringLiteral("%1 毫秒").arg(result.milliseconds));
    item->setToolTip(1, item->text(1));
}

std::optional<Options> OptionsDialog::readFields()
{
    Options options = original_;
    QWidget* firstBad = nullptr;
    auto bad = [&firstBad](QWidget* field) {
        if (!firstBad)
            firstBad = field;
    };

    options.run.onBlock = OnBlockWaitBox->isChecked() ? OnBlock::Wait : OnBlock::End;
    if (const auto wait = parseDuration(utf8(BlockWaitEdit->text().trimmed())))
        options.run.blockWait = *wait;
    else
        bad(BlockWaitEdit);
    options.run.retries = RetriesSpin->value();
    if (const auto wait = parseDuration(utf8(ErrorWaitEdit->text().trimmed())))
        options.run.errorWait = *wait;
    else
        bad(ErrorWaitEdit);
    options.run.jitter = JitterSpin->value();

    options.proxy = ProxyOptions{};
    switch (proxyMode()) {
    case ProxyMode::None:
        break;
    case ProxyMode::One:
        try {
            options.proxy.proxy = parseProxyAddress(utf8(ProxyEdit->text()));
        } catch (const Error& e) {
            showProblem(ProxyProblem, e.what());
            bad(ProxyEdit);
        }
        break;
    case ProxyMode::List:
        try {
            if (ProxyListEdit->text().trimmed().isEmpty())
                throw Error("请选择代理列表文件");
            const ProxyList list = readProxyList(pathFromQString(ProxyListEdit->text()));
            if (!list.problems.empty())
                throw Error(problemsText(list.problems));
            if (list.proxies.empty())
                throw Error("代理列表里没有代理");
            options.proxy.list = utf8(ProxyListEdit->text());
        } catch (const Error& e) {
            showProblem(ProxyProblem, e.what());
            bad(ProxyListEdit);
        }
        break;
    }

    options.filter.exclude = utf8(ExcludeEdit->text());
    if (!options.filter.exclude.empty()) {
        try {
            const ExclusionsRead read = Exclusions::read(pathFromQString(ExcludeEdit->text()));
            if (!read.problems.empty())
                throw Error(problemsText(read.problems));
        } catch (const Error& e) {
            showProblem(ExcludeProblem, e.what());
            bad(ExcludeEdit);
        }
    }
    options.filter.address = static_cast<AddressOption>(AddressBox->currentData().toInt());
    options.related.collect = CollectRelatedBox->isChecked();
    options.related.file = utf8(RelatedFileEdit->text());

    if (firstBad) {
        firstBad->setFocus();
        return std::nullopt;
    }
    return options;
}

void OptionsDialog::accept()
{
    const std::optional<Options> options = readFields();
    if (!options)
        return;
    try {
        saver_(*options);
    } catch (const std::exception& e) {
        boxes::showError(this, QString::fromUtf8(e.what()));
        return;
    }
    keepPassword(*options);
    QDialog::accept();
}

void OptionsDialog::keepPassword(const Options& options)
{
    const std::optional<ProxyAddress> now =
        options.proxy.proxy && !options.proxy.proxy->user.empty() ? options.proxy.proxy : std::nullopt;
    const std::optional<ProxyAddress> before =
        original_.proxy.proxy && !original_.proxy.proxy->user.empty() ? original_.proxy.proxy : std::nullopt;
    // A password left behind by a proxy no longer used goes too.
    if (before && (!now || proxySecretKey(*before) != proxySecretKey(*now)) && keyringAvailable_)
        removeProxySecretNow(*before, keyringTimeout_);
    const std::string password = utf8(ProxyPasswordEdit->text());
    if (!now || password.empty())
        return;
    setEnabled(false);
    const SecretAnswer answer = storeProxySecretNow(*now, password, keyringTimeout_);
    setEnabled(true);
    if (answer.status != SecretAnswer::Status::Done)
        boxes::showError(this, QStringLiteral("设置已经保存，但代理密码无法保存：") + fromUtf8(answer.message));
}

} // namespace quembry
