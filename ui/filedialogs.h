#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>

class QWidget;

// The open and save dialogs of the commands, with a seam that lets tests answer them.
namespace quembry::filedialogs {

enum class Mode { Open, OpenMany, Save };

struct Options {
    Mode mode = Mode::Open;
    QString objectName; // "OpenDialog1", "SaveDialog8", ...
    QString title;
    QString filter;        // "Text files(*.txt)|*.txt|All files(*.*)|*.*"
    QString defaultSuffix; // "txt"
    QString directory;     // initial directory; empty keeps the last one
    QString fileName;      // proposed name
    bool mustExist = false;
    bool confirmOverwrite = false;
    // Where the chosen file type goes ("CSV 文件 (*.csv)"), when the caller wants to know it.
    QString* selectedFilter = nullptr;
};

// "Text files(*.txt)|*.txt|All files(*.*)|*.*", the filter of most of the program's dialogs.
QString textFilesFilter();
// A text-file dialog: "txt" as the default suffix; a save dialog asks before replacing a file,
// an open-many dialog wants existing files.
Options textFileDialog(Mode mode, const QString& objectName, const QString& title,
                       const QString& filter = textFilesFilter());

// Returns the chosen files (full paths), or nothing when the user cancels.
using Answerer = std::function<QStringList(const Options&)>;
void setAnswerer(Answerer answerer);

QStringList run(QWidget* parent, const Options& options);

// "Text files(*.txt)|*.txt|All files(*.*)|*.*" -> {"Text files(*.txt)", "All files(*.*)"}
QStringList nameFilters(const QString& filter);

} // namespace quembry::filedialogs

namespace quembry {

// A dialog's path as the file system's own, and back.
std::filesystem::path pathFromQString(const QString& text);
QString qStringFromPath(const std::filesystem::path& path);

} // namespace quembry
