/*
 * Keeps a table from page position to factory, and a single opener function, both in
 * function-local statics. Register and SetOpener fill them; OpenOptionsDialog asks
 * CanOpenOptionsPage first and then calls the opener. A refused page gives the same answer as a
 * cancelled dialog.
 */
#include "platform/ui/OptionPageRegistry.h"

#include "platform/HookRegistry.h"
#include "platform/UIThread.h"
#include "platform/ui/OptionPage.h"

#include <map>

namespace {

// UI thread only: registered at start-up, read when the dialog opens.
std::map<int, OptionPages::Factory>& Factories()
{
    static std::map<int, OptionPages::Factory> factories;
    return factories;
}

OptionPages::Opener& InstalledOpener()
{
    static OptionPages::Opener opener;
    return opener;
}

// The lambda looks at the opener at the moment it is called, so one installed after static
// initialisation counts.
const HookDeclaration kDeclared{"OptionPages::SetOpener", [] { return bool(InstalledOpener()); }};

} // namespace

namespace OptionPages {

void Register(int index, Factory factory)
{
    QV_ASSERT_UI_THREAD();
    if (factory)
        Factories()[index] = std::move(factory);
    else
        Factories().erase(index);
}

Factory Registered(int index)
{
    const auto it = Factories().find(index);
    return it == Factories().end() ? Factory() : it->second;
}

bool IsRegistered(int index)
{
    return Factories().count(index) != 0;
}

void SetOpener(Opener opener)
{
    QV_ASSERT_UI_THREAD();
    InstalledOpener() = std::move(opener);
}

bool HasOpener()
{
    return bool(InstalledOpener());
}

} // namespace OptionPages

bool CanOpenOptionsPage(int page)
{
    if (!OptionPages::HasOpener() || page < 0 || page >= kOptionPageCount)
        return false;
    // With an opener, positions 0 to 9 pass unasked, while 10 also needs a registered factory.
    return page < kOptionPageDicomNodes || OptionPages::IsRegistered(page);
}

int OpenOptionsDialog(QWidget* parent, int page)
{
    QV_ASSERT_UI_THREAD();
    // This also keeps an empty opener from being called, which would throw std::bad_function_call.
    if (!CanOpenOptionsPage(page))
        return 2;
    return InstalledOpener()(parent, page);
}
