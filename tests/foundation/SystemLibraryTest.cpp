#include "foundation/SystemLibrary.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// A library is taken only by its runtime name, through the loader's search;
// every failure leaves the function null and says which library or function
// is missing.
TEST(SystemLibrary, OpensByRuntimeNameOnly)
{
    const struct {
        const char* soname;
        const char* function;
        bool loaded;
        bool resolved;
        const char* errorNames; // a part of the error text; null: no error
    } cases[] = {
        {"libc.so.6", "strlen", true, true, nullptr},
        {"libc.so.6", "qv_no_such_function", true, false, "qv_no_such_function"},
        {"libqv-no-such-library.so.0", "strlen", false, false, "libqv-no-such-library.so.0"},
        // Existing files, named by a path: refused, so that neither the
        // working folder nor a configured path supplies code.
        {"/lib/x86_64-linux-gnu/libc.so.6", "strlen", false, false, "not a bare name"},
        {"./libc.so.6", "strlen", false, false, "not a bare name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.soname) + " " + c.function);
        SystemLibrary library(c.soname);
        EXPECT_EQ(library.IsLoaded(), c.loaded);
        // Set beforehand: a failed lookup must not leave a stale function.
        std::size_t (*function)(const char*) = [](const char*) -> std::size_t { return 0; };
        EXPECT_EQ(library.Resolve(c.function, function), c.resolved);
        EXPECT_EQ(function != nullptr, c.resolved);
        if (c.resolved)
            EXPECT_EQ(function("four"), 4u);
        if (c.errorNames)
            EXPECT_TRUE(library.Error().contains(QLatin1String(c.errorNames))) << library.Error().toStdString();
        else
            EXPECT_TRUE(library.Error().isEmpty()) << library.Error().toStdString();
    }
}
