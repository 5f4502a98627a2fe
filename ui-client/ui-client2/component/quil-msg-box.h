#pragma once

#include <QString>

class QWidget;

// One-call modal messages with an OK button; they return once the user has
// closed them. With a parent the message is a sheet over the parent's
// window and the title is not shown; without one it is a box of its own,
// titled. The message is rich text: a caller that puts a name from outside
// into it escapes it first (QString::toHtmlEscaped).
void showInfoMsg(const QString& title, const QString& msg, QWidget* parent);
void showWarningMsg(const QString& title, const QString& msg, QWidget* parent);
