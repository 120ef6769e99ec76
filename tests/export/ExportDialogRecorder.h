#pragma once
// Records the modal windows an interactive export shows, in order: the
// progress dialog as "progress: <title>", the error box as "<title>: <text>"
// (and closes it, as a user would).
#include "foundation/ui/QVInformationDlg.h"
#include "foundation/ui/QVProgressDlg.h"
#include "platform/ui/DialogBuilder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class ExportDialogRecorder
{
public:
    ExportDialogRecorder()
    {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog == m_last)
                return;
            m_last = dialog;
            if (auto* title = DialogBuilder::Find<QLabel>(dialog, IDC_PROGRESS_TITLE)) {
                seen << QStringLiteral("progress: ") + title->text();
            } else if (auto* text = DialogBuilder::Find<QLabel>(dialog, IDC_MSG_TEXT)) {
                seen << DialogBuilder::Find<QLabel>(dialog, IDC_MSG_TITLE)->text() + QStringLiteral(": ") +
                            text->text();
                DialogBuilder::Find<QAbstractButton>(dialog, IDOK)->click();
            }
        });
        m_poll.start();
    }

    QStringList seen;

private:
    QTimer m_poll;
    QPointer<QDialog> m_last;
};
