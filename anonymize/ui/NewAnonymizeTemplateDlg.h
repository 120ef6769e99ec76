#pragma once
// "New template": asks for a name and adds an empty template of that name
// to the template store; answers IDOK only once the store holds it.
#include "foundation/ui/QVDialog.h"

class CNewAnonymizeTemplate : public CQVDialog
{
    Q_OBJECT
public:
    explicit CNewAnonymizeTemplate(QWidget* parent = nullptr);

    QString m_name;

protected:
    void OnOK() override;
};
