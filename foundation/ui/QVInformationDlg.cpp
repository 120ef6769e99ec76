#include "foundation/ui/QVInformationDlg.h"

#include "foundation/ResourceText.h"
#include "foundation/ui/AppIcon.h"
#include "platform/Profile.h"
#include "platform/ui/DialogBuilder.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>

CQVInformationDlg::CQVInformationDlg(QWidget* parent) : CQVDialog(IDD_INFORMATION, parent) {}

void InitMessageBoxControls(CTemplateDialog* dlg, const QString& title, const QString& message)
{
    dlg->setWindowTitle(LoadResString(IDS_APP_TITLE));

    if (auto* t = dlg->Item<QLabel>(IDC_MSG_TITLE)) {
        QFont bold = QApplication::font();
        bold.setWeight(QFont::Bold);
        bold.setPixelSize(15); // a cell height of 18 pixels
        t->setFont(bold);
        t->setText(title);
    }
    if (auto* icon = dlg->Item<QLabel>(IDC_MSG_ICON)) {
        icon->setPixmap(AppIconPixmap(48));
        icon->resize(48, 48); // the picture keeps its own size, as an icon static does
    }
    if (auto* m = dlg->Item<QLabel>(IDC_MSG_TEXT)) {
        m->setText(message);
        m->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A long message (paths, server answers) must stay readable: grow the
        // dialog and move what lies below the message down by the excess.
        const int needed = m->heightForWidth(m->width());
        const int extra = needed - m->height();
        if (extra > 0) {
            // Everything whose top lies below the message's top follows it
            // (the button row slightly overlaps the message's last line).
            for (QWidget* w : dlg->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (w != m && w->y() > m->y())
                    w->move(w->x(), w->y() + extra);
            m->resize(m->width(), needed);
            dlg->SetClientSize(QSize(dlg->width(), dlg->height() + extra));
        }
    }
}

bool CQVInformationDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    InitMessageBoxControls(this, title, message);
    SetDlgItemText(IDOK, buttonText);
    if (auto* box = Item<QCheckBox>(IDC_DO_NOT_SHOW)) {
        if (doNotShowKey.isEmpty()) {
            box->hide();
        } else {
            box->show();
            box->setChecked(GetProfileInt(QString(), doNotShowKey, 0) != 0);
        }
    }
    if (auto* box = Item<QPlainTextEdit>(IDC_MSG_DETAILS); box && !details.isEmpty()) {
        // The box waits hidden in the template; with details it opens below
        // the buttons, 100 dialog units high, and the dialog grows to hold it.
        const int margin = box->x();
        box->setPlainText(details);
        box->setGeometry(box->x(), height(), box->width(), DialogUnits(font()).ToPixelsY(100));
        box->show();
        SetClientSize(QSize(width(), box->y() + box->height() + margin));
    }
    return true;
}

void CQVInformationDlg::OnOK()
{
    if (!doNotShowKey.isEmpty())
        WriteProfileInt(QString(), doNotShowKey, IsDlgButtonChecked(IDC_DO_NOT_SHOW) ? 1 : 0);
    CQVDialog::OnOK();
}
