// The fast disk pass: the image of read_floppy in less drive time. Each track
// is read first at its zone's standard density without measuring it; a read
// that decodes every sector clean is kept, any other track is read again as
// read_floppy reads it. The directory track's read serves both the disk's
// name and ID and the image. The head crosses the disk once from where the
// last pass left it; reads made before the directory track's are judged once
// the disk's ID is known.
#pragma once

#include <vector>

#include "common/settings.h"
#include "reading/read.h"

namespace reading {

class FastPass {
public:
    // The whole disk into the store, with the image and the reports of
    // read_floppy: the disk's name and ID, the same halftracks, the error
    // total. The drive runs the fast pass's build of its program
    // (Session::fast_program), whose streams are cut to a revolution for the
    // first reads; the pass leaves them at their full length. The head stays
    // where the pass ends (handle_exit parks it on track 18).
    // Returns the error total it reports.
    int read_floppy(Reader& reader);
    // The pass's halftracks alone, as read_floppy reads them once the disk's ID
    // is known (the second side of a 1571's disk); the error total of tracks
    // 1-35, not reported.
    int read_side(Reader& reader);

    // The halftracks in the order the next pass reads them first: the pass's
    // halftracks and the directory track, each where the head first meets it
    // on its way from where it is to the nearer end of them and then to the
    // other end. Without the directory track when with_directory is false.
    std::vector<int> head_path(const korvath::Settings& settings, bool with_directory = true) const;

    int head_halftrack() const { return head_; }

private:
    int head_ = 36;  // where the drive program starts: the firmware left the head on track 18
};

}  // namespace reading
