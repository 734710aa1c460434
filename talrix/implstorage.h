#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace talrix {

// Keeps a holder's implementation object inside the holder itself: a pointer
// to the abstract base plus room for the concrete object, so creating a
// crypto object costs no separate allocation.
template <class Base, size_t Size> class ImplStorage
{
public:
    ImplStorage() = default;
    ImplStorage(const ImplStorage &) = delete;
    ImplStorage &operator=(const ImplStorage &) = delete;
    ~ImplStorage()
    {
        if (m_impl)
            m_impl->~Base();
    }

    template <class Impl, class... Args> void emplace(Args &&...args)
    {
        static_assert(sizeof(Impl) <= Size, "implementation does not fit its holder");
        m_impl = new (m_bytes) Impl(std::forward<Args>(args)...);
    }
    Base *operator->() const { return m_impl; }

private:
    Base *m_impl = nullptr;
    alignas(std::max_align_t) unsigned char m_bytes[Size];
};

} // namespace talrix
