/*
 * Ties three menu commands to positions in the Options dialog, which is reached through the page
 * registry rather than by including the dialog itself.
 */
#include "app/options/OptionCommands.h"

#include "platform/ui/OptionPageRegistry.h"
#include "resources/ResourceIds.h"

#include <QWidget>

COptionCommands::COptionCommands(QWidget* frame) : m_frame(frame)
{
    // The int casts give the three pairs one type, which the braced list needs.
    for (const auto& [command, page] : {std::pair{int(ID_VIEW_OPTIONS), int(kOptionPageGeneral)},
                                        std::pair{int(ID_MEASURE_OPTIONS), int(kOptionPageMeasure)},
                                        // "Add DICOM destination", offered by the send menus without a node.
                                        std::pair{int(ID_ADD_DICOM_DESTINATION), int(kOptionPageDicomNodes)}}) {
        // The page number is captured by copy because the list of pairs is gone when the command
        // runs.
        MapCommand(command, [this, page] { OpenOptionsDialog(m_frame, page); });
        MapUpdate(command, [page](CCommandUI& ui) { ui.Enable(CanOpenOptionsPage(page)); });
    }
}
