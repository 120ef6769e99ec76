/*
 * Takes the user from a network window to the options page that lists the DICOM nodes, and dresses
 * the button that leads there.
 */
#include "dicom/network/ui/NodesOptions.h"

#include "foundation/ResourceText.h"
#include "platform/Resources.h"
#include "platform/ui/DialogBuilder.h"
#include "platform/ui/OptionPageRegistry.h"
#include "resources/ResourceIds.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPixmap>

bool OpenNodesOptions(QWidget* parent)
{
    // The dialog's result 1 counts as accepted, anything else as not.
    return OpenOptionsDialog(parent, kOptionPageDicomNodes) == 1;
}

void SetUpNodesSettingsButton(QWidget* dialog)
{
    auto* button = DialogBuilder::Find<QAbstractButton>(dialog, IDC_NODES_SETTINGS);
    if (!button)
        return;
    button->setIcon(QIcon(QPixmap::fromImage(ResourceStore::Image(ImageKind::Icon, IDI_NODES_SETTINGS))));
    button->setIconSize(QSize(16, 16));
    // The picture replaces the caption.
    button->setText(QString());
    button->setToolTip(LoadResString(IDS_CHANGE_NODES_OPTIONS));
}
