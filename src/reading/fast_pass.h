// The fast disk pass: the image of read_floppy in less drive time. Each track
// is read first at its zone's standard density without measuring it; a read
// that decodes every sector clean is kept, any other track is read again as
// read_floppy reads it. The directory track's read serves both the disk's
// name and ID and the image; the head goes down from it to the lowest track,
// up to the highest and back.
#pragma once

#include "reading/read.h"

namespace reading {

// The whole disk into the store, as read_floppy does: ID and name first, the
// same halftracks, the same reports; the head is parked on track 18. The drive
// runs the fast pass's build of its program (Session::fast_program), whose
// streams are cut to a revolution for the first reads; the pass leaves them at
// their full length.
void read_floppy_fast(Reader& reader);

}  // namespace reading
