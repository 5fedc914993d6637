/*
 * Takes the store's memory once; later calls zero the same block, so slot pointers stay valid.
 */
#include "common/raw_track_store.h"

#include <cstring>
#include <new>

namespace korvath {

bool RawTrackStore::allocate()
{
    if (bytes_) {
        std::memset(bytes_.get(), 0, SIZE);
        return true;
    }
    bytes_.reset(new (std::nothrow) unsigned char[SIZE]());
    return bytes_ != nullptr;
}

}  // namespace korvath
