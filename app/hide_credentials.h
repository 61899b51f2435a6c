// Keeps the password of -a / --auth out of the process's visible command line.
#pragma once

namespace tavro {

// Overwrites, in place, the password part (after the first ":") of every
// credentials value in `argv`, so that process listings no longer show it.
// Call it after the command line has been copied. Where the platform keeps
// its own copy of the command line (Windows), nothing changes.
void HideCredentials(int argc, char** argv);

}  // namespace tavro
