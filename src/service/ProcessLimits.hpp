#pragma once

namespace kolvex {

// Raises the soft limit on open files to the hard one. With the default soft limit of 1,024,
// a few clients holding many connections would leave the service no descriptor to accept
// anyone else with, or to run a tool. Returns whether the soft limit now equals the hard one.
bool raiseOpenFileLimit();

}  // namespace kolvex
