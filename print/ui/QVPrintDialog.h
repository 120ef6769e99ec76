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
    // Print: the dialog before a print, its button "Print". SetUp: File >
    // Print Setup, titled "Print Setup" with an OK button; it chooses the
    // printer and the options for later prints and prints nothing.
    enum class Mode { Print, SetUp };
    // The controls start from `settings`; OK writes them back.
    CQVPrintDialog(QPrinter* printer, settings::Print* settings, QWidget* parent = nullptr, Mode mode = Mode::Print);

    // The tab with the page options.
    QWidget* OptionsTab() const { return m_options; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void InitControls();
    void ApplyMode();
    // Reads the controls into the settings; true when anything changed.
    void StoreControls();

    settings::Print* m_settings = nullptr;
    Mode m_mode = Mode::Print;
    QString m_setUpTitle;
    QWidget* m_options = nullptr;
};
