/*
 * Shows notices, errors and questions as modal dialogs, whichever thread asks. The public
 * functions check the thread first: on the UI thread they run the OnUI helper directly, elsewhere
 * they pass it to CallOnUIThreadAndWait and block until it is answered. The helpers fill a
 * dialog's fields and then run it, so they alone touch widgets.
 */
#include "foundation/ui/MessageBoxes.h"

#include "foundation/ResourceText.h"
#include "foundation/UITasks.h"
#include "foundation/ui/QVConfirmationDlg.h"
#include "foundation/ui/QVInformationDlg.h"
#include "platform/Profile.h"

#include <QApplication>
#include <QPointer>

// Answers null off the UI thread instead of asking QApplication, whose widgets belong to that
// thread.
QWidget* ActiveFrameWindow()
{
    if (!IsUIThread())
        return nullptr;
    QWidget* active = QApplication::activeWindow();
    return active ? active->window() : nullptr;
}

namespace {

void ShowInformationOnUI(const QString& title, const QString& message, const QString& buttonText, const QString& key,
                         QWidget* owner, const QString& details = QString())
{
    // A key without a stored value reads as 0, so the box is shown; an empty key skips the profile
    // altogether.
    if (!key.isEmpty() && GetProfileInt(QString(), key, 0) == 1)
        return;
    // The fallback is looked up when the box opens, so a worker's request gets the window active
    // at that time, not at the time of the call.
    CQVInformationDlg dlg(owner ? owner : ActiveFrameWindow());
    dlg.title = title.isEmpty() ? LoadResString(IDS_INFORMATION) : title;
    dlg.message = message;
    dlg.buttonText = buttonText;
    dlg.doNotShowKey = key;
    dlg.details = details;
    dlg.DoModal();
}

bool ShowConfirmationOnUI(const QString& title, const QString& message, const QString& okText,
                          const QString& cancelText, QWidget* owner)
{
    CQVConfirmationDlg dlg(owner ? owner : ActiveFrameWindow());
    // Questions without a title fall back to the same "Information" title as notices.
    dlg.title = title.isEmpty() ? LoadResString(IDS_INFORMATION) : title;
    dlg.message = message;
    dlg.okText = okText;
    dlg.cancelText = cancelText;
    return dlg.DoModal() == IDOK;
}

} // namespace

void ShowInformation(QStringView title, QStringView message, QStringView buttonText, QStringView doNotShowKey,
                     QWidget* owner)
{
    if (IsUIThread()) {
        ShowInformationOnUI(title.toString(), message.toString(), buttonText.toString(), doNotShowKey.toString(),
                            owner);
        return;
    }
    // A worker must not touch widgets: the owner is left to the UI thread.
    CallOnUIThreadAndWait<bool>(
        [t = title.toString(), m = message.toString(), b = buttonText.toString(), k = doNotShowKey.toString()] {
            ShowInformationOnUI(t, m, b, k, nullptr);
            // Only gives the request a result to hand back; nobody reads it.
            return true;
        });
}

void ShowInformationRes(unsigned titleId, unsigned messageId, QStringView buttonText, QStringView doNotShowKey,
                        QWidget* owner)
{
    const QString title = titleId != 0 ? LoadResString(titleId) : QString();
    ShowInformation(title, LoadResString(messageId), buttonText, doNotShowKey, owner);
}

void ShowErrorMessage(QStringView message)
{
    // With no key there is no way to silence an error for good.
    ShowInformation(LoadResString(IDS_ERROR), message, u"&Close", QStringView(), nullptr);
}

// Calls the helper itself because ShowInformation has no parameter for the details. The thread
// check is therefore repeated here.
void ShowErrorMessage(QStringView message, QStringView details)
{
    if (IsUIThread()) {
        ShowInformationOnUI(LoadResString(IDS_ERROR), message.toString(), QStringLiteral("&Close"), QString(), nullptr,
                            details.toString());
        return;
    }
    CallOnUIThreadAndWait<bool>([m = message.toString(), d = details.toString()] {
        ShowInformationOnUI(LoadResString(IDS_ERROR), m, QStringLiteral("&Close"), QString(), nullptr, d);
        return true;
    });
}

void ShowErrorMessageRes(unsigned messageId)
{
    ShowErrorMessage(LoadResString(messageId));
}

bool ShowConfirmation(QStringView title, QStringView message, QStringView okText, QStringView cancelText,
                      QWidget* owner)
{
    if (IsUIThread())
        return ShowConfirmationOnUI(title.toString(), message.toString(), okText.toString(), cancelText.toString(),
                                    owner);
    // The caller's owner is dropped, as for notices. A refused request yields an empty optional,
    // which counts as Cancel, so code that acts on true does nothing when the question was never
    // put.
    return CallOnUIThreadAndWait<bool>(
               [t = title.toString(), m = message.toString(), o = okText.toString(), c = cancelText.toString()] {
                   return ShowConfirmationOnUI(t, m, o, c, nullptr);
               })
        .value_or(false);
}
