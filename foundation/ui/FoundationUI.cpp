#include "foundation/ui/FoundationUI.h"

#include "foundation/UserPrompts.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/PasswordDlg.h"

#include <QGuiApplication>
#include <QWidget>

namespace {

class CDialogPrompts final : public IUserPrompts
{
public:
    QObject* ActiveWindow() const override { return ActiveFrameWindow(); }

    void ShowInformation(const QString& title, const QString& message, const QString& buttonText,
                         QObject* owner) override
    {
        ::ShowInformation(title, message, buttonText, QString(), qobject_cast<QWidget*>(owner));
    }

    std::optional<QString> AskPassword(QObject* owner) override
    {
        CPasswordDlg dialog(qobject_cast<QWidget*>(owner));
        if (dialog.DoModal() == IDOK)
            return dialog.password;
        return std::nullopt;
    }

    void SetBusyCursor(bool busy) override
    {
        if (busy)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        else
            QGuiApplication::restoreOverrideCursor();
    }
};

} // namespace

void InstallFoundationUI()
{
    static CDialogPrompts prompts;
    SetUserPrompts(&prompts);
}
