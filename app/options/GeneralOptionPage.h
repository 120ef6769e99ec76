#pragma once
// Options page "General": start-up behaviour, the default viewer of ".dcm"
// and ".dcm30", the parts of the window title and the update check.
#include "platform/ui/OptionPage.h"

#include <functional>

class CGeneralOptionPage : public COptionPage
{
    Q_OBJECT
public:
    // The desktop's default-viewer functions; without them the two
    // association boxes stay disabled.
    struct Associations {
        std::function<bool(const QString& extension)> isDefault;
        std::function<void(const QString& extension, bool refreshShell)> setDefault;
        std::function<void(const QString& extension)> remove;
        std::function<void()> refreshShell;
    };
    static void SetAssociations(Associations associations);

    CGeneralOptionPage();
    void OnOK() override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;

private:
    void EnableTitleParts();

    bool m_associationsTouched = false;
};
