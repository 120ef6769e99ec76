#pragma once
// Common base of every settings section and of the anonymization templates:
// the one piece of state they share is whether something changed since the
// last read.

namespace settings {

class Base
{
public:
    virtual ~Base() = default;

    bool modified = false;
};

} // namespace settings

// Declares a public field with its default and a setter that raises the
// section's modified flag (also when the value does not change).
#define QV_SETTING(Type, name, Setter, ...)                                                                            \
    Type name = __VA_ARGS__;                                                                                           \
    void Setter(const Type& value)                                                                                     \
    {                                                                                                                  \
        name = value;                                                                                                  \
        modified = true;                                                                                               \
    }
