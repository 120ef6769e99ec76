#pragma once
// A system library that only a few calls need (HTTP, the desktop's secret
// service, the font configuration) is opened the first time one of them runs
// rather than linked: a start that never makes such a call maps neither it
// nor the dozens of libraries it pulls in.

#include <QString>

#include <mutex>

class SystemLibrary
{
public:
    // Opens the library by its runtime name (e.g. "libcurl.so.4"), through the
    // loader's own search, as a linked library would be found; a name with a
    // folder in it is refused. The library stays loaded for the process.
    explicit SystemLibrary(const char* soname);

    bool IsLoaded() const { return m_handle != nullptr; }

    // Sets `function` to the library's `name` (also found in the libraries it
    // depends on). False, with Error() naming the library and the reason, when
    // the library did not load or has no such name; `function` is then null.
    template <typename Function> bool Resolve(const char* name, Function& function)
    {
        function = reinterpret_cast<Function>(Find(name));
        return function != nullptr;
    }

    // Empty while every step succeeded; otherwise the first failure.
    const QString& Error() const { return m_error; }

private:
    void* Find(const char* name);

    const char* m_soname;
    void* m_handle = nullptr;
    QString m_error;
};

// The functions a caller uses from one system library, resolved once per
// process by whichever thread asks first. `Functions` names the library
// (static constexpr const char* kLibrary) and fills its pointers in
// `bool Resolve(SystemLibrary&)`. Null, with `error` (when given) saying why,
// when the library or one of the functions is missing; every later call
// answers the same.
template <typename Functions> const Functions* LoadSystemFunctions(QString* error = nullptr)
{
    static std::once_flag once;
    static Functions functions;
    static bool loaded = false;
    static QString why;
    std::call_once(once, [] {
        SystemLibrary library(Functions::kLibrary);
        loaded = functions.Resolve(library);
        why = library.Error();
    });
    if (!loaded && error)
        *error = why;
    return loaded ? &functions : nullptr;
}
