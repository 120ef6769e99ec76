/*
 * Reads a licence text from disk and puts it into the dialog's text control as the dialog is
 * initialised. The constructor settles the path; OnInitDialog then reads, decodes and shows the
 * file. A missing or unreadable file reports no error: `text` keeps the value it had and is shown
 * as it is.
 */
#include "foundation/ui/QVEULADlg.h"

#include "foundation/ui/CustomEdit.h"
#include "platform/AppFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

CQVEULADlg::CQVEULADlg(QWidget* parent, const QString& licenseFile)
    : CQVDialog(IDD_EULA, parent), m_file(licenseFile.isEmpty() ? DefaultLicenseFile() : licenseFile)
{
    textEdit = Item<CCustomEdit>(IDC_EULA_TEXT);
}

QString CQVEULADlg::DefaultLicenseFile()
{
    return AppFolders::ProgramDataFolder() + QStringLiteral("/licenses/EULA.txt");
}

bool CQVEULADlg::OnInitDialog()
{
    const QFileInfo info(m_file);
    if (info.exists() && !info.isDir()) {
        QFile f(m_file);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            // UTF-8 as the desktop writes it; a file that is not valid UTF-8
            // is read byte by byte.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString decoded = utf8.decode(bytes);
            if (utf8.hasError())
                decoded = QString::fromLatin1(bytes);
            // Only CR LF pairs become LF; a lone CR stays in the text.
            decoded.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            text = decoded;
        }
    }
    CQVDialog::OnInitDialog();
    if (textEdit)
        textEdit->setPlainText(text);
    return true;
}
