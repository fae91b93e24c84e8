/*
 * Describes, runs and answers the file dialogs, and converts file names between Qt and
 * std::filesystem. A caller fills an Options, often through textFileDialog, and run() either
 * passes it to the answerer or sets up a QFileDialog from it. Filters travel as label and pattern
 * pairs joined by bars, which nameFilters cuts down to the labels that Qt wants.
 */
#include "ui/filedialogs.h"

#include <QFile>
#include <QFileDialog>

namespace quembry::filedialogs {
namespace {

Answerer& answerer()
{
    static Answerer instance;
    return instance;
}

} // namespace

void setAnswerer(Answerer a) { answerer() = std::move(a); }

QString textFilesFilter() { return QStringLiteral("Text files(*.txt)|*.txt|All files(*.*)|*.*"); }

Options textFileDialog(Mode mode, const QString& objectName, const QString& title, const QString& filter)
{
    Options options;
    options.mode = mode;
    options.objectName = objectName;
    options.title = title;
    options.filter = filter;
    options.defaultSuffix = QStringLiteral("txt");
    options.confirmOverwrite = mode == Mode::Save;
    // Plain Open stays without this flag, so it also accepts the name of a file that doesn't exist
    // yet.
    options.mustExist = mode == Mode::OpenMany;
    return options;
}

QStringList nameFilters(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Steps over pairs and keeps the label, since Qt reads the pattern from its parentheses. A
    // last label without a pattern is dropped: "A|*.a|B" gives only "A".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i];
    return out;
}

QStringList run(QWidget* parent, const Options& options)
{
    // On this path selectedFilter is left to the answerer; run() doesn't write it.
    if (answerer())
        return answerer()(options);
    QFileDialog dialog(parent, options.title);
    dialog.setObjectName(options.objectName);
    dialog.setNameFilters(nameFilters(options.filter));
    dialog.setDefaultSuffix(options.defaultSuffix);
    dialog.setOption(QFileDialog::ReadOnly, false);
    // Qt's option is the negative one, hence the inversion.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !options.confirmOverwrite);
    dialog.setSizeGripEnabled(true);
    if (!options.directory.isEmpty())
        dialog.setDirectory(options.directory);
    if (!options.fileName.isEmpty())
        dialog.selectFile(options.fileName);
    switch (options.mode) {
    case Mode::Open:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // mustExist is looked at only here; OpenMany asks for existing files whatever the flag
        // says.
        dialog.setFileMode(options.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        break;
    case Mode::OpenMany:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    case Mode::Save:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        break;
    }
    // A name typed without an extension gets the chosen type's, not always the first's.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, &options](const QString& filter) {
        // "CSV 文件 (*.csv)" is cut after "(*." to "csv)" and then to "csv". "All files(*.*)" gives
        // "*", which is no usable extension, so the caller's default suffix returns.
        const qsizetype star = filter.indexOf(QStringLiteral("(*."));
        const QString suffix = star < 0 ? QString() : filter.mid(star + 3).section(QLatin1Char(')'), 0, 0);
        dialog.setDefaultSuffix(suffix.isEmpty() || suffix == QLatin1String("*") ? options.defaultSuffix : suffix);
    });
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // Written only after acceptance; on cancel the caller's string keeps its old value.
    if (options.selectedFilter)
        *options.selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles();
}

} // namespace quembry::filedialogs

namespace quembry {

std::filesystem::path pathFromQString(const QString& text)
{
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    // Here a path holds bytes, so the name goes through Qt's file name encoding; qStringFromPath
    // reverses this with decodeName.
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

QString qStringFromPath(const std::filesystem::path& path)
{
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

} // namespace quembry
