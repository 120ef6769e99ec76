// The import under the modal progress dialog, the way the viewer runs it.
#include "ImportTestSupport.h"

#include "foundation/ui/QVProgressDlg.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"

#include <gtest/gtest.h>

namespace {
TEST(ImportWithProgressDialog, ModalDialogEndsTheBatchAndTheImportReturns)
{
    // The dialog drops its pool when it closes; the import must neither wait
    // for that pool nor touch it afterwards.
    const QString folder = NewTestFolder(QStringLiteral("dialog"));
    for (int i = 1; i <= 20; ++i) {
        CtFileFields fields;
        fields.instanceNumber = i;
        ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("ct%1.dcm").arg(i), fields));
    }
    CQVProgressDlg dialog(true);
    CQVImportFactory factory;
    factory.SetMessageSink([](const QString&) {});
    auto container = std::dynamic_pointer_cast<CDicomContainer>(
        factory.AddToDicomContainer(folder, true, nullptr, true, &dialog, nullptr, false, false));
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetObjectCount(), 20u);
    EXPECT_FALSE(factory.WasCancelled());
    EXPECT_EQ(dialog.Result(), IDOK);
}
} // namespace
