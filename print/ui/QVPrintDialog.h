#pragma once
// The print set-up dialog: the system's printer, paper and orientation
// choices with the program's own page options (image source, frames, layout,
// as stored or as displayed, header, footer, overlay and annotations) as an
// extra tab whose controls keep their template ids.
#include <QPrintDialog>

namespace settings {
class Print;
}

class CQVPrintDialog : public QPrintDialog
{
    Q_OBJECT
public:
    // The controls start from `settings`; OK writes them back.
    CQVPrintDialog(QPrinter* printer, settings::Print* settings, QWidget* parent = nullptr);

    // The tab with the page options.
    QWidget* OptionsTab() const { return m_options; }

    void accept() override;

private:
    void InitControls();
    // Reads the controls into the settings; true when anything changed.
    void StoreControls();

    settings::Print* m_settings = nullptr;
    QWidget* m_options = nullptr;
};
