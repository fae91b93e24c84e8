#include "app/mergerunner.h"

#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <exception>
#include <thread>

namespace quembry {
namespace {

// How long a merge may take before its dialog shows: a quick one shows none.
constexpr int kDialogDelayMs = 300;

QString shareText(int percent) { return QStringLiteral("正在合并… %1%").arg(percent); }

// The merge's dialog: the share done and 取消. Closing it or Escape counts as 取消; it stays
// until the merge has stopped, so the window stays blocked until then.
class MergeDialog final : public QDialog {
public:
    MergeDialog(QWidget* window, std::atomic<bool>& cancel) : QDialog(window), cancel_(cancel)
    {
        setObjectName(QStringLiteral("MergeDialog"));
        setWindowTitle(QStringLiteral("合并网址列表"));
        setWindowModality(Qt::WindowModal);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        label_ = new QLabel(shareText(0), this);
        label_->setObjectName(QStringLiteral("MergeShare"));
        bar_ = new QProgressBar(this);
        bar_->setRange(0, 100);
        bar_->setValue(0);
        bar_->setTextVisible(false);
        bar_->setMinimumWidth(260);
        cancelButton_ = new QPushButton(QStringLiteral("取消"), this);
        cancelButton_->setObjectName(QStringLiteral("MergeCancel"));
        connect(cancelButton_, &QPushButton::clicked, this, [this] { reject(); });
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(cancelButton_);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label_);
        layout->addWidget(bar_);
        layout->addLayout(buttons);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    void showShare(int percent)
    {
        label_->setText(shareText(percent));
        bar_->setValue(percent);
    }
    void reject() override
    {
        cancel_ = true;
        cancelButton_->setEnabled(false);
    }
    // The merge has stopped.
    void finish() { QDialog::reject(); }

private:
    std::atomic<bool>& cancel_;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

// Hands the merge's reports to the window's thread, in order; the share done only when its
// whole percent changes.
class ThreadHop final : public MergeProgress {
public:
    ThreadHop(QObject* context, MergeProgress& target, const QPointer<MergeDialog>& dialog)
        : context_(context), target_(target), dialog_(dialog)
    {
    }
    void setBusy(bool busy) override
    {
        post([this, busy] { target_.setBusy(busy); });
    }
    void setStatus(const std::string& utf8) override
    {
        post([this, utf8] { target_.setStatus(utf8); });
    }
    void setProgress(MergeStage stage, uint64_t done, uint64_t total) override
    {
        const int percent = total ? static_cast<int>(done * 100 / total) : 0;
        if (percent == percent_ && stage == stage_)
            return;
        percent_ = percent;
        stage_ = stage;
        post([this, percent] {
            if (dialog_)
                dialog_->showShare(percent);
        });
    }

private:
    template <class F> void post(F&& f)
    {
        QMetaObject::invokeMethod(context_, std::forward<F>(f), Qt::QueuedConnection);
    }

    QObject* context_;
    MergeProgress& target_;
    const QPointer<MergeDialog>& dialog_;
    int percent_ = -1;
    MergeStage stage_ = MergeStage::Sorting;
};

} // namespace

std::optional<int64_t> mergeInTheBackground(QWidget* window, const std::vector<std::filesystem::path>& inputs,
                                            const std::filesystem::path& output, MergeProgress& progress,
                                            MergeOptions options)
{
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    QObject context;
    QPointer<MergeDialog> dialog = new MergeDialog(window, cancel);
    ThreadHop hop(&context, progress, dialog);
    QEventLoop loop;
    bool finished = false;
    int64_t count = 0;
    bool cancelled = false;
    std::exception_ptr failure;

    std::thread worker([&] {
        try {
            count = mergeFiles(inputs, output, hop, options);
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued behind the merge's own reports, so they are all shown when this arrives.
        QMetaObject::invokeMethod(
            &context,
            [&] {
                finished = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    });

    // A quick merge ends before anything shows; the clicks meanwhile wait for its end.
    QTimer::singleShot(kDialogDelayMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        dialog->open();
        loop.exec();
    }
    // The program is quitting (every event loop was told to end): the merge stops too.
    if (!finished)
        cancel = true;
    worker.join();
    if (dialog) {
        dialog->finish();
        delete dialog;
    }
    if (failure)
        std::rethrow_exception(failure);
    if (cancelled)
        return std::nullopt;
    return count;
}

} // namespace quembry
