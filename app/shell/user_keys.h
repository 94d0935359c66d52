// A small key file in the user's configuration folder that stands in for
// the per-user registry values other programs read ("CurrentLanguage",
// "NorvanePath"). One "name=value" line per value, UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

inline constexpr const char* kCurrentLanguageValue = "CurrentLanguage";
inline constexpr const char* kNorvanePathValue = "NorvanePath";

class TUserKeys {
 public:
  explicit TUserKeys(std::string path) : Path_(std::move(path)) {}

  // The value, empty when the file or the name is missing.
  std::string Read(std::string_view name) const;
  // Sets the value and rewrites the file; false when it cannot be written.
  bool Write(std::string_view name, std::string_view value) const;

 private:
  std::string Path_;
};

}  // namespace norvane
