// What the front end uses of the input-method framework: key events, the
// client text field, the server and the controller base with its callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/geometry.h"

namespace vanterol_frontend::platform {

enum class EventType : std::uint32_t {
  leftMouseDown = 1,
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
};

namespace modifier_flag {
inline constexpr std::uint64_t capsLock = 1u << 16;
inline constexpr std::uint64_t shift = 1u << 17;
inline constexpr std::uint64_t control = 1u << 18;
inline constexpr std::uint64_t option = 1u << 19;
inline constexpr std::uint64_t command = 1u << 20;
}  // namespace modifier_flag

struct KeyEvent {
  EventType type = EventType::keyDown;
  std::uint16_t keyCode = 0;
  std::optional<std::string> characters;  // with the modifiers applied
  std::optional<std::string> charactersIgnoringModifiers;
  std::uint64_t modifierFlags = 0;
};

using TextAttributes = std::map<std::string, std::string>;

struct AttributedText {
  std::string text;
  TextAttributes attributes;
};

// The client text field of one application.
class TextInputClient {
 public:
  virtual ~TextInputClient() = default;
  // Shows `text` as marked text (empty text removes it).
  virtual void setMarkedText(const AttributedText& text, Range selection, Range replacement) = 0;
  // Commits text in place of the marked text when `replacement` is kNoRange.
  virtual void insertText(std::string_view text, Range replacement) = 0;
  // Fills the screen rectangle of the line at a marked-text character index.
  virtual TextAttributes attributesForCharacterIndex(std::uint64_t index, Rect* lineRect) = 0;
};

class InputMethodServer {
 public:
  virtual ~InputMethodServer() = default;
};

// The controller base class: the framework creates one controller per client
// text field and calls it on the main thread.
class InputControllerBase {
 public:
  virtual ~InputControllerBase() = default;

  // The base initialiser; false when the framework refuses the controller.
  virtual bool initWithServer(InputMethodServer& server, void* delegate,
                              TextInputClient* client) = 0;
  // The current client, or none.
  virtual TextInputClient* client() = 0;
  // Text attributes for a mark style, or none.
  virtual std::optional<std::map<std::string, std::string>> markForStyle(int style,
                                                                         Range range) = 0;
};

// The callbacks a controller class overrides.
class InputController {
 public:
  virtual ~InputController() = default;
  virtual void activateServer() = 0;
  virtual void deactivateServer() = 0;
  virtual void commitComposition() = 0;
  // Whether the event was consumed.
  virtual bool handleEvent(const KeyEvent* event) = 0;
};

// Builds a controller of the registered class, or none.
using ControllerFactory = std::function<std::shared_ptr<InputController>(
    InputMethodServer& server, void* delegate, TextInputClient* client)>;

class InputMethodFramework {
 public:
  virtual ~InputMethodFramework() = default;
  // Controllers of the class `name` are made with `factory`.
  virtual void registerControllerClass(std::string name, ControllerFactory factory) = 0;
  // None when registration under `connectionName` fails.
  virtual std::shared_ptr<InputMethodServer> createServer(std::string_view connectionName,
                                                         std::string_view bundleIdentifier) = 0;
  // The application's event loop; returns when the application ends.
  virtual void runEventLoop() = 0;
  // A fresh controller base bound to the framework's current client.
  virtual std::unique_ptr<InputControllerBase> makeControllerBase() = 0;
};

}  // namespace vanterol_frontend::platform
