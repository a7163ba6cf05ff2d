// Little-endian field access in wire records. The instrument link and the
// records of the C interface are little-endian, as the host holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "wire records are read in host order");

namespace dorvik {

template <typename T>
inline T LoadLe(const uint8_t *at)
{
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T>
inline void StoreLe(uint8_t *at, T value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(at, &value, sizeof value);
}

// A run of bytes in a list that goes out as one write.
struct BytePiece
{
    const void *data;
    size_t size;
};

} // namespace dorvik
