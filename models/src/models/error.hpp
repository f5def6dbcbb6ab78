#pragma once
// The one error type of the model store. Every opener throws it; nothing else is reported.
//
// `Missing` means the model file was not in the models folder when this program was built: a
// job may turn it into its own error, since the text names the model. The other kinds are faults
// of the build itself (the stored strings are fixed), which end the job that met them.

#include <stdexcept>
#include <string>
#include <string_view>

namespace mlq::models {

enum class ModelErrorKind {
  Missing,      // the descriptor holds an empty string: the model was not packed
  Corrupt,      // the deciphered string is not one complete raw DEFLATE stream
  NotUtf8,      // the lexicon's plain bytes are not valid UTF-8
  CipherRange,  // the stored string is longer than the cipher's 32-bit block counter allows
};

// The fixed display text of each kind; the error's text is this, ": " and the detail.
std::string_view display_text(ModelErrorKind kind);

class ModelError : public std::runtime_error {
 public:
  ModelError(ModelErrorKind kind, std::string detail);

  ModelErrorKind kind() const { return kind_; }
  // The cause after the display text: the decoder's description, or which model is missing.
  const std::string& detail() const { return detail_; }

 private:
  ModelErrorKind kind_;
  std::string detail_;
};

}  // namespace mlq::models
