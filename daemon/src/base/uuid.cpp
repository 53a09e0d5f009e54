/*
 * Makes random UUID text through libuuid.
 */
#include "base/uuid.h"

#include <uuid/uuid.h>

namespace lurvik {

std::string new_uuid_v4() {
    uuid_t raw;
    uuid_generate_random(raw);
    // 36 characters plus the closing NUL.
    char text[37];
    uuid_unparse_lower(raw, text);
    return text;
}

}  // namespace lurvik
