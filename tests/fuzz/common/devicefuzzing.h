// What the device-library fuzz targets share: the input read as a stream of
// answers, waits in virtual time and a folder of the run's own.
#pragma once

#include <deviceapi/testingseams.h>
#include <deviceapi/waits.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace FuzzSupport {

// The input taken front to back; past its end every read gives zeros.
class ByteStream
{
public:
    void reset(const uint8_t *data, size_t size)
    {
        data_ = data;
        left_ = size;
    }
    bool empty() const { return left_ == 0; }
    uint8_t byte()
    {
        if (left_ == 0)
            return 0;
        --left_;
        return *data_++;
    }
    // Little-endian; each read in its own statement, so the order is fixed.
    uint16_t u16()
    {
        const uint16_t low = byte();
        return uint16_t(low | byte() << 8);
    }
    uint32_t u32()
    {
        const uint32_t low = u16();
        return low | uint32_t(u16()) << 16;
    }
    // count bytes, the missing ones zero.
    void fill(uint8_t *to, size_t count)
    {
        const size_t n = std::min(count, left_);
        if (n)
            std::memcpy(to, data_, n);
        std::memset(to + n, 0, count - n);
        data_ += n;
        left_ -= n;
    }
    // At most count bytes.
    std::string bytes(size_t count)
    {
        const size_t n = std::min(count, left_);
        std::string text(reinterpret_cast<const char *>(data_), n);
        data_ += n;
        left_ -= n;
        return text;
    }

private:
    const uint8_t *data_ = nullptr;
    size_t left_ = 0;
};

// Sleeps move the clock and return at once.
class VirtualClock final : public dorvik::WaitClock
{
public:
    TimePoint now() override { return now_; }
    void sleepFor(Duration duration) override { now_ += duration; }

private:
    TimePoint now_;
};

// A folder in the temporary folder named after the target and the process,
// removed when the process ends.
inline const std::filesystem::path &runFolder(const char *target)
{
    // Never destroyed: the removal at exit still reads it.
    static const std::filesystem::path *folder = [target] {
        auto *path = new std::filesystem::path(std::filesystem::temp_directory_path()
                                               / (std::string(target) + '_' + std::to_string(getpid())));
        std::filesystem::create_directories(*path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(runFolder(nullptr), ignored);
        });
        return path;
    }();
    return *folder;
}

} // namespace FuzzSupport
