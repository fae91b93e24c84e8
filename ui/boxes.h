#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QWidget;

// The standard boxes, all modal, with their fixed Chinese texts.
namespace quembry::boxes {

QString appTitle(); // "『Quembry』V2.0 "

enum class Kind { Error, Message, Information, Confirmation, Input };
enum class Confirm { Yes, No, Closed };

struct Request {
    Kind kind;
    QString caption;
    QString text;  // the message, or the input box's prompt
    QString value; // the input box's field
};

// Test seam: when set, boxes are answered by this function instead of being shown. Confirmation
// takes a Confirm as int, the input box a QString or an invalid QVariant for Cancel.
using Answerer = std::function<QVariant(const Request&)>;
void setAnswerer(Answerer answerer);

// Error box: application title, stop icon, "确定"; the message gains a full stop by the box's rule.
void showError(QWidget* parent, const QString& message);
// Plain message box: application title, no icon, "确定".
void showMessage(QWidget* parent, const QString& message);
// Information box: "信息", information icon, "确定".
void showInformation(QWidget* parent, const QString& message);
// Confirmation box: "确认", question icon, "是[&Y]" (default) and "否[&N]"; Escape answers No.
Confirm confirm(QWidget* parent, const QString& message);
// Input box: the caller's caption and prompt, the current value, "确定" and "取消".
std::optional<QString> inputQuery(QWidget* parent, const QString& caption, const QString& prompt, const QString& value);

} // namespace quembry::boxes
