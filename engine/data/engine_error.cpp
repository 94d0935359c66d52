#include "engine/data/engine_error.h"

namespace norvane::data {

std::string EngineErrorText(uint32_t code, const std::string& path) {
  switch (code) {
    case eeNone:
      return "Unknown/No Error!";
    case eeDataNotPrepared:
      return "Data not prepared ";
    case eeOpenFile:
      return path.empty() ? "Error opening file" : "Error opening file \\" + path + "\\";
    case eeCreateFile:
      return path.empty() ? "Error creating file" : "Error creating file \\" + path + "\\";
    case eeAborted:
      return "Aborted by user";
    case eeIncompleteSession:
      return "The last session on this disc was left incomplete by a burn that stopped part-way: a new "
             "session on it could not be read";
    default:
      return "Hardware Error " + std::to_string(code);
  }
}

}  // namespace norvane::data
