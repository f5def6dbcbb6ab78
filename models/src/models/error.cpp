/*
 * Builds the text of a model error from a fixed phrase for its kind and an optional detail.
 */
#include "models/error.hpp"

#include <utility>

namespace mlq::models {

std::string_view display_text(ModelErrorKind kind) {
  switch (kind) {
    case ModelErrorKind::Missing:
      return "embedded model is missing";
    case ModelErrorKind::Corrupt:
      return "embedded model is corrupt";
    case ModelErrorKind::NotUtf8:
      return "lexicon is UTF-8";
    case ModelErrorKind::CipherRange:
      return "embedded model is beyond the cipher's counter range";
  }
  // Reached only for a value outside the enumerators, since each of them returns above.
  return "embedded model error";
}

namespace {

std::string full_text(ModelErrorKind kind, const std::string& detail) {
  std::string text(display_text(kind));
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

}  // namespace

// The base is initialised before the members, so full_text reads `detail` before it is moved into
// detail_.
ModelError::ModelError(ModelErrorKind kind, std::string detail)
    : std::runtime_error(full_text(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

}  // namespace mlq::models
