// Base64 (RFC 4648, standard alphabet, "=" padding) for binary settings
// such as the saved layout of the queue's column header.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

std::string EncodeBase64(std::string_view bytes);
// False for text that is not canonical Base64 (wrong length, characters
// outside the alphabet, misplaced padding); line breaks are not allowed.
[[nodiscard]] bool DecodeBase64(std::string_view text, std::string& bytes);

}  // namespace norvane
