// The page base of the Options dialog and the registry through which other
// modules add a page and open the dialog.
#include "platform/ui/OptionPage.h"
#include "platform/Resources.h"
#include "platform/ui/OptionPageRegistry.h"

#include <QCheckBox>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

const char* const kPage = R"({
  "dialogs": [ { "id": 93001, "caption": "Sample page", "size": [120, 60], "controls": [
      { "id": 1001, "kind": "checkbox", "text": "&Flag", "rect": [5, 5, 80, 10] },
      { "id": 1002, "kind": "edit", "rect": [5, 20, 80, 12] } ] } ]
})";

// Counts its initialisations and treats a command from any control as a change, whatever the id.
class SamplePage : public COptionPage
{
public:
    SamplePage() : COptionPage(93001) {}
    int inits = 0;

protected:
    bool OnInitDialog() override
    {
        ++inits;
        SetDlgItemText(1002, QStringLiteral("filled"));
        return true;
    }
    bool OnCommand(int) override
    {
        SetModified();
        return true;
    }
};

TEST(OptionPage, IsBuiltOnceWhenCreatedAndMarksItselfModifiedOnlyByUserChanges)
{
    ASSERT_TRUE(ResourceStore::AddJson(kPage));
    SamplePage page;
    // The caption is known from construction on; the controls exist only after Create.
    EXPECT_EQ(page.Caption(), QStringLiteral("Sample page"));
    EXPECT_FALSE(page.IsCreated());
    EXPECT_EQ(page.GetDlgItem(1001), nullptr);

    page.Create();
    // The second call must do nothing; otherwise inits would be 2.
    page.Create();
    EXPECT_EQ(page.inits, 1);
    ASSERT_NE(page.Item<QCheckBox>(1001), nullptr);
    EXPECT_EQ(page.GetDlgItemText(1002), QStringLiteral("filled"));
    // Filling an edit in OnInitDialog is no change of the user's.
    EXPECT_FALSE(page.IsModified());

    std::vector<bool> signalled;
    QObject::connect(&page, &COptionPage::modifiedChanged, [&signalled](bool on) { signalled.push_back(on); });
    page.Item<QCheckBox>(1001)->click();
    // This puts the box back to its first state, yet the page stays modified: values are not
    // compared. As the flag was already set, the signal is not sent again.
    page.Item<QCheckBox>(1001)->click();
    EXPECT_TRUE(page.IsModified());
    EXPECT_EQ(signalled, std::vector<bool>{true});
}

TEST(OptionPageRegistry, OpensOnlyPagesThatExist)
{
    // Opener and registrations are static, so the test starts by emptying both; an empty function
    // unregisters a page.
    OptionPages::SetOpener({});
    OptionPages::Register(kOptionPageDicomNodes, {});
    EXPECT_FALSE(CanOpenOptionsPage(kOptionPageGeneral)) << "no opener installed";
    // 2 is the answer when nothing opens; the 1 expected further down is the opener's own result.
    EXPECT_EQ(OpenOptionsDialog(nullptr, kOptionPageGeneral), 2);

    std::vector<int> opened;
    OptionPages::SetOpener([&opened](QWidget*, int page) {
        opened.push_back(page);
        return 1;
    });
    // "registered" refers to the kOptionPageDicomNodes page in each case. General and Export open
    // without it, the nodes page only with it, and kOptionPageCount and -1 are out of range, so a
    // registration does not help them.
    const struct {
        int page;
        bool registered;
        bool canOpen;
    } cases[] = {
        {kOptionPageGeneral, false, true},   {kOptionPageExport, false, true}, {kOptionPageDicomNodes, false, false},
        {kOptionPageDicomNodes, true, true}, {kOptionPageCount, true, false},  {-1, true, false},
    };
    for (const auto& c : cases) {
        if (c.registered)
            OptionPages::Register(kOptionPageDicomNodes, [] { return std::make_unique<SamplePage>(); });
        else
            OptionPages::Register(kOptionPageDicomNodes, {});
        opened.clear();
        EXPECT_EQ(CanOpenOptionsPage(c.page), c.canOpen) << c.page;
        EXPECT_EQ(OpenOptionsDialog(nullptr, c.page), c.canOpen ? 1 : 2) << c.page;
        EXPECT_EQ(opened, c.canOpen ? std::vector<int>{c.page} : std::vector<int>{}) << c.page;
    }
    ASSERT_TRUE(OptionPages::Registered(kOptionPageDicomNodes));
    // Registered hands back the factory; the page made here lives only until the end of the
    // statement.
    EXPECT_EQ(OptionPages::Registered(kOptionPageDicomNodes)()->TemplateId(), 93001);
    OptionPages::Register(kOptionPageDicomNodes, {});
    // The opener writes to a local vector by reference, so it must not stay installed after the
    // test.
    OptionPages::SetOpener({});
}

} // namespace
