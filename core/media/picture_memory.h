#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// One block of memory for many pictures, freed when the object goes. Where the system can back a
// large block with large pages it is asked to, which makes the first use of the memory many
// times cheaper than that of one allocation per picture.
class PictureMemory final {
public:
    explicit PictureMemory(std::size_t size);
    ~PictureMemory();
    PictureMemory(const PictureMemory&) = delete;
    PictureMemory& operator=(const PictureMemory&) = delete;

    // Null when the memory could not be had.
    std::uint8_t* data() const { return block; }

private:
    std::uint8_t* block = nullptr;
};

} // namespace vorn
