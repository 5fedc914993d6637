// The fast disk pass: the image of read_floppy in less drive time. Each track
// is read first at its zone's standard density without measuring it; a read
// that decodes every sector clean is kept, any other track is read again as
// read_floppy reads it. The directory track's read serves both the disk's
// name and ID and the image.
#pragma once

#include "reading/read.h"

namespace reading {

// The whole disk into the store, as read_floppy does: ID and name first, the
// same halftracks, the same reports; the head is parked on track 18.
void read_floppy_fast(Reader& reader);

}  // namespace reading
