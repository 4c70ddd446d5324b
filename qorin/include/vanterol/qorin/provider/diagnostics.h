// Levelled diagnostic events of the span proposer.
//
// An event has a target, a level and named fields, its message first under
// the name "message". A process that installs no receiver drops every event,
// and the emitting code then builds no field text at all.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vanterol_qorin::provider::diagnostics {

inline constexpr std::string_view kTarget = "vanterol_qorin";

enum class Level { Error, Warn, Info, Debug, Trace };

struct Field {
  std::string name;
  std::string value;
};

struct Event {
  std::string_view target;
  Level level = Level::Info;
  std::vector<Field> fields;  // "message" first

  // The value of the named field, or null.
  const std::string* field(std::string_view name) const;
  const std::string& message() const { return fields.front().value; }
};

class Receiver {
 public:
  virtual ~Receiver() = default;
  // Called on the emitting thread, possibly from several threads at once.
  virtual void receive(const Event& event) = 0;
};

// Installs `receiver` (null removes it) and returns the one it replaces.
std::shared_ptr<Receiver> set_receiver(std::shared_ptr<Receiver> receiver);
bool has_receiver();

// Sends one event under the proposer's target; nothing happens without a
// receiver.
void emit(Level level, std::string_view message, std::initializer_list<Field> fields = {});

// Callers with costly field values check this first.
inline bool enabled() { return has_receiver(); }

// A path as a quoted text: double quotes, with backslash escapes for quotes,
// backslashes, control characters and bytes that are not UTF-8.
std::string quoted(std::string_view text);

}  // namespace vanterol_qorin::provider::diagnostics
