// The handler's view of the client text field: the current client and
// marked text with the caret after its last character.
#pragma once

#include <string_view>

#include "Platform/input_method.h"

namespace vanterol_frontend {

class TextClient {
 public:
  virtual ~TextClient() = default;
  // The current client, or none.
  virtual platform::TextInputClient* client() = 0;
  // Shows `text` as marked text; with no client, does nothing.
  virtual void setMarkedText(std::string_view text) = 0;
};

}  // namespace vanterol_frontend
