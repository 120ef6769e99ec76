#include "foundation/ui/QVToolbarEditBoxButton.h"

#include "platform/ui/CommandRouter.h"

namespace {
QList<QPointer<CQVToolbarEditBoxButton>>& Instances()
{
    static QList<QPointer<CQVToolbarEditBoxButton>> list; // UI thread only
    return list;
}
} // namespace

CQVToolbarEditBoxButton::CQVToolbarEditBoxButton(int id, int image, int width, QObject* parent)
    : QWidgetAction(parent), commandId(id), imageIndex(image)
{
    edit = new QLineEdit;
    edit->setObjectName(QStringLiteral("edit%1").arg(id));
    if (width > 0)
        edit->setFixedWidth(width);
    setDefaultWidget(edit);
    connect(edit, &QLineEdit::textEdited, this, &CQVToolbarEditBoxButton::OnEdited);
    Instances().append(this);
}

CQVToolbarEditBoxButton::~CQVToolbarEditBoxButton()
{
    Instances().removeAll(this);
}

QList<CQVToolbarEditBoxButton*> CQVToolbarEditBoxButton::CopiesIn(int id, const QWidget* window)
{
    QList<CQVToolbarEditBoxButton*> out;
    for (const auto& p : Instances())
        if (p && p->commandId == id && p->edit && p->edit->window() == window)
            out.append(p.data());
    return out;
}

QString CQVToolbarEditBoxButton::GetContents() const
{
    return edit ? edit->text() : QString();
}

void CQVToolbarEditBoxButton::SetContents(const QString& text)
{
    if (edit && edit->text() != text)
        edit->setText(text); // setText does not emit textEdited
}

void CQVToolbarEditBoxButton::SetContentsIn(int id, const QWidget* window, const QString& text)
{
    for (CQVToolbarEditBoxButton* b : CopiesIn(id, window))
        b->SetContents(text);
}

void CQVToolbarEditBoxButton::OnEdited(const QString& text)
{
    for (CQVToolbarEditBoxButton* copy : CopiesIn(commandId, edit->window()))
        if (copy != this)
            copy->SetContents(text);
    CCommandRouter::SendCommand(edit, commandId);
}

CQVToolbarEditBoxButton* CQVToolbarEditBoxButton::Clone(QObject* parent) const
{
    auto* copy = new CQVToolbarEditBoxButton(commandId, imageIndex,
                                             edit->minimumWidth() == edit->maximumWidth() ? edit->width() : 0, parent);
    copy->SetContents(GetContents());
    return copy;
}
