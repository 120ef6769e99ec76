#pragma once
// An ordered list of owned records that copies deeply, so a section holding
// one stays a plain value (snapshots for background work copy it whole).

#include <memory>
#include <vector>

namespace settings {

template <class T> class OwnedList : public std::vector<std::unique_ptr<T>>
{
    using Base = std::vector<std::unique_ptr<T>>;

public:
    OwnedList() = default;
    OwnedList(OwnedList&&) noexcept = default;
    OwnedList& operator=(OwnedList&&) noexcept = default;
    OwnedList(const OwnedList& other) : Base() { CopyFrom(other); }
    OwnedList& operator=(const OwnedList& other)
    {
        if (this != &other) {
            Base::clear();
            CopyFrom(other);
        }
        return *this;
    }

private:
    void CopyFrom(const OwnedList& other)
    {
        Base::reserve(other.size());
        for (const auto& item : other)
            Base::push_back(item ? std::make_unique<T>(*item) : nullptr);
    }
};

} // namespace settings
