/*
 * Pairs a value with a presence flag; the state changes only when a whole new object is assigned.
 */
#pragma once

#include <stdexcept>
#include <utility>

namespace PropertySystem {

// A value that may be absent. Reading an absent value throws, so callers test
// hasValue() first.
template <typename T>
class MinimalOptional
{
public:
    MinimalOptional() = default;
    // Not explicit, so a function can return a plain T, or {} for the absent state.
    MinimalOptional(T value) : m_value(std::move(value)), m_present(true) {}

    bool hasValue() const { return m_present; }
    // Tests presence and not the value: an optional holding 0 is true.
    explicit operator bool() const { return m_present; }

    const T &value() const
    {
        if (!m_present)
            throw std::runtime_error("No value present in MinimalOptional");
        return m_value;
    }
    T valueOr(T fallback) const { return m_present ? m_value : std::move(fallback); }

    friend bool operator==(const MinimalOptional &a, const MinimalOptional &b)
    {
        // Two absent optionals are equal, while an absent one differs from one holding T{}.
        return a.m_present == b.m_present && (!a.m_present || a.m_value == b.m_value);
    }
    friend bool operator!=(const MinimalOptional &a, const MinimalOptional &b) { return !(a == b); }

private:
    // Exists even when absent, so T must be default-constructible.
    T m_value {};
    bool m_present = false;
};

} // namespace PropertySystem
