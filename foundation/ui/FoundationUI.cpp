/*
 * Connects the layers that ask for prompts through IUserPrompts to real dialogs, and teaches the
 * command router to build toolbar items from templates. InstallFoundationUI does both: it hands
 * one adapter object to SetUserPrompts, then registers a factory per item kind. A factory receives
 * the template entry, an image index, the toolbar and the router, and answers a new action whose
 * parent is the toolbar, so the bar deletes it.
 */
#include "foundation/ui/FoundationUI.h"

#include "foundation/UserPrompts.h"
#include "foundation/ui/ImageMenuItem.h"
#include "foundation/ui/LayoutMenuItem.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/PasswordDlg.h"
#include "foundation/ui/PopupMenuButton.h"
#include "foundation/ui/QVToolbarComboBoxMenuButton.h"
#include "foundation/ui/QVToolbarEditBoxButton.h"
#include "foundation/ui/ToolbarLabelItem.h"
#include "foundation/ui/ToolbarSliderItem.h"
#include "platform/Resources.h"
#include "platform/ui/CommandRouter.h"

#include <QGuiApplication>
#include <QToolBar>
#include <QWidget>

namespace {

// Owners arrive as plain QObject pointers, which spares the callers any widget type. They are cast
// back here, and an owner that is null or no widget becomes a null parent.
class CDialogPrompts final : public IUserPrompts
{
public:
    QObject* ActiveWindow() const override { return ActiveFrameWindow(); }

    // The leading :: is needed: inside the class the bare name would find this method instead of
    // the free function. The empty key means the box offers no lasting dismissal, so the message
    // is shown on every call.
    void ShowInformation(const QString& title, const QString& message, const QString& buttonText,
                         QObject* owner) override
    {
        ::ShowInformation(title, message, buttonText, QString(), qobject_cast<QWidget*>(owner));
    }

    std::optional<QString> AskPassword(QObject* owner) override
    {
        CPasswordDlg dialog(qobject_cast<QWidget*>(owner));
        // An accepted but empty password still answers a value; only a dialog closed without IDOK
        // answers nullopt. Callers can thus tell "no password typed" from "gave up".
        if (dialog.DoModal() == IDOK)
            return dialog.password;
        return std::nullopt;
    }

    void SetBusyCursor(bool busy) override
    {
        // Qt keeps override cursors on a stack, so each call with true needs its own call with
        // false. Two calls with true and one with false leave the wait cursor showing.
        if (busy)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        else
            QGuiApplication::restoreOverrideCursor();
    }
};

} // namespace

void InstallFoundationUI()
{
    // Static, so that the address passed on stays valid after this function returns.
    static CDialogPrompts prompts;
    SetUserPrompts(&prompts);
    RegisterToolBarItemKinds();
}

void RegisterToolBarItemKinds()
{
    using Item = ToolBarItemTemplate;
    // The factories capture this helper by value, because they run after this function and its
    // locals are gone.
    const auto has = [](const Item& item, const char* word) { return item.style.contains(QLatin1String(word)); };
    CCommandRouter::RegisterToolBarItemKind(
        QStringLiteral("combo"), [has](const Item& item, int imageIndex, QToolBar* bar, CCommandRouter&) -> QAction* {
            return new CQVToolbarComboBoxButton(item.id, imageIndex, has(item, "editable"), item.width, bar);
        });
    CCommandRouter::RegisterToolBarItemKind(
        QStringLiteral("combomenu"),
        [has](const Item& item, int imageIndex, QToolBar* bar, CCommandRouter&) -> QAction* {
            return new CQVToolbarComboBoxMenuButton(item.id, imageIndex, has(item, "editable"), item.width, item.menu,
                                                    bar);
        });
    CCommandRouter::RegisterToolBarItemKind(
        QStringLiteral("edit"), [](const Item& item, int imageIndex, QToolBar* bar, CCommandRouter&) -> QAction* {
            return new CQVToolbarEditBoxButton(item.id, imageIndex, item.width, bar);
        });
    CCommandRouter::RegisterToolBarItemKind(QStringLiteral("label"),
                                            [](const Item& item, int, QToolBar* bar, CCommandRouter&) -> QAction* {
                                                return new CToolbarLabelItem(item.id, item.text, bar);
                                            });
    CCommandRouter::RegisterToolBarItemKind(
        QStringLiteral("slider"), [](const Item& item, int, QToolBar* bar, CCommandRouter&) -> QAction* {
            auto* slider = new CToolbarSliderItem(item.id, bar); // upright in a vertical bar
            // A width of 0 or less in the template keeps the slider's own default.
            if (item.width > 0)
                slider->SetWidth(item.width);
            return slider;
        });
    CCommandRouter::RegisterToolBarItemKind(
        QStringLiteral("popup"), [](const Item& item, int, QToolBar* bar, CCommandRouter& router) -> QAction* {
            auto* popup = new CPopupMenuButton(bar);
            // The router builds the menu the template names, with the bar as its parent, so the
            // menu lives as long as the bar and not just as long as this button.
            popup->SetMenu(router.BuildMenu(item.menu, bar));
            if (!item.text.isEmpty())
                popup->Button()->setText(item.text);
            return popup;
        });
    CCommandRouter::RegisterToolBarItemKind(QStringLiteral("image"),
                                            [](const Item& item, int, QToolBar* bar, CCommandRouter&) -> QAction* {
                                                return new CImageMenuItem(item.id, item.text, item.image, bar);
                                            });
    CCommandRouter::RegisterToolBarItemKind(QStringLiteral("layout"),
                                            [](const Item& item, int, QToolBar* bar, CCommandRouter&) -> QAction* {
                                                return new CLayoutMenuItem(item.id, item.text, bar);
                                            });
}
