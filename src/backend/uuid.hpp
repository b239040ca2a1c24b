#pragma once

#include <string>

namespace cantaro::backend {

// A new random (version 4) UUID in canonical lower-case text form.
std::string random_uuid4();

}  // namespace cantaro::backend
