#pragma once
// The program's message boxes. Every error, notice and question goes
// through these functions. Called off the UI thread they become a request
// the UI thread serves while the caller waits (see UITasks.h); such a
// request refused (the UI thread is joining workers) shows nothing and a
// question answers false.

#include <QString>
#include <QStringView>

class QWidget;

// "Error" box with the string `messageId` and the button "&Close".
void ShowErrorMessageRes(unsigned messageId);
void ShowErrorMessage(QStringView message);
// The same with `details` (one line each) in a scrolled box below the message.
void ShowErrorMessage(QStringView message, QStringView details);

// titleId 0: no title (the box then shows "Information").
void ShowInformationRes(unsigned titleId, unsigned messageId, QStringView buttonText, QStringView doNotShowKey,
                        QWidget* owner = nullptr);

// With a key whose profile value is 1 nothing is shown; the check box
// "Do not show this message again" writes the key when the box closes
// with its button (1 ticked, 0 not), never on Esc.
void ShowInformation(QStringView title, QStringView message, QStringView buttonText, QStringView doNotShowKey,
                     QWidget* owner = nullptr);

// True when closed with the OK-side button; false for Cancel, Esc and the
// close box.
bool ShowConfirmation(QStringView title, QStringView message, QStringView okText, QStringView cancelText,
                      QWidget* owner = nullptr);

// The window that owns a message box when the caller names none: the active
// top-level window, or null.
QWidget* ActiveFrameWindow();
