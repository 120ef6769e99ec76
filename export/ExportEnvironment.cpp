#include "export/ExportEnvironment.h"

#include "foundation/Worker.h"
#include "platform/HookRegistry.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::mutex g_mutex;

ExportEnvironment& Installed()
{
    static ExportEnvironment environment;
    return environment;
}

const HookDeclaration kDeclared[] = {
    {"ExportEnvironment::makeProgressDialog", [] { return bool(GetExportEnvironment().makeProgressDialog); }},
    {"ExportEnvironment::showError", [] { return bool(GetExportEnvironment().showError); }},
    {"ExportEnvironment::showFileInFolder", [] { return bool(GetExportEnvironment().showFileInFolder); }},
    {"ExportEnvironment::openFolder", [] { return bool(GetExportEnvironment().openFolder); }},
    {"ExportEnvironment::activeView", [] { return bool(GetExportEnvironment().activeView); }},
};

// Runs the pool on the calling thread's behalf and waits for it.
class CWindowlessWorker : public CWorker
{
public:
    void Run() override
    {
        CWorker::Run();
        // The tasks of an export never ask the UI thread anything, so a plain
        // poll is enough; 1 ms keeps the wait short for small batches.
        while (!IsPoolFinished())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

} // namespace

void SetExportEnvironment(ExportEnvironment environment)
{
    std::lock_guard lock(g_mutex);
    Installed() = std::move(environment);
}

ExportEnvironment GetExportEnvironment()
{
    std::lock_guard lock(g_mutex);
    return Installed();
}

std::unique_ptr<CWorker> MakeExportWorker(bool interactive)
{
    if (interactive) {
        const ExportEnvironment environment = GetExportEnvironment();
        if (environment.makeProgressDialog)
            if (std::unique_ptr<CWorker> dialog = environment.makeProgressDialog())
                return dialog;
    }
    return std::make_unique<CWindowlessWorker>();
}

std::optional<ExportViewState> ActiveExportView()
{
    const ExportEnvironment environment = GetExportEnvironment();
    return environment.activeView ? environment.activeView() : std::nullopt;
}
