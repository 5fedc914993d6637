// The end of the program, on its way out: thrown where the run must stop at
// once (the user's interrupt, a command line that is refused), after what had
// to be said was said; the program's entry point catches it and returns the
// status. Library code never ends the process itself.
#pragma once

namespace korvath {

struct ProgramExit {
    int status;
    const char* message = nullptr;  // what was shown on screen about it, if anything
};

}  // namespace korvath
