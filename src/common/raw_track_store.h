// The raw-track store: one slot of RAW_TRACK_SIZE bytes per halftrack 0..84,
// holding the last raw read of that halftrack. The disk pass fills it and the
// image writer and the outputs beside the image decode from it.
#pragma once

#include <cstddef>
#include <memory>

#include "common/types.h"

namespace korvath {

class RawTrackStore {
public:
    static constexpr std::size_t SIZE = std::size_t{HALFTRACK_SLOTS} * RAW_TRACK_SIZE;

    // An empty store holds no memory until allocate().
    RawTrackStore() = default;

    // Takes the memory, zero-filled; a store that has it already is zero-filled
    // again. False when the memory cannot be had.
    bool allocate();
    bool allocated() const { return bytes_ != nullptr; }

    // Slot of halftrack 0..HALFTRACK_SLOTS-1 (the store must be allocated).
    unsigned char* slot(int halftrack) { return bytes_.get() + offset(halftrack); }
    const unsigned char* slot(int halftrack) const { return bytes_.get() + offset(halftrack); }

    // All slots in halftrack order, SIZE bytes.
    unsigned char* data() { return bytes_.get(); }
    const unsigned char* data() const { return bytes_.get(); }

private:
    static std::size_t offset(int halftrack) { return static_cast<std::size_t>(halftrack) * RAW_TRACK_SIZE; }

    std::unique_ptr<unsigned char[]> bytes_;
};

}  // namespace korvath
