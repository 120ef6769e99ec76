#include "dicom/network/ui/NodesOptions.h"

#include "foundation/ResourceText.h"
#include "platform/HookRegistry.h"
#include "platform/Resources.h"
#include "platform/ui/DialogBuilder.h"
#include "resources/ResourceIds.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPixmap>

namespace {

std::function<bool(QWidget*)>& OpenerHook()
{
    static std::function<bool(QWidget*)> opener;
    return opener;
}

const HookDeclaration kDeclared[] = {
    {"SetNodesOptionsOpener", [] { return bool(OpenerHook()); }},
};

} // namespace

bool OpenNodesOptions(QWidget* parent)
{
    return OpenerHook() && OpenerHook()(parent);
}

void SetNodesOptionsOpener(std::function<bool(QWidget*)> opener)
{
    OpenerHook() = std::move(opener);
}

void SetUpNodesSettingsButton(QWidget* dialog)
{
    auto* button = DialogBuilder::Find<QAbstractButton>(dialog, IDC_NODES_SETTINGS);
    if (!button)
        return;
    button->setIcon(QIcon(QPixmap::fromImage(ResourceStore::Image(ImageKind::Icon, IDI_NODES_SETTINGS))));
    button->setIconSize(QSize(16, 16));
    button->setText(QString());
    button->setToolTip(LoadResString(IDS_CHANGE_NODES_OPTIONS));
}
