#pragma once

#include "app/proxysecret.h"
#include "search/pageprofile.h"
#include "settings/options.h"

#include <QDialog>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTreeWidget;

namespace quembry {

class ProxyProbe;
struct ProbeResult;

// The engine's first-page URL for a plain keyword, the page 测试 loads through each proxy.
QUrl engineTestUrl(const PageProfile& profile, const std::optional<std::string>& searchHost);

// The 设置 dialog: quembry-options.ini's groups as fields, a proxy's password in the keyring,
// and a test of the proxies. 确定 checks every field and hands the options to its saver.
class OptionsDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OptionsDialog)

public:
    // Keeps the options (TForm1::setOptions); throws with the message the error box shows.
    using Saver = std::function<void(const Options&)>;

    OptionsDialog(const Options& options, Saver saver, QWidget* parent = nullptr);
    ~OptionsDialog() override;

    // The page 测试 loads through each proxy.
    void setTestUrl(const QUrl& url) { testUrl_ = url; }
    // How long a keyring may take; tests shorten it.
    void setKeyringTimeout(std::chrono::milliseconds timeout) { keyringTimeout_ = timeout; }

    void accept() override;

private:
    enum class ProxyMode { None, One, List };

    void buildRunGroup(QWidget* group);
    void buildProxyGroup(QWidget* group);
    void buildFilterGroup(QWidget* group);
    void buildRelatedGroup(QWidget* group);
    void showOptions(const Options& options);

    QLineEdit* pathEdit(QWidget* parent, const char* name, const QString& spoken);
    QPushButton* browseButton(QWidget* parent, const char* name, const QString& spoken, QLineEdit* edit, bool save);
    QLabel* problemLabel(QWidget* parent, const char* name, bool wrap);
    void showDuration(QLineEdit* edit, QLabel* problem);
    void showProblem(QLabel* label, const std::string& text);

    ProxyMode proxyMode() const;
    void proxyModeChanged();
    // The single proxy's address when it parses and has a user; the password field is for it.
    std::optional<ProxyAddress> userProxy() const;
    void askKeyring();
    void keyringAnswered(const std::string& key, const SecretAnswer& answer);
    void testProxies();
    void showProbeResult(int index, const ProbeResult& result);

    // The options as the fields say them; nullopt when a field cannot be saved (its problem shown).
    std::optional<Options> readFields();
    // Stores a typed password for the saved proxy; drops the one of a proxy no longer used.
    void keepPassword(const Options& options);

    Options original_;
    Saver saver_;
    QUrl testUrl_;
    std::chrono::milliseconds keyringTimeout_ = kKeyringTimeout;
    std::string askedKey_;         // the key the last keyring question was about
    bool keyringAvailable_ = true; // no answer yet counts as there
    bool passwordSaved_ = false;   // the keyring holds one for askedKey_
    std::string savedPassword_;    // that one, for 测试 only
    QString keyringNote_;          // what the keyring said about askedKey_

    QCheckBox* OnBlockWaitBox = nullptr; // 遇到验证页时等待
    QLineEdit* BlockWaitEdit = nullptr;  // 自动重试前等待
    QLabel* BlockWaitProblem = nullptr;
    QSpinBox* RetriesSpin = nullptr;    // 重试次数
    QLineEdit* ErrorWaitEdit = nullptr; // 载入失败后等待
    QLabel* ErrorWaitProblem = nullptr;
    QSpinBox* JitterSpin = nullptr; // 间隔随机浮动

    QButtonGroup* ProxyChoice = nullptr;
    QRadioButton* NoProxyRadio = nullptr;
    QRadioButton* OneProxyRadio = nullptr;
    QRadioButton* ProxyListRadio = nullptr;
    QLineEdit* ProxyEdit = nullptr;
    QLineEdit* ProxyListEdit = nullptr;
    QPushButton* ProxyListBrowse = nullptr;
    QLineEdit* ProxyPasswordEdit = nullptr;
    QLabel* KeyringNote = nullptr;
    QLabel* ProxyProblem = nullptr;
    QPushButton* ProxyTestButton = nullptr;
    QTreeWidget* ProxyTestResults = nullptr;
    ProxyProbe* probe_ = nullptr;

    QLineEdit* ExcludeEdit = nullptr;
    QPushButton* ExcludeBrowse = nullptr;
    QLabel* ExcludeProblem = nullptr;
    QComboBox* AddressBox = nullptr; // 网址形式

    QCheckBox* CollectRelatedBox = nullptr;
    QLineEdit* RelatedFileEdit = nullptr;
    QPushButton* RelatedFileBrowse = nullptr;

    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

} // namespace quembry
