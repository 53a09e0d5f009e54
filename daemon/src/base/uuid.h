#pragma once
// Fresh random identifiers: review notes and terminal sessions are named by one.

#include <string>

namespace lurvik {

// A random (version 4) UUID in lower-case text, e.g. "6f1c0e2a-8d3b-4c57-9a0e-3b2f5d7c9e14".
std::string new_uuid_v4();

}  // namespace lurvik
